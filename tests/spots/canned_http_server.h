#pragma once
// A tiny HTTP server on a free loopback port for the faults a real database does not show: it
// reads each request's head and answers with fixed bytes, or never answers at all (for the
// time-outs). It keeps what it was asked, so a test can check the request and that only one
// was sent.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CannedHttpServer {
public:
    // `reply`: the bytes sent back whole (status line, headers and body) before the connection
    // is closed; none: the connection is kept open and silent until the server is destroyed.
    explicit CannedHttpServer(std::optional<std::string> reply);
    ~CannedHttpServer();
    CannedHttpServer(const CannedHttpServer&) = delete;
    CannedHttpServer& operator=(const CannedHttpServer&) = delete;

    std::string url() const;
    // The heads of the requests read so far.
    std::vector<std::string> requests() const;

private:
    void serve();

    const std::optional<std::string> reply_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    unsigned short port_ = 0;
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A whole HTTP/1.1 answer: "200 OK" and the body, with its length.
std::string httpReply(const std::string& status, const std::string& body);
