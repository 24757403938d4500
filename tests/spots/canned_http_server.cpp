/*
 * Serves connections one at a time on a background thread, which waits on the listening socket and
 * on a pipe together. The constructor finishes the sockets before it starts the thread; the
 * destructor writes to the pipe, joins the thread and only then closes the descriptors. Request
 * heads pass from the thread to the test through a list guarded by a mutex.
 */
#include "canned_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

CannedHttpServer::CannedHttpServer(std::optional<std::string> reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the kernel picks a free one. getsockname then writes
    // the real port back into the same structure.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listener_, 8) ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) ||
        pipe2(wake_, O_CLOEXEC))
        throw std::runtime_error("cannot set up the canned HTTP server");
    port_ = ntohs(address.sin_port);
    // Started last, because serve uses the descriptors set up above.
    thread_ = std::thread([this] { serve(); });
}

CannedHttpServer::~CannedHttpServer() {
    // One byte is enough: serve never reads it, so the pipe stays readable and wakes whichever
    // poll comes next.
    const char byte = 0;
    if (write(wake_[1], &byte, 1) != 1) {
    }
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string CannedHttpServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<std::string> CannedHttpServer::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void CannedHttpServer::serve() {
    std::vector<int> silent;  // connections held open without an answer
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string head;
        char buffer[4096];
        // The whole head is searched after each read, so an end mark split between two reads is
        // still found. A closed connection or a wake-up also ends the loop, and what came so far
        // is still recorded.
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd in[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(in, 2, -1) < 0 || in[1].revents) break;
            const ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0) break;
            head.append(buffer, static_cast<size_t>(got));
        }
        {
            // Recorded before the answer goes out, so a client that has its answer finds its
            // request in the list.
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(head);
        }
        if (!reply_) {
            silent.push_back(client);
            continue;
        }
        // send may take only part of the bytes. MSG_NOSIGNAL turns a client that has gone into an
        // error return instead of a SIGPIPE that would end the test program.
        for (size_t sent = 0; sent < reply_->size();) {
            const ssize_t n =
                send(client, reply_->data() + sent, reply_->size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        close(client);
    }
    for (const int fd : silent) close(fd);
}

std::string httpReply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}
