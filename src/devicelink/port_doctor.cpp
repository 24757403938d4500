/*
 * Works out why a serial port could not be opened and puts the answer into findings, each with a
 * problem, a fix and, where one helps, commands to run. diagnosePort settles the kind of failure
 * and hands over to noPortFindings, permissionFinding or busyFindings, which ask the SystemView
 * they are given, or get its answers passed in. The search for holders prefers processes with a
 * lock on the port and falls back to those that have it open. diagnosisText and holdersText turn
 * the results into plain text; tryOpenPort is the part that really opens a port.
 */
#include "devicelink/port_doctor.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "devicelink/connection.h"
#include "devicelink/outside_text.h"
#include "devicelink/port_pick.h"
#include "devicelink/serial_port.h"
#include "devicelink/uucp_lock.h"

namespace DeviceComm {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string octalMode(uint32_t mode) {
    char text[8];
    // The mask leaves the permission bits and drops the file type: 020660, a character device,
    // shows as 0660. At most four digits remain, which fit the buffer.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::optional<GroupEntry> groupById(const SystemView& system, uint32_t gid) {
    for (GroupEntry& group : system.groups()) {
        if (group.gid == gid) return std::move(group);
    }
    // permissionFinding then shows the bare group number.
    return std::nullopt;
}

// Debian and its kin have adduser; the distributions whose ports belong to uucp (Arch,
// openSUSE) may not, but all have usermod.
std::string addToGroupCommand(const std::string& group) {
    // $USER stays in the text as it is; the shell expands it when the user runs the command.
    if (group == "uucp") return "sudo usermod -aG uucp $USER";
    return "sudo adduser $USER " + group;
}

// Picks one cause out of four, and the order of the tests matters: first whether the mode lets a
// group in at all, then whether this process has the group, then whether the user is listed in it,
// and last that the user is no member. Each later text takes for granted that the earlier causes
// are ruled out.
Finding permissionFinding(const SystemView& system, const std::string& port, const NodeInfo& node) {
    const std::optional<GroupEntry> group = groupById(system, node.gid);
    const std::string groupName = group ? group->name : std::to_string(node.gid);
    std::string user = system.userName();
    if (user.empty()) user = std::to_string(system.userId());
    const std::string mode = octalMode(node.mode);
    // Both group bits are needed, read and write: 0640 leaves only 040 here and counts as closed.
    const bool groupMayOpen = (node.mode & 060) == 060;
    // The groups this process runs with, which can differ from the member list in the group
    // database. The difference separates "group-not-active" from "not-in-group".
    const std::vector<uint32_t> active = system.processGroups();
    const bool inGroupNow = std::find(active.begin(), active.end(), node.gid) != active.end();

    Finding finding;
    // Root's group is no group to join for a serial port: the node's mode is what is wrong.
    if (!groupMayOpen || node.gid == 0) {
        // World access is offered as a stopgap only: it lasts until the node is created anew,
        // which the text tells the user.
        const std::string command = "sudo chmod a+rw " + port;
        finding.id = "mode";
        finding.problem = UserText{
            UI_TEXT("You ({1}) may not open {2}: its mode ({3}) lets no group you could join "
                    "open it (its group is {4})."),
            {user, port, mode, groupName}};
        finding.fix = UserText{
            UI_TEXT("Unplug the Varnel and plug it in again, so that the system sets up the port "
                    "afresh. If it stays like this, a udev rule on this computer changes it; until "
                    "the Varnel is plugged in again this lets everyone use it:\n    {1}"),
            {command}};
        finding.commands = {command};
    } else if (inGroupNow) {
        // The mode admits the group and the process has it, so owner, group and mode cannot
        // explain the refusal.
        finding.id = "refused";
        finding.problem = UserText{
            UI_TEXT("You ({1}) may not open {2} (group {3}, mode {4}), although this program "
                    "runs with the group {3}."),
            {user, port, groupName, mode}};
        finding.fix = UserText{
            UI_TEXT("Something else refuses it, such as an access control list (see {1}) or a "
                    "security module."),
            {"getfacl " + port}};
    } else if (group && contains(group->members, user)) {
        // A process gets its groups at login and hands them on to its children, so a new
        // membership takes effect only in a new session. There is no command to offer.
        finding.id = "group-not-active";
        finding.problem = UserText{
            UI_TEXT("You ({1}) may not open {2} (group {3}, mode {4}). You are in the group {3}, "
                    "but this program was started before you were added to it."),
            {user, port, groupName, mode}};
        finding.fix = UserText{UI_TEXT(
            "Log out and in again (or restart the computer), then start the program again.")};
    } else {
        const std::string command = addToGroupCommand(groupName);
        finding.id = "not-in-group";
        finding.problem = UserText{
            UI_TEXT("You ({1}) may not open {2} (group {3}, mode {4}): only members of the group "
                    "{3} may, and you are not one."),
            {user, port, groupName, mode}};
        finding.fix =
            UserText{UI_TEXT("Add yourself to the group {1}, then log out and in again:\n    {2}"),
                     {groupName, command}};
        finding.commands = {command};
    }
    return finding;
}

// The rule that keeps ModemManager away from the Varnel, for those without the Debian package.
constexpr const char* kModemManagerRuleCommand =
    "echo 'ATTRS{product}==\"*Varnel*\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | "
    "sudo tee /etc/udev/rules.d/70-varnel.rules && sudo udevadm control --reload";

// One finding for one process. Programs with a known remedy are recognised by their exact name;
// any other process gets the general text.
Finding holderFinding(const std::string& port, const HolderProcess& holder) {
    const std::string pid = std::to_string(holder.pid);
    // Only the shown name is escaped. The comparisons below use holder.name itself.
    const std::string name = printableText(holder.name);
    Finding finding;
    if (holder.name == "ModemManager") {
        finding.id = "modemmanager";
        finding.problem = UserText{
            UI_TEXT("{1} is in use by ModemManager (pid {2}), which tries every new USB serial "
                    "device to see whether it is a modem."),
            {port, pid}};
        finding.fix = UserText{
            UI_TEXT(
                "A udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\" for the Varnel tells "
                "ModemManager to leave it alone. The Debian package of Varnel Config installs "
                "one, 70-varnel.rules; without it, add the rule yourself:\n    {1}\nThen unplug "
                "the Varnel and plug it in again."),
            {kModemManagerRuleCommand}};
        finding.commands = {kModemManagerRuleCommand};
    } else if (holder.name == "varnel-config" || holder.name == "varnel-cli") {
        finding.id = "other-copy";
        finding.problem =
            UserText{UI_TEXT("{1} is in use by another copy of Varnel Config: {2} (pid {3})."),
                     {port, name, pid}};
        finding.fix = UserText{UI_TEXT("Close it, or disconnect it, then try again.")};
    } else {
        finding.id = "holder";
        finding.problem = UserText{UI_TEXT("{1} is in use by {2} (pid {3})."), {port, name, pid}};
        finding.fix =
            UserText{UI_TEXT("Close {1}, or make it let go of the port, then try again."), {name}};
    }
    return finding;
}

Finding lockFileFinding(const std::string& port, const LockFileHolder& holder) {
    const std::string command = "sudo rm " + holder.file;
    Finding finding;
    finding.id = "lock-file";
    finding.commands = {command};
    // pid 0 stands for a lock file that names no process, so there is no program to ask the user
    // to close. The advice is to wait first, because the file may be half written.
    if (holder.pid == 0) {
        finding.problem = UserText{
            UI_TEXT("{1} is marked as in use with the lock file {2}, which names no program: one "
                    "may be writing it just now."),
            {port, holder.file}};
        finding.fix = UserText{
            UI_TEXT("Try again in a moment. If it stays like this, remove the file:\n    {1}"),
            {command}};
        return finding;
    }
    const std::string name = holder.name.empty() ? "unknown" : holder.name;
    finding.problem =
        UserText{UI_TEXT("{1} is marked as in use by {2} (pid {3}) with the lock file {4}."),
                 {port, name, std::to_string(holder.pid), holder.file}};
    finding.fix = UserText{
        UI_TEXT("Close {1}, then try again. If {1} has nothing to do with the port, the file was "
                "left behind by a program that ended, and its process id has been given to {1} "
                "since; remove the file:\n    {2}"),
        {name, command}};
    return finding;
}

// Returns at least one finding: the processes first, then the lock files that add something new,
// and the general text if there were neither.
std::vector<Finding> busyFindings(const std::string& port,
                                  const std::vector<HolderProcess>& holders,
                                  const std::vector<LockFileHolder>& lockFiles) {
    std::vector<Finding> findings;
    for (const HolderProcess& holder : holders) findings.push_back(holderFinding(port, holder));
    // A program with the port open is named above already, whether or not it made a lock file.
    for (const LockFileHolder& lockFile : lockFiles) {
        // Matching goes by process id. If process 4210 has the port open and also made a lock
        // file, the user reads about it once.
        const bool named = std::any_of(holders.begin(), holders.end(), [&](const auto& holder) {
            return holder.pid == lockFile.pid;
        });
        if (!named) findings.push_back(lockFileFinding(port, lockFile));
    }
    if (findings.empty()) {
        // sudo is needed because an ordinary user cannot see which files the processes of other
        // users have open.
        const std::string command = "sudo fuser -v " + port;
        Finding finding;
        finding.id = "unknown-holder";
        finding.problem = UserText{
            UI_TEXT("{1} is in use by another program, which could not be found (it may belong "
                    "to another user)."),
            {port}};
        finding.fix = UserText{UI_TEXT("This shows which program it is:\n    {1}"), {command}};
        finding.commands = {command};
        findings.push_back(std::move(finding));
    }
    return findings;
}

// Returns exactly one finding. The name in port matters only for the general text at the end; a
// Varnel on the bus without a serial port explains more and goes first.
std::vector<Finding> noPortFindings(const SystemView& system, const std::string& port) {
    // A Varnel on the bus without a serial port under it: something took the device before the
    // serial driver could.
    for (const UsbDevice& device : system.usbDevices()) {
        // A Varnel that does have a serial port is passed over. If the user asked for a different
        // name, the general text below about that name applies.
        if (!looksLikeVarnel(device.product) || !device.ttys.empty()) continue;
        Finding finding;
        // That brltty is installed makes it the likely cause, not a proven one, so the text only
        // says that it claims some devices.
        if (const std::optional<BrlttyInfo> brltty = system.brltty()) {
            const std::string remove = "sudo apt remove brltty";
            finding.id = "brltty";
            finding.problem = UserText{
                UI_TEXT("A Varnel is plugged in but has no serial port. brltty, the braille "
                        "display program, is installed, and it claims some USB serial devices "
                        "as braille displays.")};
            // Without a known rule file there is nothing to disable, and removal is the only
            // remedy offered.
            if (brltty->udevRule.empty()) {
                finding.fix = UserText{
                    UI_TEXT("If you use no braille display, remove it:\n    {1}\nThen unplug the "
                            "Varnel and plug it in again."),
                    {remove}};
                finding.commands = {remove};
            } else {
                // udev lets a file in /etc/udev/rules.d replace a packaged rule of the same name,
                // and a link to /dev/null makes it an empty one. So udevRule has to be the bare
                // file name, without a directory.
                const std::string disable =
                    "sudo ln -s /dev/null /etc/udev/rules.d/" + brltty->udevRule;
                finding.fix = UserText{
                    UI_TEXT("If you use no braille display, remove it:\n    {1}\nor else disable "
                            "its udev rule {2}:\n    {3}\nThen unplug the Varnel and plug it in "
                            "again."),
                    {remove, brltty->udevRule, disable}};
                finding.commands = {remove, disable};
            }
        } else {
            const std::string command = "sudo dmesg | tail -n 20";
            finding.id = "no-tty";
            finding.problem =
                UserText{UI_TEXT("A Varnel is plugged in but has no serial port: no driver has "
                                 "taken it.")};
            finding.fix = UserText{
                UI_TEXT("Unplug it and plug it in again; this then shows what the system made of "
                        "it:\n    {1}"),
                {command}};
            finding.commands = {command};
        }
        // The first such device decides; further ones are not reported.
        return {finding};
    }

    const std::string command = "sudo dmesg | tail -n 20";
    Finding finding;
    finding.id = "no-port";
    // An empty name means that no particular port was asked for.
    finding.problem = port.empty()
                          ? UserText{UI_TEXT("No Varnel was found: no serial port belongs to one.")}
                          : UserText{UI_TEXT("There is no serial port {1}."), {port}};
    finding.fix = UserText{
        UI_TEXT("Check that the Varnel is plugged in, at both ends of the cable, and that the "
                "cable is a data cable: a charge-only cable powers the Varnel but carries no data. "
                "Plug it in again, then this shows what the system made of it:\n    {1}"),
        {command}};
    finding.commands = {command};
    return {finding};
}

}  // namespace

