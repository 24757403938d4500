#pragma once
// Runs varnel-cli as its own process, inside the test's mount namespace (so it sees the virtual
// port) with the modem-line shim preloaded, and collects what it printed and how it ended.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct CliRun {
    int exitCode = -1;  // -1: ended by a signal (then `signal` says which) or not ended
    int signal = 0;
    std::string out;
    std::string err;
};

// A running varnel-cli with its output collected as it comes.
class CliProcess {
public:
    explicit CliProcess(const std::vector<std::string>& args);
    // Kills the process if it still runs.
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    void sendSignal(int signal) const;
    // Reads its output until it ends; kills it after `guard` (a hang guard, never reached when all
    // is well) and then reports exitCode -1.
    CliRun finish(std::chrono::milliseconds guard = std::chrono::seconds(60));

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// Runs it to the end.
CliRun runCli(const std::vector<std::string>& args);
