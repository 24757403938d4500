// The port doctor against the virtual port, made unusable for real: its node's group and mode
// changed, opened by a child that is an ordinary user (nobody) with or without the group, a group
// file that lists the user without the process having the group, and another program holding
// the port.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "device_fixture.h"
#include "devicelink/port_doctor.h"
#include "doctor_child.h"
#include "port_holder.h"

namespace {

using namespace DeviceComm;

const std::string kPort = "/dev/ttyVSIM0";
constexpr gid_t kGroup = 4242;

std::string replaced(std::string text, const std::string& marker, const std::string& value) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        text.replace(at, marker.size(), value);
        at += value.size();
    }
    return text;
}

class PortDoctorDeviceTest : public testing::Test {
protected:
    void SetUp() override { device_.emplace(); }

    // The node's owner, group and mode, as udev would set them.
    void setNode(gid_t group, mode_t mode) {
        ASSERT_EQ(::chown(kPort.c_str(), 0, group), 0);
        ASSERT_EQ(::chmod(kPort.c_str(), mode), 0);
    }

    std::string groupFile(const std::string& content) {
        const std::string path =
            testing::TempDir() + "port-doctor-group-" + std::to_string(::getpid());
        std::ofstream(path) << content;
        ::chmod(path.c_str(), 0644);
        return path;
    }

    std::optional<SimulatedDevice> device_;
};

// An ordinary user opening the port: what the doctor tells them, word for word. "{pid}" stands
// for the holder's process id.
TEST_F(PortDoctorDeviceTest, AnOrdinaryUserIsToldWhyAndHowToFixIt) {
    struct Case {
        const char* what;
        mode_t mode;
        const char* groupFile;
        const char* groups;  // the child's supplementary groups
        bool held;           // another copy of the program holds the port
        const char* outcome;
        const char* text;
    };
    const Case cases[] = {
        {"not in the node's group", 0660, "dialout:x:20:\nvarneltest:x:4242:alice\n", "-", false,
         "permission",
         "You (nobody) may not open /dev/ttyVSIM0 (group varneltest, mode 0660): only members of "
         "the group varneltest may, and you are not one.\n"
         "Add yourself to the group varneltest, then log out and in again:\n"
         "    sudo adduser $USER varneltest"},
        {"ports of the group uucp", 0660, "uucp:x:4242:\n", "-", false, "permission",
         "You (nobody) may not open /dev/ttyVSIM0 (group uucp, mode 0660): only members of the "
         "group uucp may, and you are not one.\n"
         "Add yourself to the group uucp, then log out and in again:\n"
         "    sudo usermod -aG uucp $USER"},
        {"added to the group, not logged in again", 0660, "varneltest:x:4242:alice,nobody\n", "-",
         false, "permission",
         "You (nobody) may not open /dev/ttyVSIM0 (group varneltest, mode 0660). You are in the "
         "group varneltest, but this program was started before you were added to it.\n"
         "Log out and in again (or restart the computer), then start the program again."},
        {"only the owner may", 0600, "varneltest:x:4242:nobody\n", "4242", false, "permission",
         "You (nobody) may not open /dev/ttyVSIM0: its mode (0600) lets no group you could join "
         "open it (its group is varneltest).\n"
         "Unplug the Varnel and plug it in again, so that the system sets up the port afresh. If "
         "it stays like this, a udev rule on this computer changes it; until the Varnel is "
         "plugged in again this lets everyone use it:\n"
         "    sudo chmod a+rw /dev/ttyVSIM0"},
        {"a member of the group", 0660, "varneltest:x:4242:nobody\n", "20,4242", false, "opened",
         ""},
        {"held by another copy of the program", 0660, "varneltest:x:4242:nobody\n", "4242", true,
         "busy",
         "/dev/ttyVSIM0 is in use by core_device_tes (pid {pid}).\n"
         "Close core_device_tes, or make it let go of the port, then try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setNode(kGroup, c.mode);
        std::optional<PortHolder> holder;
        if (c.held) {
            holder.emplace(kPort);
            ASSERT_EQ(holder->firstLine(), PortHolder::kHeld);
        }
        const doctortest::DoctorReport report =
            doctortest::doctorAsNobody(kPort, groupFile(c.groupFile), c.groups);
        EXPECT_EQ(report.outcome, c.outcome) << report.text;
        EXPECT_EQ(report.text,
                  replaced(c.text, "{pid}", holder ? std::to_string(holder->pid()) : ""));
    }
    // Nothing of it reached the device.
    EXPECT_EQ(device_->sim().requestCount(), 0u);
}

// Root is not stopped by the system but by the claim: the same finding, for another copy of the
// program and for a second connection of this one.
TEST_F(PortDoctorDeviceTest, RootIsRefusedByTheClaimAndToldWhoHoldsIt) {
    const std::string name = "core_device_tes";  // the system keeps 15 bytes of a name
    {
        PortHolder holder(kPort);
        ASSERT_EQ(holder.firstLine(), PortHolder::kHeld);
        const OpenAttempt attempt = tryOpenPort(kPort);
        EXPECT_FALSE(attempt.opened);
        EXPECT_EQ(attempt.failure, OpenFailure::Busy);
        const std::string pid = std::to_string(holder.pid());
        EXPECT_EQ(attempt.error,
                  "Error opening serial port: the port is in use by another "
                  "program: " +
                      name + " (pid " + pid + ")");
        const Diagnosis diagnosis = diagnosePort(HostSystemView(), kPort, attempt.failure);
        ASSERT_EQ(diagnosis.holders.size(), 1u);
        EXPECT_EQ(diagnosis.holders[0].pid, holder.pid());
        EXPECT_EQ(diagnosis.holders[0].name, name);
        ASSERT_EQ(diagnosis.findings.size(), 1u);
        EXPECT_EQ(english(diagnosis.findings[0].problem),
                  "/dev/ttyVSIM0 is in use by " + name + " (pid " + pid + ").");
    }
    const auto link = device_->connect();
    const OpenAttempt second = tryOpenPort(kPort);
    EXPECT_EQ(second.failure, OpenFailure::Busy);
    const Diagnosis diagnosis = diagnosePort(HostSystemView(), kPort, second.failure);
    ASSERT_EQ(diagnosis.holders.size(), 1u);
    EXPECT_EQ(diagnosis.holders[0].pid, ::getpid());

    // Free again: it opens.
    link->closePort();
    EXPECT_TRUE(tryOpenPort(kPort).opened);
}

TEST_F(PortDoctorDeviceTest, APortThatIsNotThere) {
    const OpenAttempt missing = tryOpenPort("/dev/ttyVSIM9");
    EXPECT_FALSE(missing.opened);
    EXPECT_EQ(missing.failure, OpenFailure::NoPort);
    EXPECT_EQ(missing.error, "Error obtaining serial port information");

    // Unplugged between listing and opening: the connection's own failure says so.
    const SerialPort listed = SerialPort::byName(kPort);
    device_.reset();
    try {
        DeviceComm::Connection link(listed);
        ADD_FAILURE() << "opened a port that is gone";
    } catch (const PortOpenError& error) {
        EXPECT_EQ(error.failure, OpenFailure::NoPort);
        EXPECT_STREQ(error.what(), "Error opening serial port: could not copy sp_port");
    }
}

}  // namespace
