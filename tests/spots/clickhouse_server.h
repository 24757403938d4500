#pragma once
// A ClickHouse server of the tests' own (Debian's clickhouse-server), started as a plain process
// on a free loopback port with a throw-away folder for its data, logs and configuration, holding
// a wspr.rx table shaped like the public WSPR database's (String for its LowCardinality(String)
// columns, which 18.16 lacks). One per test program: it takes a few seconds to start.

#include <sys/types.h>

#include <filesystem>
#include <string>

class ClickHouseServer {
public:
    // Starts the server and waits until it answers; std::runtime_error when it cannot be found,
    // will not start or does not answer within a minute (its log's tail in the message). The
    // server is killed when the test program dies, however it dies.
    ClickHouseServer();
    // Stops the server, waits for it and removes its folder.
    ~ClickHouseServer();
    ClickHouseServer(const ClickHouseServer&) = delete;
    ClickHouseServer& operator=(const ClickHouseServer&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string url() const;
    // Runs a statement that changes something (the HTTP interface is read-only for GET);
    // std::runtime_error with the server's text when it fails.
    void execute(const std::string& sql) const;

    // Where a Debian system has it.
    static constexpr char kProgram[] = "/usr/sbin/clickhouse-server";

private:
    // Starts the server on a port free just now and waits for its answer: false when the server
    // ended first (the port was taken meanwhile).
    bool launch();
    void stop();

    std::filesystem::path folder_;
    unsigned short port_ = 0;
    pid_t pid_ = -1;
};

// A free TCP port on 127.0.0.1 just now (the kernel's pick for a socket bound to port 0).
unsigned short freeLoopbackPort();