namespace {

// The processes other than this one with the device open. The far end of a pty (the process
// holding its master: a simulated device, a terminal emulator) is the device, not a user of it.
std::vector<long> openersOf(const SystemView& system, const NodeInfo& node) {
    std::vector<long> pids;
    // rdev identifies a device only for a device node, so any other kind of file has no openers
    // here.
    if (!node.isCharDevice) return pids;
    // Pty slaves (/dev/pts/N) have the majors 136 to 143.
    const uint32_t devMajor = static_cast<uint32_t>((node.rdev >> 8) & 0xfff);
    // Linux splits the minor number: its low 8 bits are bits 0 to 7 of rdev, and the rest starts
    // at bit 20, above the major.
    const uint32_t devMinor =
        static_cast<uint32_t>((node.rdev & 0xff) | ((node.rdev >> 12) & 0xfff00));
    const bool pty = devMajor >= 136 && devMajor <= 143;
    // Each pty major covers 256 slaves: major 137, minor 4 is /dev/pts/260. For a major below 136
    // the subtraction wraps round, but the value is read only when pty is true.
    const uint32_t ptyIndex = (devMajor - 136) * 256 + devMinor;
    const long self = system.selfPid();
    for (long pid : system.processIds()) {
        if (pid == self) continue;
        const std::vector<uint64_t> open = system.openDevices(pid);
        // Comparing device numbers instead of paths also finds a process that opened the port
        // through a link or another name.
        if (std::find(open.begin(), open.end(), node.rdev) == open.end()) continue;
        if (pty) {
            // A process that holds the master may have the slave open as well. It is still the far
            // end, so it is left out.
            const std::vector<uint32_t> masters = system.ptyMasters(pid);
            if (std::find(masters.begin(), masters.end(), ptyIndex) != masters.end()) continue;
        }
        pids.push_back(pid);
    }
    return pids;
}

std::vector<HolderProcess> named(const SystemView& system, const std::vector<long>& pids) {
    std::vector<HolderProcess> holders;
    for (long pid : pids) {
        std::string name = system.processName(pid);
        // A process can end between the search and this lookup. It keeps its place in the list,
        // since the pid may still help the user.
        holders.push_back({pid, name.empty() ? "unknown" : std::move(name)});
    }
    return holders;
}

}  // namespace

