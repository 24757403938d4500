#pragma once
// Another program on the port: a copy of the device test executable, started with
// kHoldPortFlag, that opens a port with its own Connection and keeps it open until released; or,
// with kHoldPortPlainFlag, opens it as a terminal program would, with neither flock nor lock file.
// It lives in this process's mount namespace, so it sees the same virtual port.

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

class PortHolder {
public:
    static constexpr const char* kHoldPortFlag = "--hold-port";
    static constexpr const char* kHoldPortPlainFlag = "--hold-port-plain";
    static constexpr const char* kHeld = "held";

    // Starts the holder and waits for its first line: kHeld, or the text of its open failure.
    explicit PortHolder(const std::string& portName, bool plain = false) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0) return;
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            closeBoth(toChild);
            return;
        }
        // Everything the child needs is ready before fork: between fork and exec a copy of a
        // threaded process may only make system calls.
        // By its own path, not /proc/self/exe: the system names a program after the file run.
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) {
            closeBoth(toChild);
            closeBoth(fromChild);
            return;
        }
        self[length] = '\0';
        const char* argv[] = {self, plain ? kHoldPortPlainFlag : kHoldPortFlag, portName.c_str(),
                              nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        release_ = toChild[1];
        if (pid_ < 0) {
            ::close(fromChild[0]);
            return;
        }
        char c;
        ssize_t n;
        while ((n = ::read(fromChild[0], &c, 1)) == 1 && c != '\n') firstLine_ += c;
        ::close(fromChild[0]);
    }

    ~PortHolder() { release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& firstLine() const { return firstLine_; }

    // Ends the holder (its port closes with it) and waits for it; its exit status, or -1.
    int release() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
        if (pid_ <= 0) return -1;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static void closeBoth(int fds[2]) {
        ::close(fds[0]);
        ::close(fds[1]);
    }

    pid_t pid_ = -1;
    int release_ = -1;
    std::string firstLine_;
};
