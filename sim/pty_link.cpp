// The device's end of a pseudo-terminal (device_link.h).

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/device_link.h"

namespace vsim {

namespace {

class PtyLink : public DeviceLink {
public:
    PtyLink(int master, int slaveHold, int wakeFd, std::string slavePath)
        : master_(master),
          slaveHold_(slaveHold),
          wakeFd_(wakeFd),
          slavePath_(std::move(slavePath)) {}

    ~PtyLink() override {
        hangUp();
        ::close(wakeFd_);
    }

    size_t waitAndRead(uint8_t* buffer, size_t size) override {
        if (master_ < 0) {
            pauseMs(10);  // hung up: only a wake-up is worth waiting for
            return 0;
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) pauseMs(10);
            return 0;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buffer, size);
            if (n > 0) return static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) pauseMs(10);
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Only while nobody holds the slave open, which we prevent; never spin on it.
            pauseMs(10);
        }
        return 0;
    }

    bool inputWaiting() override {
        pollfd waiting{master_, POLLIN, 0};
        return master_ >= 0 && ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN);
    }

    bool writeAll(const uint8_t* data, size_t length,
                  const std::function<bool()>& giveUp) override {
        while (length > 0) {
            if (master_ < 0) return false;
            const ssize_t n = ::write(master_, data, length);
            if (n > 0) {
                data += n;
                length -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            // The program is not reading: wait for room, but stay stoppable.
            pollfd fds[2] = {{master_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
            ::poll(fds, 2, 100);
            if (giveUp()) return false;
        }
        return true;
    }

    void wake() override {
        const uint64_t one = 1;
        // The counter cannot overflow in practice; a failed write still leaves it readable.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

    void hangUp() override {
        if (master_ >= 0) ::close(master_);
        if (slaveHold_ >= 0) ::close(slaveHold_);
        master_ = slaveHold_ = -1;
    }

    std::string programPath() const override { return slavePath_; }
    std::unique_ptr<DeviceComm::Transport> openProgramEnd() override { return nullptr; }

private:
    // Leaves the wake-up counter for the next wait: it only ends this pause early.
    void pauseMs(int ms) {
        pollfd fd{wakeFd_, POLLIN, 0};
        ::poll(&fd, 1, ms);
    }

    int master_;
    int slaveHold_;  // keeps the pty alive while the program has it closed
    const int wakeFd_;
    const std::string slavePath_;
};

}  // namespace

std::unique_ptr<DeviceLink> openPtyLink() {
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        throw std::runtime_error(std::string("Cannot create an event: ") + std::strerror(errno));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        const int err = errno;
        ::close(wakeFd);
        throw std::runtime_error(std::string("No pseudo-terminal: ") + std::strerror(err));
    }
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0 ||
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(master);
        ::close(wakeFd);
        throw std::runtime_error(std::string("Cannot set up the pseudo-terminal: ") +
                                 std::strerror(err));
    }
    // Raw from the start: a pty slave begins in canonical mode with echo, which would send the
    // program's own requests back to it before it gets round to configuring the port.
    const int slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings;
    if (slaveHold < 0 || ::tcgetattr(slaveHold, &settings) != 0 ||
        (::cfmakeraw(&settings), ::tcsetattr(slaveHold, TCSANOW, &settings) != 0)) {
        const int err = errno;
        if (slaveHold >= 0) ::close(slaveHold);
        ::close(master);
        ::close(wakeFd);
        throw std::runtime_error(std::string("Cannot configure ") + name + ": " +
                                 std::strerror(err));
    }
    return std::make_unique<PtyLink>(master, slaveHold, wakeFd, name);
}

}  // namespace vsim
