// What only the serial port's link has, against the simulated device over the virtual serial port
// through the real libserialport: the port as listed, opening it (and the texts of a failed
// open), reopening, and the claim that keeps a second program off it.

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "devicelink/connection.h"
#include "devicelink/messages.h"
#include "devicelink/serial_port.h"
#include "port_holder.h"
#include "sim/sim_device.h"
#include "sim/vserial.h"

using DeviceComm::Bytes;
using DeviceComm::Connection;

namespace {

class SerialPortLinkTest : public testing::Test {
protected:
    void SetUp() override { start(vsim::SimConfig()); }

    void start(vsim::SimConfig config) {
        port_.reset();
        sim_ = std::make_unique<vsim::SimDevice>(std::move(config));
        port_ = std::make_unique<vsim::VirtualPort>(sim_->slavePath());
    }

    std::shared_ptr<Connection> connect() {
        return std::make_shared<Connection>(SerialPort::byName("/dev/ttyVSIM0"));
    }

    std::unique_ptr<vsim::SimDevice> sim_;
    std::unique_ptr<vsim::VirtualPort> port_;
};

}  // namespace

TEST_F(SerialPortLinkTest, PortIsListedWithTheProductString) {
    SerialPortsList list;
    bool found = false;
    for (const auto& port : list.ports) {
        if (port.name() == "/dev/ttyVSIM0") {
            found = true;
            EXPECT_EQ(port.description(), "Varnel");
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(SerialPortLinkTest, EmptyProductStringFallsBackToTheLibraryDescription) {
    port_.reset();
    vsim::UsbIdentity identity;
    identity.product = "";
    port_ = std::make_unique<vsim::VirtualPort>(sim_->slavePath(), identity);
    const SerialPort port = SerialPort::byName("/dev/ttyVSIM0");
    EXPECT_NE(port.description(), "");
    EXPECT_NE(port.description(), "Varnel");
}

TEST_F(SerialPortLinkTest, ReopeningClosesTheOpenPortFirst) {
    auto link = connect();
    link->openPort(SerialPort::byName("/dev/ttyVSIM0"));
    EXPECT_TRUE(link->isOpen());
    EXPECT_TRUE(link->sendMsg(makeRequest(MsgType::GetMode)).received);
}

TEST_F(SerialPortLinkTest, OpenFailureTexts) {
    const auto openError = [](const SerialPort& port) -> std::string {
        try {
            Connection link(port);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(opened)";
    };

    // A node that is not a serial port at all: the system refuses it, and its own message
    // follows the prefix.
    {
        vsim::VirtualPort notATty("/dev/null", vsim::UsbIdentity(), "ttyVSIM1");
        const std::string text = openError(SerialPort::byName("/dev/ttyVSIM1"));
        const std::string prefix = "Error opening serial port: sp_open failed. ";
        ASSERT_EQ(text.substr(0, prefix.size()), prefix) << text;
        EXPECT_GT(text.size(), prefix.size()) << "the system's own message is missing";
    }

    // The cable is pulled between listing the ports and connecting: the library can no longer
    // describe the port.
    const SerialPort port = SerialPort::byName("/dev/ttyVSIM0");
    port_.reset();
    EXPECT_EQ(openError(port), "Error opening serial port: could not copy sp_port");
    EXPECT_THROW(SerialPort::byName("/dev/ttyVSIM0"), std::runtime_error);
}

namespace {

// Descriptors of this process open on the character device at `path`.
int openDescriptorsOf(const std::string& path) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) return -1;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == target.st_rdev) {
            ++count;
        }
    }
    return count;
}

}  // namespace

// A port that opens but cannot be set up is of no use: the connection lets go of it at once, so
// that the next attempt, or another program, finds it free.
TEST_F(SerialPortLinkTest, APortThatCannotBeConfiguredIsClosedAgain) {
    const int before = openDescriptorsOf("/dev/ttyVSIM0");
    ASSERT_GE(before, 0);
    // Opening the port takes three modem-line requests (the library reads the lines and lowers
    // RTS and DTR); setting the speed, the first step of the configuration, takes more.
    ::setenv("VSIM_REFUSE_MODEM_LINES_AFTER", "3", 1);
    std::string refused;
    try {
        Connection link(SerialPort::byName("/dev/ttyVSIM0"));
        refused = "(opened)";
    } catch (const std::runtime_error& e) {
        refused = e.what();
    }
    ::unsetenv("VSIM_REFUSE_MODEM_LINES_AFTER");
    EXPECT_EQ(refused, "Error opening serial port: sp_set_baudrate failed");
    EXPECT_EQ(openDescriptorsOf("/dev/ttyVSIM0"), before);
    // Neither the descriptor nor the claim on the port is left behind.
    Connection link(SerialPort::byName("/dev/ttyVSIM0"));
    EXPECT_TRUE(link.sendMsg(makeRequest(MsgType::GetMode)).received);
}

