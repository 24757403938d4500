// The port doctor's findings for systems made up in the test (the groups, the processes and their
// open files, the USB devices), and how the real system is read from files and trees like the
// system's own.

#include "devicelink/port_doctor.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "devicelink/outside_text.h"
#include "devicelink/port_claim.h"
#include "devicelink/port_open_error.h"
#include "devicelink/uucp_lock.h"

namespace {

using namespace DeviceComm;
namespace fs = std::filesystem;

constexpr uint64_t kAcm0 = 0xa600;  // the tty's device number; any value will do
// The number of some unrelated device, so that a process can have something open without being a
// holder of the port.
constexpr uint64_t kOther = 0x501;

// A system as the test says it is.
class FakeSystem : public SystemView {
public:
    // A path that is not in this map does not exist for the code under test.
    std::map<std::string, NodeInfo> nodes;
    std::vector<GroupEntry> groupFile;
    // The groups this program runs with, kept apart from groupFile because the two differ between
    // being added to a group and logging in again.
    std::vector<uint32_t> activeGroups;
    uint32_t uid = 1000;
    std::string user = "alice";
    // The program's own process id. The lock file tests expect it in the file as "       900",
    // padded to ten characters.
    long self = 900;
    struct Process {
        std::string name;
        std::vector<uint64_t> open;
    };
    // Ordered by process id, and processIds() keeps that order. The expected lists of holders rely
    // on it, lowest id first.
    std::map<long, Process> processes;
    // The processes that hold the claim on the port, which is how another copy of this program is
    // told from any other holder.
    std::vector<long> lockers;
    std::vector<UsbDevice> usb;
    // Not set means brltty is not installed; set with an empty rule name means it is installed
    // without a udev rule.
    std::optional<BrlttyInfo> brlttyInfo;
    std::map<long, std::vector<uint32_t>> masters;  // the ptys whose master a process holds
    // Empty stands for a system without a folder for lock files.
    std::string lockDir;