std::vector<HolderProcess> findPortHolders(const SystemView& system, const std::string& portName) {
    const std::optional<NodeInfo> node = system.node(portName);
    if (!node) return {};
    // A lock holder is what makes claimPortExclusive fail, so it is named alone; the openers are
    // only searched when no lock is found.
    std::vector<long> pids = system.lockHolders(*node);
    if (pids.empty()) pids = openersOf(system, *node);
    return named(system, pids);
}

// Leaves the locks out of it, so it lists the other processes with the port open even when one of
// them holds the lock.
std::vector<HolderProcess> findPortOpeners(const SystemView& system, const std::string& portName) {
    const std::optional<NodeInfo> node = system.node(portName);
    if (!node) return {};
    return named(system, openersOf(system, *node));
}

// Gives, for example, "first (pid 12), second (pid 40)". An empty list gives an empty text, which
// portInUseReason relies on to leave out the colon.
std::string holdersText(const std::vector<HolderProcess>& holders) {
    std::string text;
    for (const HolderProcess& holder : holders) {
        if (!text.empty()) text += ", ";
        text += printableText(holder.name) + " (pid " + std::to_string(holder.pid) + ")";
    }
    return text;
}

Diagnosis diagnosePort(const SystemView& system, const std::string& portName, OpenFailure failure) {
    Diagnosis diagnosis;
    diagnosis.port = portName;
    diagnosis.failure = portName.empty() ? OpenFailure::NoPort : failure;
    const std::optional<NodeInfo> node = system.node(portName);
    // Overrides the failure passed in, as the port may have gone since the attempt to open it. It
    // also makes *node valid below: without a node the PermissionDenied case cannot be reached.
    if (!node) diagnosis.failure = OpenFailure::NoPort;
    // The findings' texts and commands are printed: the path in them as printableText has it.
    const std::string shownPort = printableText(portName);
    switch (diagnosis.failure) {
        case OpenFailure::NoPort:
            diagnosis.findings = noPortFindings(system, shownPort);
            break;
        case OpenFailure::PermissionDenied:
            diagnosis.findings = {permissionFinding(system, shownPort, *node)};
            break;
        case OpenFailure::Busy:
            // The searches take portName as it is, because the escaped shownPort might name no
            // existing file.
            diagnosis.holders = findPortHolders(system, portName);
            diagnosis.findings = busyFindings(shownPort, diagnosis.holders,
                                              uucpLockHolders(system, portName, false));
            break;
        case OpenFailure::Other:
            // Nothing is known about the cause, so findings stays empty and diagnosisText returns
            // an empty text.
            break;
    }
    return diagnosis;
}