namespace {

// What became of one attempt to open the virtual port: the open failure's text, or kOpened when
// the port opened and answered a request (the connection is closed again at once).
constexpr const char* kOpened = "(opened and answered)";

std::string openAndAsk() {
    try {
        Connection link(SerialPort::byName("/dev/ttyVSIM0"));
        return link.sendMsg(makeRequest(MsgType::GetMode)).received ? kOpened
                                                                    : "(opened, no answer)";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// The system lets root open a port that another program holds exclusively (TIOCEXCL); without
// CAP_SYS_ADMIN, as for an ordinary user, the open itself fails. Capabilities belong to a thread,
// so the attempt runs on a thread of its own that gives that one up.
std::string openAndAskAs(bool ordinaryUser) {
    if (!ordinaryUser) return openAndAsk();
    return std::async(std::launch::async,
                      [] {
                          __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
                          __user_cap_data_struct data[2]{};
                          if (::syscall(SYS_capget, &header, data) != 0) {
                              return std::string("capget: ") + std::strerror(errno);
                          }
                          data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &=
                              ~CAP_TO_MASK(CAP_SYS_ADMIN);
                          if (::syscall(SYS_capset, &header, data) != 0) {
                              return std::string("capset: ") + std::strerror(errno);
                          }
                          return openAndAsk();
                      })
        .get();
}

const std::string kInUse = "Error opening serial port: the port is in use by another program";
// An ordinary user is refused by the system already: the system's own text, then who holds it.
const std::string kBusy =
    "Error opening serial port: sp_open failed. Device or resource busy\n"
    "The port is in use by another program";

std::string holderName(pid_t pid) {
    // The system keeps the first 15 bytes of a program's name.
    return std::string(program_invocation_short_name).substr(0, 15) + " (pid " +
           std::to_string(pid) + ")";
}

std::string inUse(bool ordinaryUser, pid_t holder) {
    return (ordinaryUser ? kBusy : kInUse) + ": " + holderName(holder);
}

}  // namespace

// Two connections in one program: the second is refused with the holder's name, whether the
// lock (root) or the system (an ordinary user) stops it, and the first is not disturbed.
TEST_F(SerialPortLinkTest, SecondConnectionOnTheSamePortIsRefused) {
    for (bool ordinaryUser : {false, true}) {
        SCOPED_TRACE(ordinaryUser ? "ordinary user" : "root");
        auto first = connect();
        EXPECT_EQ(openAndAskAs(ordinaryUser), inUse(ordinaryUser, ::getpid()));
        // The refused attempt gave nothing up of the first one's claim.
        EXPECT_EQ(openAndAskAs(true), inUse(true, ::getpid()));
        EXPECT_TRUE(first->sendMsg(makeRequest(MsgType::GetMode)).received);
        EXPECT_EQ(sim_->requestCount(), 1u);  // nothing of the refused ones reached the device

        // Closing gives the port back, to root and ordinary users alike (the simulated device
        // keeps its side open, so a claim left behind would outlive the connection).
        first->closePort();
        EXPECT_EQ(openAndAskAs(ordinaryUser), kOpened);
        first.reset();
        EXPECT_EQ(openAndAskAs(true), kOpened);
        sim_->clearRequests();
    }
}

// Another copy of the program holds the port: both kinds of refusal name it, and once it has
// ended the port is free.
TEST_F(SerialPortLinkTest, PortHeldByAnotherProgramIsRefusedWithItsName) {
    PortHolder holder("/dev/ttyVSIM0");
    ASSERT_EQ(holder.firstLine(), PortHolder::kHeld);
    const pid_t pid = holder.pid();
    for (bool ordinaryUser : {false, true}) {
        SCOPED_TRACE(ordinaryUser ? "ordinary user" : "root");
        EXPECT_EQ(openAndAskAs(ordinaryUser), inUse(ordinaryUser, pid));
    }
    EXPECT_EQ(holder.release(), 0);
    EXPECT_EQ(openAndAskAs(true), kOpened);
    EXPECT_EQ(openAndAskAs(false), kOpened);

    // The other way round: this program holds the port, the other copy is refused.
    auto link = connect();
    PortHolder refused("/dev/ttyVSIM0");
    EXPECT_EQ(refused.firstLine(), kInUse + ": " + holderName(::getpid()));
    EXPECT_EQ(refused.release(), 1);
    EXPECT_TRUE(link->sendMsg(makeRequest(MsgType::GetMode)).received);
}