    std::optional<NodeInfo> node(const std::string& path) const override {
        const auto found = nodes.find(path);
        if (found == nodes.end()) return std::nullopt;
        return found->second;
    }
    std::vector<GroupEntry> groups() const override { return groupFile; }
    std::vector<uint32_t> processGroups() const override { return activeGroups; }
    uint32_t userId() const override { return uid; }
    std::string userName() const override { return user; }
    long selfPid() const override { return self; }
    std::vector<long> processIds() const override {
        std::vector<long> pids;
        for (const auto& entry : processes) pids.push_back(entry.first);
        return pids;
    }
    // An unknown process has nothing open, as with one that ended between being listed and being
    // looked at.
    std::vector<uint64_t> openDevices(long pid) const override {
        const auto found = processes.find(pid);
        return found == processes.end() ? std::vector<uint64_t>() : found->second.open;
    }
    // Gives the same holders whatever node is asked about, so a test that sets lockers should look
    // at one port.
    std::vector<long> lockHolders(const NodeInfo&) const override { return lockers; }
    std::string processName(long pid) const override {
        const auto found = processes.find(pid);
        return found == processes.end() ? "" : found->second.name;
    }
    std::vector<UsbDevice> usbDevices() const override { return usb; }
    std::optional<BrlttyInfo> brltty() const override { return brlttyInfo; }
    std::vector<uint32_t> ptyMasters(long pid) const override {
        const auto found = masters.find(pid);
        return found == masters.end() ? std::vector<uint32_t>() : found->second;
    }
    std::string uucpLockDir() const override { return lockDir; }
};

// A Debian desktop: /dev/ttyACM0 is root:dialout 0660, alice is in no group of interest.
FakeSystem debian() {
    FakeSystem system;
    NodeInfo acm0;
    acm0.isCharDevice = true;
    acm0.mode = 0660;
    acm0.gid = 20;
    acm0.rdev = kAcm0;
    system.nodes["/dev/ttyACM0"] = acm0;
    // The order matters to the tests: they reach dialout as groupFile[2].
    system.groupFile = {{"root", 0, {}},
                        {"tty", 5, {}},
                        {"dialout", 20, {}},
                        {"uucp", 10, {}},
                        {"plugdev", 46, {"alice"}},
                        {"alice", 1000, {}}};
    // Group 20 is missing, so mode 0660 keeps alice out of the port until a test adds it.
    system.activeGroups = {1000, 46};
    system.processes = {{1, {"systemd", {kOther}}}, {900, {"varnel-config", {}}}};
    // The device under test comes first and has its port. Tests change it as usb[0] or erase the
    // first entry, so a new device belongs at the end.
    system.usb = {{"/sys/bus/usb/devices/1-2", "Varnel", {"ttyACM0"}},
                  {"/sys/bus/usb/devices/1-3", "USB Keyboard", {}}};
    return system;
}

// Joins the ids in the order of the findings, so comparing the text checks the order as well, for
// example "modemmanager holder".
std::string ids(const Diagnosis& diagnosis) {
    std::string text;
    for (const Finding& finding : diagnosis.findings)
        text += (text.empty() ? "" : " ") + finding.id;
    return text;
}

// Fills in the English texts without translating them, which gives exactly what a user without a
// catalogue reads.
std::string englishText(const Diagnosis& diagnosis) {
    return diagnosisText(diagnosis, [](const UserText& text) { return english(text); });
}

TEST(PortDoctor, TheSystemsErrorOfAnOpenGivesTheKindOfFailure) {
    // Both EACCES and EPERM count as permission denied, and three errors count as no port: the
    // node is missing, or it is there with no device behind it.
    const std::pair<int, OpenFailure> cases[] = {{EBUSY, OpenFailure::Busy},
                                                 {EACCES, OpenFailure::PermissionDenied},
                                                 {EPERM, OpenFailure::PermissionDenied},
                                                 {ENOENT, OpenFailure::NoPort},
                                                 {ENODEV, OpenFailure::NoPort},
                                                 {ENXIO, OpenFailure::NoPort},
                                                 {ENOTTY, OpenFailure::Other},
                                                 {EIO, OpenFailure::Other}};
    for (const auto& [error, failure] : cases) {
        EXPECT_EQ(openFailureOf(error), failure) << error;
    }
}

TEST(PortDoctor, PermissionDenied) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture; each changes the
        // system it is handed.
        void (*arrange)(FakeSystem&);
        const char* id;
        // nullptr leaves the text unchecked, for rows where the id and the commands say enough.
        const char* text;
        std::vector<std::string> commands;
    };
    // The rows walk through the decision. The group can open the port but is not joined, is joined
    // in the group file but not active, or is active and still refused. Where the mode shuts the
    // group out, or the group is root's, joining is no answer and the mode is named instead.
    const Case cases[] = {
        {"not in the node's group",
         [](FakeSystem&) {},
         "not-in-group",
         "You (alice) may not open /dev/ttyACM0 (group dialout, mode 0660): only members of the "
         "group dialout may, and you are not one.\n"
         "Add yourself to the group dialout, then log out and in again:\n"
         "    sudo adduser $USER dialout",
         {"sudo adduser $USER dialout"}},
        {"ports of the group uucp",
         [](FakeSystem& s) { s.nodes["/dev/ttyACM0"].gid = 10; },
         "not-in-group",
         "You (alice) may not open /dev/ttyACM0 (group uucp, mode 0660): only members of the "
         "group uucp may, and you are not one.\n"
         "Add yourself to the group uucp, then log out and in again:\n"
         "    sudo usermod -aG uucp $USER",
         {"sudo usermod -aG uucp $USER"}},
        {"added to the group, not logged in again",
         [](FakeSystem& s) {
             // Index 2 is dialout in the list made by debian(). The active groups stay as they
             // were, which is what a user sees before logging in again.
             s.groupFile[2].members = {"bob", "alice"};
         },
         "group-not-active",
         "You (alice) may not open /dev/ttyACM0 (group dialout, mode 0660). You are in the group "
         "dialout, but this program was started before you were added to it.\n"
         "Log out and in again (or restart the computer), then start the program again.",
         {}},
        {"only the owner may",
         [](FakeSystem& s) { s.nodes["/dev/ttyACM0"].mode = 0600; },
         "mode",
         "You (alice) may not open /dev/ttyACM0: its mode (0600) lets no group you could join "
         "open it (its group is dialout).\n"
         "Unplug the Varnel and plug it in again, so that the system sets up the port afresh. If "
         "it stays like this, a udev rule on this computer changes it; until the Varnel is "
         "plugged in again this lets everyone use it:\n"
         "    sudo chmod a+rw /dev/ttyACM0",
         {"sudo chmod a+rw /dev/ttyACM0"}},
        {"root's group: joining it is no fix",
         [](FakeSystem& s) { s.nodes["/dev/ttyACM0"].gid = 0; },
         "mode",
         nullptr,
         {"sudo chmod a+rw /dev/ttyACM0"}},
        {"a group missing from the group file is named by its number",
         [](FakeSystem& s) { s.nodes["/dev/ttyACM0"].gid = 4321; },
         "not-in-group",
         nullptr,
         {"sudo adduser $USER 4321"}},
        {"in the group and still refused",
         [](FakeSystem& s) { s.activeGroups.push_back(20); },
         "refused",
         "You (alice) may not open /dev/ttyACM0 (group dialout, mode 0660), although this "
         "program runs with the group dialout.\n"
         "Something else refuses it, such as an access control list (see getfacl /dev/ttyACM0) "
         "or a security module.",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem system = debian();
        c.arrange(system);
        const Diagnosis diagnosis =
            diagnosePort(system, "/dev/ttyACM0", OpenFailure::PermissionDenied);
        EXPECT_EQ(diagnosis.failure, OpenFailure::PermissionDenied);
        EXPECT_EQ(ids(diagnosis), c.id);
        if (c.text) {
            EXPECT_EQ(englishText(diagnosis), c.text);
        }
        // Must stop the test when it fails, since the next line reads the first finding.
        ASSERT_EQ(diagnosis.findings.size(), 1u);
        EXPECT_EQ(diagnosis.findings[0].commands, c.commands);
        // The holders are not looked for here: a refused permission has nothing to do with who has
        // the port open.
        EXPECT_TRUE(diagnosis.holders.empty());
    }
}

