#pragma once
// What the port doctor (port_doctor.h) reads of the system: the device node, the groups, the
// processes and their open files, the USB devices. An interface, so that the doctor's reasoning
// can be checked against any system a test makes up; HostSystemView reads the real one (Linux;
// elsewhere it sees nothing).
//
// Every method answers from the system as it is at the call and never throws: what cannot be
// read is reported as absent or empty.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace DeviceComm {

// A file's stat, as far as the doctor needs it.
struct NodeInfo {
    bool isCharDevice = false;
    uint32_t mode = 0;  // the permission bits (st_mode & 07777)
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t device = 0;  // st_dev: the file system holding the node
    uint64_t inode = 0;
    uint64_t rdev = 0;  // st_rdev: the device the node stands for
};

// One line of the group file.
struct GroupEntry {
    std::string name;
    uint32_t gid = 0;
    std::vector<std::string> members;
};

// A USB device: its product string, and the serial ports (tty names) that sit under it.
struct UsbDevice {
    std::string path;  // its directory, to tell devices apart
    std::string product;
    std::vector<std::string> ttys;
};

struct BrlttyInfo {
    // The file name of its udev rule (e.g. "85-brltty.rules"); empty when it has none.
    std::string udevRule;
};

class SystemView {
public:
    virtual ~SystemView() = default;

    // The node at `path` (symbolic links followed), or nothing when there is none.
    virtual std::optional<NodeInfo> node(const std::string& path) const = 0;
    // The group file (/etc/group).
    virtual std::vector<GroupEntry> groups() const = 0;
    // The groups this process has now: its effective group and its supplementary groups.
    virtual std::vector<uint32_t> processGroups() const = 0;
    virtual uint32_t userId() const = 0;
    // This process's user's login name; empty when unknown.
    virtual std::string userName() const = 0;

    virtual long selfPid() const = 0;
    // Every process's id (/proc/*).
    virtual std::vector<long> processIds() const = 0;
    // The devices (st_rdev) of the character devices the process has open (/proc/PID/fd/*);
    // empty for a process whose descriptors may not be read.
    virtual std::vector<uint64_t> openDevices(long pid) const = 0;
    // The processes holding an flock on the file `node` (/proc/locks).
    virtual std::vector<long> lockHolders(const NodeInfo& node) const = 0;
    // The process's name (/proc/PID/comm), whole: it may hold a new line. Empty when unknown.
    virtual std::string processName(long pid) const = 0;
    // The indexes N of the ptys whose master side the process holds (/dev/pts/N is their other
    // side): such a process is the far end of that line, not another user of it.
    virtual std::vector<uint32_t> ptyMasters(long) const { return {}; }
    // Whether a process with this id exists (also one of another user).
    virtual bool processAlive(long pid) const {
        const std::vector<long> pids = processIds();
        return std::find(pids.begin(), pids.end(), pid) != pids.end();
    }
    // The folder of the serial ports' UUCP lock files (uucp_lock.h); empty: none is used.
    virtual std::string uucpLockDir() const { return ""; }

    // The USB devices (/sys/bus/usb/devices) that have a product string.
    virtual std::vector<UsbDevice> usbDevices() const = 0;
    // Whether brltty is installed, and its udev rule.
    virtual std::optional<BrlttyInfo> brltty() const = 0;
};

// Where HostSystemView looks; tests point it at files and trees of their own.
struct SystemPaths {
    std::string groupFile = "/etc/group";
    std::string proc = "/proc";
    std::string usbDevices = "/sys/bus/usb/devices";
    std::vector<std::string> programDirs = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
    // Where packages put their udev rules.
    std::vector<std::string> udevRuleDirs = {"/lib/udev/rules.d", "/usr/lib/udev/rules.d"};
    // The lock folder of the Filesystem Hierarchy Standard; /var/lock links to it.
    std::string lockDir = "/run/lock";
};

// The system this process runs on.
class HostSystemView : public SystemView {
public:
    explicit HostSystemView(SystemPaths paths = SystemPaths()) : paths_(std::move(paths)) {}

    std::optional<NodeInfo> node(const std::string& path) const override;
    std::vector<GroupEntry> groups() const override;
    std::vector<uint32_t> processGroups() const override;
    uint32_t userId() const override;
    std::string userName() const override;
    long selfPid() const override;
    std::vector<long> processIds() const override;
    std::vector<uint64_t> openDevices(long pid) const override;
    std::vector<long> lockHolders(const NodeInfo& node) const override;
    std::string processName(long pid) const override;
    std::vector<uint32_t> ptyMasters(long pid) const override;
    bool processAlive(long pid) const override;
    std::string uucpLockDir() const override;
    std::vector<UsbDevice> usbDevices() const override;
    std::optional<BrlttyInfo> brltty() const override;

private:
    SystemPaths paths_;
};

}  // namespace DeviceComm
