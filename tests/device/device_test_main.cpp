// Main of the device tests: they need the private mount namespace of the virtual serial port,
// which must be entered before any thread starts, so before GoogleTest does anything.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "devicelink/connection.h"
#include "devicelink/serial_port.h"
#include "doctor_child.h"
#include "port_holder.h"
#include "response_timeout.h"
#include "sim/vserial.h"

namespace {

class VirtualPortEnvironment : public testing::Environment {
public:
    explicit VirtualPortEnvironment(std::string problem) : problem_(std::move(problem)) {}

    void SetUp() override {
        if (!problem_.empty()) GTEST_SKIP() << "Device tests skipped: " << problem_;
        // Without it no port opens, and every test would fail for the same hidden reason.
        ASSERT_TRUE(vsim::modemLineShimActive())
            << "The modem-line shim does not answer for ptys in this executable";
    }

private:
    std::string problem_;
};

// The other program of the port-claim tests (port_holder.h): opens the port, says so on standard
// output, and keeps it until standard input ends.
int holdPort(const char* portName, bool plain) {
    std::string answer;
    std::unique_ptr<DeviceComm::Connection> link;
    int fd = -1;
    if (plain) {
        fd = ::open(portName, O_RDWR | O_NOCTTY | O_CLOEXEC);
        answer = fd >= 0 ? PortHolder::kHeld : std::strerror(errno);
    } else {
        try {
            link = std::make_unique<DeviceComm::Connection>(SerialPort::byName(portName));
            answer = PortHolder::kHeld;
        } catch (const std::exception& error) {
            answer = error.what();
        }
    }
    answer += "\n";
    if (::write(STDOUT_FILENO, answer.data(), answer.size()) < 0) return 1;
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return link || fd >= 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Already inside the parent's namespace, with its virtual port.
    if (argc == 3 && std::strcmp(argv[1], PortHolder::kHoldPortFlag) == 0) {
        return holdPort(argv[2], false);
    }
    if (argc == 3 && std::strcmp(argv[1], PortHolder::kHoldPortPlainFlag) == 0) {
        return holdPort(argv[2], true);
    }
    if (argc == 5 && std::strcmp(argv[1], doctortest::kDoctorAsFlag) == 0) {
        return doctortest::doctorAsNobody(argv);
    }
    std::string problem;
    try {
        vsim::enterPrivateMountNamespace();
    } catch (const vsim::HarnessError& error) {
        problem = error.what();
        std::fprintf(stderr, "Device tests will be skipped: %s\n", problem.c_str());
    }
    DeviceComm::setDefaultResponseTimeoutMs(kTestResponseTimeoutMs);
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new VirtualPortEnvironment(problem));
    return RUN_ALL_TESTS();
}