TEST(PortDoctor, BusyNamesTheHolderAndItsFix) {
    // The single quotes keep the shell from touching the double quotes of the rule, and tee runs
    // under sudo because a plain redirection would be opened by the user's own shell.
    const std::string modemManagerCommand =
        "echo 'ATTRS{product}==\"*Varnel*\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee "
        "/etc/udev/rules.d/70-varnel.rules && sudo udevadm control --reload";
    struct Case {
        const char* what;
        void (*arrange)(FakeSystem&);
        // The expected holders with their names as they are, before any escaping for display.
        std::vector<std::pair<long, std::string>> holders;
        const char* ids;
        const char* text;
    };
    const Case cases[] = {
        {"ModemManager probing the new device",
         [](FakeSystem& s) {
             // Has two devices open; one match with the port's device number is enough.
             s.processes[812] = {"ModemManager", {kOther, kAcm0}};
         },
         {{812, "ModemManager"}},
         "modemmanager",
         "/dev/ttyACM0 is in use by ModemManager (pid 812), which tries every new USB serial "
         "device to see whether it is a modem.\n"
         "A udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\" for the Varnel tells ModemManager "
         "to leave it alone. The Debian package of Varnel Config installs one, 70-varnel.rules; "
         "without it, add the rule yourself:\n"
         "    echo 'ATTRS{product}==\"*Varnel*\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee "
         "/etc/udev/rules.d/70-varnel.rules && sudo udevadm control --reload\n"
         "Then unplug the Varnel and plug it in again."},
        {"a terminal program, and this program's own descriptor left out",
         [](FakeSystem& s) {
             s.processes[4242] = {"minicom", {kAcm0}};
             // This program may have the port's node open while it asks. Were its own id not left
             // out, it would tell the user to close it.
             s.processes[900].open = {kAcm0};
         },
         {{4242, "minicom"}},
         "holder",
         "/dev/ttyACM0 is in use by minicom (pid 4242).\n"
         "Close minicom, or make it let go of the port, then try again."},
        {"another copy holds the claim: only it is named",
         [](FakeSystem& s) {
             // The claim decides: the process that holds it is the one reported, although
             // ModemManager has the device open as well.
             s.lockers = {5150};
             s.processes[5150] = {"varnel-config", {kAcm0}};
             s.processes[812] = {"ModemManager", {kAcm0}};
         },
         {{5150, "varnel-config"}},
         "other-copy",
         "/dev/ttyACM0 is in use by another copy of Varnel Config: varnel-config (pid 5150).\n"
         "Close it, or disconnect it, then try again."},
        {"two holders, one of them gone before its name was read",
         [](FakeSystem& s) {
             s.processes[812] = {"ModemManager", {kAcm0}};
             // A process can end after its open files were read, which leaves an empty name. It is
             // still reported, as "unknown", and gets the general finding.
             s.processes[813] = {"", {kAcm0}};
         },
         {{812, "ModemManager"}, {813, "unknown"}},
         "modemmanager holder",
         nullptr},
        {"a process name with a new line and an escape sequence prints whole, escaped",
         [](FakeSystem& s) {
             // The name is chosen by the process itself, so control characters in it could move
             // the cursor or clear a terminal. They are shown as \x0a and \x1b in the text, while
             // the holder keeps the raw name.
             s.processes[4243] = {"ev\nil\x1b[2J", {kAcm0}};
         },
         {{4243, "ev\nil\x1b[2J"}},
         "holder",
         "/dev/ttyACM0 is in use by ev\\x0ail\\x1b[2J (pid 4243).\n"
         "Close ev\\x0ail\\x1b[2J, or make it let go of the port, then try again."},
        {"nobody to be found",
         [](FakeSystem& s) {
             // Another device is open, not the port, so ModemManager must not be blamed just for
             // running.
             s.processes[812] = {"ModemManager", {kOther}};
         },
         {},
         "unknown-holder",
         "/dev/ttyACM0 is in use by another program, which could not be found (it may belong to "
         "another user).\n"
         "This shows which program it is:\n"
         "    sudo fuser -v /dev/ttyACM0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem system = debian();
        c.arrange(system);
        const Diagnosis diagnosis = diagnosePort(system, "/dev/ttyACM0", OpenFailure::Busy);
        std::vector<std::pair<long, std::string>> holders;
        for (const HolderProcess& h : diagnosis.holders) holders.emplace_back(h.pid, h.name);
        EXPECT_EQ(holders, c.holders);
        EXPECT_EQ(ids(diagnosis), c.ids);
        if (c.text) {
            EXPECT_EQ(englishText(diagnosis), c.text);
        }
        for (const Finding& finding : diagnosis.findings) {
            if (finding.id == "modemmanager") {
                // The copyable command has to match what the text shows, without the four spaces
                // of indentation.
                EXPECT_EQ(finding.commands, std::vector<std::string>{modemManagerCommand});
            }
        }
    }
}

TEST(PortDoctor, NoPort) {
    // Two of the rows end with the same advice and differ only in their first sentence.
    const std::string noPortFix =
        "Check that the Varnel is plugged in, at both ends of the cable, and that the cable is a "
        "data cable: a charge-only cable powers the Varnel but carries no data. Plug it in "
        "again, then this shows what the system made of it:\n"
        "    sudo dmesg | tail -n 20";
    struct Case {
        const char* what;
        // Empty when no port was named and the search for one found nothing.
        std::string port;
        // What the open reported. The diagnosis may come to another kind, and for these rows it is
        // always NoPort.
        OpenFailure failure;
        void (*arrange)(FakeSystem&);
        const char* id;
        // Empty means not checked.
        std::string text;
        // Empty means not checked here, unlike in the table for refused permission, where an empty
        // list says that no command is expected.
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"nothing plugged in",
         "",
         OpenFailure::NoPort,
         [](FakeSystem& s) { s.usb.clear(); },
         "no-port",
         "No Varnel was found: no serial port belongs to one.\n" + noPortFix,
         {"sudo dmesg | tail -n 20"}},
        {"nothing plugged in, whatever else is on the bus",
         "",
         OpenFailure::NoPort,
         [](FakeSystem& s) { s.usb.erase(s.usb.begin()); },
         "no-port",
         "",
         {}},
        {"a port named that is not there",
         "/dev/ttyACM1",
         OpenFailure::NoPort,
         [](FakeSystem&) {},
         "no-port",
         "There is no serial port /dev/ttyACM1.\n" + noPortFix,
         {"sudo dmesg | tail -n 20"}},
        {"unplugged after the open was refused",
         "/dev/ttyACM1",
         OpenFailure::PermissionDenied,
         [](FakeSystem&) {},
         "no-port",
         "",
         {}},
        {"brltty took the Varnel",
         "",
         OpenFailure::NoPort,
         [](FakeSystem& s) {
             // The device is on the bus but has no tty. Without this brltty would not be
             // suspected, as the last row shows: there it is installed and the finding is still
             // "no-port".
             s.usb[0].ttys.clear();
             s.brlttyInfo = BrlttyInfo{"85-brltty.rules"};
         },
         "brltty",
         "A Varnel is plugged in but has no serial port. brltty, the braille display program, is "
         "installed, and it claims some USB serial devices as braille displays.\n"
         "If you use no braille display, remove it:\n"
         "    sudo apt remove brltty\n"
         "or else disable its udev rule 85-brltty.rules:\n"
         "    sudo ln -s /dev/null /etc/udev/rules.d/85-brltty.rules\n"
         "Then unplug the Varnel and plug it in again.",
         {"sudo apt remove brltty", "sudo ln -s /dev/null /etc/udev/rules.d/85-brltty.rules"}},
        {"brltty without a udev rule",
         "",
         OpenFailure::NoPort,
         [](FakeSystem& s) {
             s.usb[0].ttys.clear();
             // Without a rule there is nothing to disable, so just the command that removes the
             // package is left.
             s.brlttyInfo = BrlttyInfo{};
         },
         "brltty",
         "",
         {"sudo apt remove brltty"}},
        {"the Varnel without a port, no brltty",
         "",
         OpenFailure::NoPort,
         [](FakeSystem& s) { s.usb[0].ttys.clear(); },
         "no-tty",
         "A Varnel is plugged in but has no serial port: no driver has taken it.\n"
         "Unplug it and plug it in again; this then shows what the system made of it:\n"
         "    sudo dmesg | tail -n 20",
         {"sudo dmesg | tail -n 20"}},
        {"brltty installed, but the Varnel has its port",
         "/dev/ttyACM1",
         OpenFailure::NoPort,
         [](FakeSystem& s) { s.brlttyInfo = BrlttyInfo{"85-brltty.rules"}; },
         "no-port",
         "",
         {"sudo dmesg | tail -n 20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem system = debian();
        c.arrange(system);
        const Diagnosis diagnosis = diagnosePort(system, c.port, c.failure);
        // One row hands in PermissionDenied for a port that has gone since. What is there now
        // counts for more than the old error.
        EXPECT_EQ(diagnosis.failure, OpenFailure::NoPort);
        EXPECT_EQ(ids(diagnosis), c.id);
        if (!c.text.empty()) {
            EXPECT_EQ(englishText(diagnosis), c.text);
        }
        if (!c.commands.empty()) {
            ASSERT_EQ(diagnosis.findings.size(), 1u);
            EXPECT_EQ(diagnosis.findings[0].commands, c.commands);
        }
    }
}

TEST(PortDoctor, OtherFailuresHaveNothingToExplain) {
    // The made-up system does have a permission problem on this port, but for an error of another
    // kind it must not be offered as the cause.
    const Diagnosis diagnosis = diagnosePort(debian(), "/dev/ttyACM0", OpenFailure::Other);
    EXPECT_TRUE(diagnosis.findings.empty());
    EXPECT_EQ(englishText(diagnosis), "");
}

// The window translates each text before its values go in, so a translated format is filled in
// with the values as they are.
TEST(PortDoctor, TextsAreShownFormatFirstThenFilledIn) {
    FakeSystem system = debian();
    system.processes[812] = {"ModemManager", {kAcm0}};
    system.processes[4242] = {"minicom", {kAcm0}};
    const Diagnosis diagnosis = diagnosePort(system, "/dev/ttyACM0", OpenFailure::Busy);
    // The first format is translated with its values in another order, {2} and {3} before {1}.
    // That works only if the lookup sees the format with its placeholders still in it.
    const std::map<std::string, std::string> catalogue = {
        {"{1} is in use by {2} (pid {3}).", "{2} [{3}] belegt {1}."},
        {"Close {1}, or make it let go of the port, then try again.", "{1} beenden."}};
    const std::string text = diagnosisText(diagnosis, [&](const UserText& line) {
        const auto found = catalogue.find(line.format);
        return fillIn(found == catalogue.end() ? "?" : found->second, line.values);
    });
    // ModemManager comes first because its process id is lower, and its two formats are not in the
    // catalogue, hence the two question marks. A blank line separates the findings.
    EXPECT_EQ(text, "?\n?\n\nminicom [4242] belegt /dev/ttyACM0.\nminicom beenden.");
}

// ---- The real system's files, as HostSystemView reads them

class HostSystemViewTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs going on at the same time out of each other's folder. The
        // id may have been used before, so leftovers are removed first.
        root_ = fs::path(testing::TempDir()) / ("port-doctor-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        // The stream is a temporary that is closed at the end of the statement, so the text is on
        // disk before a view reads it.
        std::ofstream(path) << text;
    }

    fs::path root_;
};

TEST_F(HostSystemViewTest, GroupFile) {
    SystemPaths paths;
    paths.groupFile = (root_ / "group").string();
    // The comment, the line without fields and the group whose number is "ten" are to be skipped
    // one by one, without losing the good line that follows them.
    write(paths.groupFile,
          "root:x:0:\n"
          "dialout:x:20:alice,bob\n"
          "# a comment\n"
          "broken line\n"
          "uucp:x:ten:alice\n"
          "plugdev:x:46:carol\n");
    std::vector<std::string> lines;
    // groups() returns its list by value, so the loop keeps the list alive although the view it
    // came from is a temporary.
    for (const GroupEntry& group : HostSystemView(paths).groups()) {
        std::string line = group.name + ":" + std::to_string(group.gid) + ":";
        for (const std::string& member : group.members) line += member + ";";
        lines.push_back(line);
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{"root:0:", "dialout:20:alice;bob;", "plugdev:46:carol;"}));
    paths.groupFile = (root_ / "missing").string();
    // A group file that cannot be read gives an empty list and no error.
    EXPECT_TRUE(HostSystemView(paths).groups().empty());
}