// The caller's show turns a UserText into the final wording. A fix goes on the line under its
// problem, and a blank line separates one finding from the next.
std::string diagnosisText(const Diagnosis& diagnosis,
                          const std::function<std::string(const UserText&)>& show) {
    std::string text;
    for (const Finding& finding : diagnosis.findings) {
        if (!text.empty()) text += "\n\n";
        text += show(finding.problem);
        if (!finding.fix.format.empty()) text += "\n" + show(finding.fix);
    }
    return text;
}

OpenAttempt tryOpenPort(const std::string& portName) {
    OpenAttempt attempt;
    try {
        // The object lives only to the end of the try block, so the connection is gone again
        // before the result is returned.
        Connection connection(SerialPort::byName(portName));
        attempt.opened = true;
    } catch (const PortOpenError& error) {
        // Only PortOpenError carries the kind of failure, so it is caught ahead of the general
        // handler, which leaves attempt.failure at its initial value.
        attempt.failure = error.failure;
        attempt.error = error.what();
    } catch (const std::exception& error) {
        attempt.error = error.what();
    }
    return attempt;
}

// These keys name the kind of failure, not a finding: "permission" covers the findings "mode",
// "refused", "group-not-active" and "not-in-group".
const char* failureKey(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::NoPort:
            return "no-port";
        case OpenFailure::PermissionDenied:
            return "permission";
        case OpenFailure::Busy:
            return "busy";
        case OpenFailure::Other:
            break;
    }
    // Placed after the switch so that a value outside the enumeration also gets a key.
    return "other";
}

}  // namespace DeviceComm