TEST_F(HostSystemViewTest, UsbDevicesAndTheirPorts) {
    SystemPaths paths;
    paths.usbDevices = (root_ / "usb").string();
    const fs::path usb = paths.usbDevices;
    write(usb / "1-1/product", "Varnel\n");  // CDC ACM: tty/ttyACM0 under the interface
    fs::create_directories(usb / "1-1/1-1:1.0/tty/ttyACM0");
    write(usb / "1-2/product", "FT232R USB UART\n");  // a converter: ttyUSB0 under it
    fs::create_directories(usb / "1-2/1-2:1.0/ttyUSB0");
    write(usb / "1-3/product", "Varnel\n");  // taken by another driver: no tty
    fs::create_directories(usb / "1-3/1-3:1.0");
    // The link leads back to a folder above it, so a search that followed links would go round in
    // circles.
    fs::create_directory_symlink(usb / "1-3", usb / "1-3/1-3:1.0/port");  // links are not followed
    write(usb / "1-4/idVendor", "1d6b\n");                                // no product string
    // The bus folder also lists interfaces beside the devices. This one has no product file and
    // must not show up as a device of its own.
    fs::create_directories(usb / "1-1:1.0");

    std::map<std::string, std::vector<std::string>> found;
    for (const UsbDevice& device : HostSystemView(paths).usbDevices()) {
        // The key joins the folder's name and the product, so two devices with the same product
        // stay apart.
        found[fs::path(device.path).filename().string() + " " + device.product] = device.ttys;
    }
    EXPECT_EQ(found,
              (std::map<std::string, std::vector<std::string>>{{"1-1 Varnel", {"ttyACM0"}},
                                                               {"1-2 FT232R USB UART", {"ttyUSB0"}},
                                                               {"1-3 Varnel", {}}}));
}

TEST_F(HostSystemViewTest, Brltty) {
    SystemPaths paths;
    paths.programDirs = {(root_ / "bin").string()};
    paths.udevRuleDirs = {(root_ / "rules").string()};
    fs::create_directories(root_ / "rules");
    // The folder for rules exists but the program does not, so brltty counts as not installed.
    EXPECT_FALSE(HostSystemView(paths).brltty());

    write(root_ / "bin/brltty", "#!/bin/sh\n");
    // Gives the file its execute bit, which a file just written does not have.
    fs::permissions(root_ / "bin/brltty", fs::perms::owner_all);
    std::optional<BrlttyInfo> brltty = HostSystemView(paths).brltty();
    ASSERT_TRUE(brltty);
    // Installed without a rule: the result is there and its rule name is empty, the case in which
    // the doctor offers one command only.
    EXPECT_EQ(brltty->udevRule, "");

    // Sorts before the brltty rule, so taking the first rules file in the folder would give the
    // wrong name.
    write(root_ / "rules/60-other.rules", "");
    write(root_ / "rules/85-brltty.rules", "");
    brltty = HostSystemView(paths).brltty();
    ASSERT_TRUE(brltty);
    EXPECT_EQ(brltty->udevRule, "85-brltty.rules");
}

// This process, through the real /proc: its name, the device it has open, its groups.
TEST_F(HostSystemViewTest, ThisProcessThroughProc) {
    const HostSystemView host;
    // A device that is present on any Linux system and open to every user, so the test needs
    // neither hardware nor rights.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::optional<NodeInfo> null = host.node("/dev/null");
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->isCharDevice);
    // The permission bits alone: with the file type bits of st_mode left in, the value would not
    // equal 0666.
    EXPECT_EQ(null->mode, 0666u);
    const std::vector<long> pids = host.processIds();
    EXPECT_NE(std::find(pids.begin(), pids.end(), host.selfPid()), pids.end());
    const std::vector<uint64_t> open = host.openDevices(host.selfPid());
    // Compares the device number, not the path. That is how a holder is found even if it opened
    // the port by another name.
    EXPECT_NE(std::find(open.begin(), open.end(), null->rdev), open.end());
    ::close(fd);
    // The name of the test program, so renaming it means changing this line. With 15 characters it
    // just fits the length Linux keeps for a process name.
    EXPECT_EQ(host.processName(host.selfPid()), "core_unit_tests");
    // The effective group must be in the list and come first; getgroups() alone need not report
    // it.
    EXPECT_EQ(host.processGroups().front(), static_cast<uint32_t>(::getegid()));
    EXPECT_FALSE(host.node(root_ / "missing"));
}

// ---- The far end of a pty, and UUCP lock files

// A process holding the master of the pty behind a port is the device's end of the line (the
// simulated device, a terminal emulator), not another program using the port.
TEST(PortDoctor, TheFarEndOfAPtyIsNoHolder) {
    constexpr uint64_t kPts3 = (136u << 8) | 3u;  // /dev/pts/3
    FakeSystem system = debian();
    NodeInfo pts;
    pts.isCharDevice = true;
    pts.rdev = kPts3;
    // The path does not look like a pty, so the device number has to show that it is one.
    system.nodes["/dev/ttyVSIM0"] = pts;
    system.processes[700] = {"varnel-sim", {kPts3}};  // holds the slave to keep the line alive
    system.masters[700] = {3};
    system.processes[701] = {"screen", {kPts3}};  // the master of another pty only
    // Holding some master is not enough to be left out; its number must be that of this pty, 3 and
    // not 4.
    system.masters[701] = {4};
    system.processes[702] = {"picocom", {kPts3}};
    system.processes[900].open = {kPts3};  // this process
    system.masters[900] = {3};

    std::vector<std::pair<long, std::string>> found;
    for (const HolderProcess& h : findPortOpeners(system, "/dev/ttyVSIM0")) {
        found.emplace_back(h.pid, h.name);
    }
    EXPECT_EQ(found,
              (std::vector<std::pair<long, std::string>>{{701, "screen"}, {702, "picocom"}}));
    // On a port that is no pty the same master is of no account.
    system.processes[703] = {"ModemManager", {kAcm0}};
    // 0xa600 ends in 0 just as pty 0 would, so comparing the low byte alone would wrongly leave
    // this process out. The upper part has to say that the port is a pty at all.
    system.masters[703] = {0};
    ASSERT_EQ(findPortOpeners(system, "/dev/ttyACM0").size(), 1u);
    EXPECT_EQ(findPortOpeners(system, "/dev/ttyACM0")[0].pid, 703);
}

TEST(UucpLock, TheProcessIdInEitherFormat) {
    // Copies the number in the byte order of the machine, the way a program that writes a raw int
    // would leave it.
    const auto binary = [](int32_t pid) {
        std::string bytes(sizeof pid, '\0');
        std::memcpy(&bytes[0], &pid, sizeof pid);
        return bytes;
    };
    // Text is tried before the binary form: "4242" is four bytes long too, and on a little-endian
    // machine would otherwise read as process 842281524. The value 70000 needs more than two
    // bytes, so it shows that all four are used. Zero and negative numbers name no process.
    const std::pair<std::string, std::optional<long>> cases[] = {
        {"      4242\n", 4242},  // HDB, as minicom and we write it
        {"4242\n", 4242},
        {"4242", 4242},  // four bytes, and still text
        {"  4242  \n", 4242},
        {binary(4242), 4242},
        {binary(70000), 70000},
        {"", std::nullopt},
        {"minicom\n", std::nullopt},
        {"42x\n", std::nullopt},
        {"         0\n", std::nullopt},
        {"12345678901\n", std::nullopt},  // more than ten digits
        {binary(-1), std::nullopt},
        {binary(0), std::nullopt},
        {std::string("\0\0", 2), std::nullopt},
    };
    for (const auto& [content, pid] : cases) {
        // The content can hold zero bytes and control characters, so it is made printable for the
        // message.
        EXPECT_EQ(lockFilePid(content), pid) << printableText(content);
    }
}

class UucpLockTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("uucp-lock-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        system_ = debian();
        system_.lockDir = dir_.string();
        // Alive but with nothing open, so in these tests the lock file alone leads to it.
        system_.processes[4242] = {"minicom", {}};
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string lockFile() const { return (dir_ / "LCK..ttyACM0").string(); }

    void plant(const std::string& content, std::chrono::seconds age = std::chrono::seconds(0)) {
        std::ofstream(lockFile(), std::ios::binary) << content;
        // Set after the stream has been closed, since writing would make the file new again. The
        // age decides what happens to a file that names no process.
        fs::last_write_time(lockFile(), fs::file_time_type::clock::now() - age);
    }

    std::optional<std::string> content() const {
        std::ifstream file(lockFile(), std::ios::binary);
        // No file gives nullopt, which the tests must be able to tell from a file that is there
        // and empty.
        if (!file) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    fs::path dir_;
    FakeSystem system_;
};

// What a lock file already there makes of an open: refused, naming the holder, with the file
// left alone; or removed, and ours ("       900\n": this process in HDB format) written.
TEST_F(UucpLockTest, ALockFileAlreadyThere) {
    std::string binary4242(4, '\0');
    const int32_t pid = 4242;
    std::memcpy(&binary4242[0], &pid, sizeof pid);
    struct Case {
        const char* what;
        std::string content;
        std::chrono::seconds age;
        const char* refusal;  // nullptr: taken
    };
    // This text and the next are kept in variables because the table stores pointers into them; a
    // temporary would be gone before the loop runs.
    const std::string minicom =
        "Error opening serial port: the port is marked as in use by minicom (pid 4242) with the "
        "lock file " +
        lockFile();
    const std::string unknown =
        "Error opening serial port: the port is marked as in use by a program that could not be "
        "found with the lock file " +
        lockFile();
    // A live process keeps its lock however old the file is, while a dead one, or this process
    // itself, loses it at once. Age counts only for content that names no process: a new file may
    // be half written, an old one is left over. "mini" is four bytes long but must not be read as
    // a binary id, or it would pass for a dead process and be removed.
    const Case cases[] = {
        {"a live process, HDB", "      4242\n", std::chrono::seconds(0), minicom.c_str()},
        {"a live process, binary", binary4242, std::chrono::seconds(0), minicom.c_str()},
        {"an old lock of a live process is still live", "      4242\n", std::chrono::hours(48),
         minicom.c_str()},
        {"a dead process", "      4343\n", std::chrono::seconds(0), nullptr},
        {"a dead process, binary", std::string("\x77\x10\0\0", 4), std::chrono::seconds(0),
         nullptr},
        {"left by this process", "       900\n", std::chrono::seconds(0), nullptr},
        {"garbage being written", "mini", std::chrono::seconds(0), unknown.c_str()},
        {"an empty file being written", "", std::chrono::seconds(0), unknown.c_str()},
        {"garbage left over", "minicom\n", std::chrono::seconds(kFreshLockSeconds + 5), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plant(c.content, c.age);
        if (c.refusal) {
            // Caught by hand because both the kind of failure and the message are compared.
            try {
                UucpLock::take(system_, "/dev/ttyACM0");
                ADD_FAILURE() << "taken";
            } catch (const PortOpenError& error) {
                EXPECT_EQ(error.failure, OpenFailure::Busy);
                EXPECT_EQ(std::string(error.what()), c.refusal);
            }
            // A refused open must leave the other program's file exactly as it was.
            EXPECT_EQ(content(), c.content);
        } else {
            UucpLock lock = UucpLock::take(system_, "/dev/ttyACM0");
            EXPECT_EQ(lock.file(), lockFile());
            EXPECT_EQ(content(), "       900\n");
            lock.release();
            // Releasing removes the file itself, not just its content.
            EXPECT_EQ(content(), std::nullopt);
        }
        // Clears what a refused row left behind; where the lock was taken and released there is
        // nothing to remove, which is no error.
        fs::remove(lockFile());
    }
}

TEST_F(UucpLockTest, OursIsWrittenWhileHeldAndRemovedAfter) {
    {
        UucpLock lock = UucpLock::take(system_, "/dev/ttyACM0");
        EXPECT_EQ(content(), "       900\n");
        // That is 0644: programs of other users have to read the process id to see who holds the
        // port.
        EXPECT_EQ(fs::status(lockFile()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
        // Another program honouring lock files now finds the port taken.
        FakeSystem other = system_;
        other.self = 4242;
        other.processes[900] = {"varnel-cli", {}};
        EXPECT_THROW(UucpLock::take(other, "/dev/ttyACM0"), PortOpenError);
        EXPECT_EQ(content(), "       900\n");
        // The duty to remove the file moves along. The old object names no file any more, so its
        // destructor leaves the file alone.
        UucpLock moved = std::move(lock);
        EXPECT_EQ(moved.file(), lockFile());
        EXPECT_EQ(lock.file(), "");
    }
    // Both objects are gone here, and the one that held the lock removed the file without a call
    // to release().
    EXPECT_EQ(content(), std::nullopt);
}

// Without a lock folder to write to the port is still opened (the flock guards it), without a
// lock file of our own; one that can be read is still honoured.
TEST_F(UucpLockTest, NoLockFolderToWriteTo) {
    // No folder known, a folder that does not exist, and a plain file where the folder should be.
    for (const std::string& dir :
         {std::string(), (dir_ / "missing").string(), (dir_ / "a-file").string()}) {
        SCOPED_TRACE(dir);
        std::ofstream((dir_ / "a-file").string()) << "";
        system_.lockDir = dir;
        // Declared outside the macro so that it can be checked afterwards; an empty lock is a
        // valid one that has no file to remove.
        UucpLock lock;
        EXPECT_NO_THROW(lock = UucpLock::take(system_, "/dev/ttyACM0"));
        EXPECT_EQ(lock.file(), "");
    }
}

// A link's lock file and its node's both stand for the port; ours goes by the node's name.
TEST_F(UucpLockTest, APortByALinkIsLockedByItsNodesName) {
    const fs::path node = dir_ / "ttyUSB7";
    const fs::path link = dir_ / "usb-Varnel-if00";
    // A plain file does for the node, because only its name and the link to it matter here.
    std::ofstream(node.string()) << "";
    fs::create_symlink(node, link);
    // The name as given comes first, then the name the link leads to. A path that is no link
    // yields one file, not the same file twice.
    EXPECT_EQ(
        uucpLockFiles("/run/lock", link.string()),
        (std::vector<std::string>{"/run/lock/LCK..usb-Varnel-if00", "/run/lock/LCK..ttyUSB7"}));
    EXPECT_EQ(uucpLockFiles("/run/lock", "/dev/ttyACM0"),
              std::vector<std::string>{"/run/lock/LCK..ttyACM0"});

    std::ofstream((dir_ / "LCK..usb-Varnel-if00").string()) << "      4242\n";
    // The node's own lock file does not exist at this point, so the refusal comes from the one
    // under the link's name.
    EXPECT_THROW(UucpLock::take(system_, link.string()), PortOpenError);
    fs::remove(dir_ / "LCK..usb-Varnel-if00");
    UucpLock lock = UucpLock::take(system_, link.string());
    // Named after the node, so a program that opens the port by ttyUSB7 and knows nothing of the
    // link finds it as well.
    EXPECT_EQ(lock.file(), (dir_ / "LCK..ttyUSB7").string());
}

// The doctor names a lock file's holder with its fix, unless it names the same program already
// as one that has the port open.
TEST_F(UucpLockTest, TheDoctorReportsALiveLockFile) {
    plant("      4242\n");
    Diagnosis diagnosis = diagnosePort(system_, "/dev/ttyACM0", OpenFailure::Busy);
    // Nobody has the port open, so without the lock file this would be "unknown-holder".
    EXPECT_EQ(ids(diagnosis), "lock-file");
    EXPECT_EQ(englishText(diagnosis),
              "/dev/ttyACM0 is marked as in use by minicom (pid 4242) with the lock file " +
                  lockFile() +
                  ".\nClose minicom, then try again. If minicom has nothing to do with the port, "
                  "the file was left behind by a program that ended, and its process id has been "
                  "given to minicom since; remove the file:\n    sudo rm " +
                  lockFile());
    ASSERT_EQ(diagnosis.findings.size(), 1u);
    EXPECT_EQ(diagnosis.findings[0].commands, std::vector<std::string>{"sudo rm " + lockFile()});

    // Now the same program is found both ways. The lock file finding is dropped, since closing
    // minicom deals with both.
    system_.processes[4242].open = {kAcm0};
    EXPECT_EQ(ids(diagnosePort(system_, "/dev/ttyACM0", OpenFailure::Busy)), "holder");

    plant("");
    diagnosis = diagnosePort(system_, "/dev/ttyACM0", OpenFailure::Busy);
    // An empty file names no process, so it cannot be matched with minicom and is reported as
    // well, after the holder.
    EXPECT_EQ(ids(diagnosis), "holder lock-file");
    EXPECT_EQ(english(diagnosis.findings[1].problem),
              "/dev/ttyACM0 is marked as in use with the lock file " + lockFile() +
                  ", which names no program: one may be writing it just now.");

    // The doctor only looks: a dead process's file is left for the open to remove.
    plant("      4343\n");
    // Process 4343 is not running, so its file blocks nothing and is not mentioned.
    EXPECT_EQ(ids(diagnosePort(system_, "/dev/ttyACM0", OpenFailure::Busy)), "holder");
    EXPECT_EQ(content(), "      4343\n");
}

// The real system: the pty masters this process holds, and whether a process is alive.
TEST_F(HostSystemViewTest, PtyMastersAndLiveProcesses) {
    const HostSystemView host;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test program.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    char name[64];
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
    // Drops the nine characters of "/dev/pts/", which leaves the number: "/dev/pts/12" gives 12.
    const uint32_t index = static_cast<uint32_t>(std::stoul(std::string(name).substr(9)));
    const std::vector<uint32_t> masters = host.ptyMasters(host.selfPid());
    EXPECT_NE(std::find(masters.begin(), masters.end(), index), masters.end()) << name;
    ::close(master);
    const std::vector<uint32_t> after = host.ptyMasters(host.selfPid());
    // The number must go with the descriptor; otherwise a process that once held the master would
    // be taken for the far end for good.
    EXPECT_EQ(std::find(after.begin(), after.end(), index), after.end());

    EXPECT_TRUE(host.processAlive(host.selfPid()));
    // Process 1 normally belongs to root, so being refused access to it must not be read as it
    // being dead.
    EXPECT_TRUE(host.processAlive(1));
    const pid_t child = ::fork();
    // _exit() leaves at once, without running the exit handlers and flushing the buffers copied
    // from the test program.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    // The child has to be waited for first: until then it stays in the process table as a zombie
    // and its id still exists.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(host.processAlive(child));
}

}  // namespace
