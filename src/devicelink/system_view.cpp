/*
 * Answers questions about nodes, groups, processes, locks, USB devices and brltty by reading the
 * Linux file system and a few system calls. Each query reads afresh and keeps nothing for the
 * next, so two answers may describe slightly different moments. What cannot be read is left out or
 * comes back empty instead of raising an error, so an empty answer can also mean missing
 * permission. The directories and files come from paths_, not from constants in the queries. On
 * other systems the same queries give empty, zero or false.
 */
#include "devicelink/system_view.h"

#if defined(__linux__)
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#endif

namespace DeviceComm {

#if defined(__linux__)

namespace {

// Empty when the file is missing or unreadable; usbDevices relies on this to skip devices without
// a product string.
std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The names in a directory, without "." and ".."; empty when it cannot be read.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

// Follows links, unlike isOwnDirectory, because sysfs lists USB devices as links to their real
// directories.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A real directory, not a link: sysfs links point up the tree as well as down.
bool isOwnDirectory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The serial ports of one USB interface: "ttyUSB0" directly under it (USB serial converters) or
// "tty/ttyACM0" (CDC ACM, as the Varnel).
void collectTtys(const std::string& interfaceDir, std::vector<std::string>& ttys) {
    for (const std::string& name : entries(interfaceDir)) {
        // "tty" also passes the prefix test below, so it is handled first; otherwise the directory
        // itself would be listed as a port instead of its contents.
        if (name == "tty" && isOwnDirectory(interfaceDir + "/tty")) {
            for (const std::string& tty : entries(interfaceDir + "/tty")) ttys.push_back(tty);
        } else if (name.rfind("tty", 0) == 0 && isOwnDirectory(interfaceDir + "/" + name)) {
            ttys.push_back(name);
        }
    }
}

}  // namespace

// Links are followed, so a link to a port is described as the port's node. device and inode
// identify the node as a file, which is what lockHolders compares; rdev identifies the device
// behind it, the same kind of number openDevices returns.
std::optional<NodeInfo> HostSystemView::node(const std::string& path) const {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    NodeInfo info;
    info.isCharDevice = S_ISCHR(st.st_mode);
    // Drops the file type and keeps the permission, set-id and sticky bits: 020660 becomes 0660.
    info.mode = st.st_mode & 07777;
    info.uid = st.st_uid;
    info.gid = st.st_gid;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.rdev = st.st_rdev;
    return info;
}

std::vector<GroupEntry> HostSystemView::groups() const {
    // "name:password:gid:member,member"
    std::vector<GroupEntry> found;
    std::ifstream file(paths_.groupFile);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string name, password, gid, members;
        if (!std::getline(fields, name, ':') || !std::getline(fields, password, ':') ||
            !std::getline(fields, gid, ':')) {
            continue;
        }
        // For "dialout:x:20:ann,bob" this reads "ann,bob". It fails after "tty:x:5:", which leaves
        // members empty, and the group is still kept.
        std::getline(fields, members);
        char* end = nullptr;
        const unsigned long number = std::strtoul(gid.c_str(), &end, 10);
        // An empty gid must be refused by itself: strtoul would leave end at the terminator and
        // the line would pass as group 0.
        if (name.empty() || gid.empty() || *end != '\0') continue;
        GroupEntry entry{name, static_cast<uint32_t>(number), {}};
        std::istringstream list(members);
        std::string member;
        while (std::getline(list, member, ',')) {
            if (!member.empty()) entry.members.push_back(member);
        }
        found.push_back(std::move(entry));
    }
    return found;
}

std::vector<uint32_t> HostSystemView::processGroups() const {
    // The groups this process runs with, which can lag behind groups(): a user added to a group
    // after logging in is listed there but not here. The effective group goes in first because
    // getgroups need not report it, so it may appear twice.
    std::vector<uint32_t> ids{static_cast<uint32_t>(::getegid())};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> list(static_cast<size_t>(count));
        // A failure gives -1, and the loop then adds nothing.
        const int got = ::getgroups(count, list.data());
        for (int i = 0; i < got; ++i) ids.push_back(static_cast<uint32_t>(list[i]));
    }
    return ids;
}

uint32_t HostSystemView::userId() const { return static_cast<uint32_t>(::geteuid()); }

std::string HostSystemView::userName() const {
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_name == nullptr) {
        return "";
    }
    // pw_name points into buffer, so the name has to be copied into the returned string before
    // buffer goes.
    return found->pw_name;
}

long HostSystemView::selfPid() const { return static_cast<long>(::getpid()); }

std::vector<long> HostSystemView::processIds() const {
    std::vector<long> pids;
    for (const std::string& name : entries(paths_.proc)) {
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        // Keeps only names that are numbers throughout: "1234" passes, while "self" parses as 0
        // and is dropped.
        if (pid > 0 && *end == '\0') pids.push_back(pid);
    }
    return pids;
}

// Holds one entry per descriptor, so a device opened twice appears twice. Another user's fd
// directory normally cannot be read without privileges, and the result is then empty even if that
// process has the port open.
std::vector<uint64_t> HostSystemView::openDevices(long pid) const {
    std::vector<uint64_t> devices;
    const std::string fdDir = paths_.proc + "/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : entries(fdDir)) {
        struct stat st;
        // stat follows the descriptor's link to the open file, so st_rdev is the device itself,
        // whatever path it was opened by.
        if (::stat((fdDir + "/" + fd).c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            devices.push_back(st.st_rdev);
        }
    }
    return devices;
}

std::vector<long> HostSystemView::lockHolders(const NodeInfo& node) const {
    // "1: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF", major and minor in
    // hexadecimal. Waiters ("1: -> FLOCK ...") hold nothing and are left out.
    std::vector<long> pids;
    std::ifstream locks(paths_.proc + "/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, advisory, mode, file;
        long pid = 0;
        if (!(fields >> id >> kind) || kind != "FLOCK") continue;
        if (!(fields >> advisory >> mode >> pid >> file) || pid <= 0) continue;
        unsigned fileMajor = 0, fileMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &fileMajor, &fileMinor, &inode) != 3) continue;
        // The line names the file system holding the node, not the serial device, so the node's
        // device is compared and not its rdev. For example, "fd:01:734" means major 253, minor 1,
        // inode 734.
        const dev_t device = static_cast<dev_t>(node.device);
        if (fileMajor == major(device) && fileMinor == minor(device) && inode == node.inode) {
            pids.push_back(pid);
        }
    }
    return pids;
}

std::string HostSystemView::processName(long pid) const {
    // A process may put a new line in its name: only the one the kernel ends the file with goes.
    std::ifstream file(paths_.proc + "/" + std::to_string(pid) + "/comm", std::ios::binary);
    // Reads the whole file, not one line: "a\nb\n" gives "a\nb". The name is empty when the
    // process has gone, and the kernel shortens a program's name here to 15 characters.
    std::string name((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::vector<uint32_t> HostSystemView::ptyMasters(long pid) const {
    // Every master is the same node (/dev/ptmx or /dev/pts/ptmx); which pty it is stands in the
    // descriptor's fdinfo.
    std::vector<uint32_t> indexes;
    const std::string processDir = paths_.proc + "/" + std::to_string(pid);
    for (const std::string& fd : entries(processDir + "/fd")) {
        struct stat st;
        if (::stat((processDir + "/fd/" + fd).c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
            major(st.st_rdev) != 5 || minor(st.st_rdev) != 2) {
            continue;
        }
        std::ifstream info(processDir + "/fdinfo/" + fd);
        std::string line;
        while (std::getline(info, line)) {
            unsigned index = 0;
            // The blank in the format also matches the tab the kernel writes, so "tty-index:", a
            // tab and "3" give 3, the master of /dev/pts/3.
            if (std::sscanf(line.c_str(), "tty-index: %u", &index) == 1) indexes.push_back(index);
        }
    }
    return indexes;
}

std::string HostSystemView::uucpLockDir() const { return paths_.lockDir; }

// Signal 0 delivers nothing and only checks that the process exists. Zero and negative numbers are
// refused first because kill would take them as process groups. errno is read only after kill has
// failed.
bool HostSystemView::processAlive(long pid) const {
    // EPERM: it exists, but belongs to someone else.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

std::vector<UsbDevice> HostSystemView::usbDevices() const {
    std::vector<UsbDevice> devices;
    for (const std::string& name : entries(paths_.usbDevices)) {
        // Interfaces ("1-1:1.0") are listed beside the devices; they have no product string.
        const std::string dir = paths_.usbDevices + "/" + name;
        if (name.find(':') != std::string::npos || !isDirectory(dir)) continue;
        UsbDevice device{dir, firstLine(dir + "/product"), {}};
        if (device.product.empty()) continue;
        for (const std::string& sub : entries(dir)) {
            // Only interface directories are entered. A device behind a hub, such as "1-1.2" under
            // "1-1", has no colon and is passed over, so its ports are listed under its own entry
            // and not under the hub's.
            if (sub.find(':') != std::string::npos && isOwnDirectory(dir + "/" + sub)) {
                collectTtys(dir + "/" + sub, device.ttys);
            }
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

// Has three outcomes: nothing when no program directory holds an executable brltty, an info
// without a rule when it is installed but no rule file is found, and an info naming the first
// matching rule file. udevRuleDirs are searched in their given order.
std::optional<BrlttyInfo> HostSystemView::brltty() const {
    bool installed = false;
    for (const std::string& dir : paths_.programDirs) {
        if (::access((dir + "/brltty").c_str(), X_OK) == 0) installed = true;
    }
    if (!installed) return std::nullopt;
    BrlttyInfo info;
    for (const std::string& dir : paths_.udevRuleDirs) {
        for (const std::string& name : entries(dir)) {
            const std::string suffix = ".rules";
            // "90-brltty.rules" matches and "90-brltty.rules.bak" does not. The length test comes
            // before compare so that the subtraction cannot wrap around.
            if (name.find("brltty") != std::string::npos && name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                info.udevRule = name;
                return info;
            }
        }
    }
    return info;
}

#else  // Only Linux is read; elsewhere the doctor sees an empty system.

std::optional<NodeInfo> HostSystemView::node(const std::string&) const { return std::nullopt; }
std::vector<GroupEntry> HostSystemView::groups() const { return {}; }
std::vector<uint32_t> HostSystemView::processGroups() const { return {}; }
// Zero stands for no answer here, not for root.
uint32_t HostSystemView::userId() const { return 0; }
std::string HostSystemView::userName() const { return ""; }
long HostSystemView::selfPid() const { return 0; }
std::vector<long> HostSystemView::processIds() const { return {}; }
std::vector<uint64_t> HostSystemView::openDevices(long) const { return {}; }
std::vector<long> HostSystemView::lockHolders(const NodeInfo&) const { return {}; }
std::string HostSystemView::processName(long) const { return ""; }
std::vector<uint32_t> HostSystemView::ptyMasters(long) const { return {}; }
bool HostSystemView::processAlive(long) const { return false; }
std::string HostSystemView::uucpLockDir() const { return ""; }
std::vector<UsbDevice> HostSystemView::usbDevices() const { return {}; }
std::optional<BrlttyInfo> HostSystemView::brltty() const { return std::nullopt; }

#endif

}  // namespace DeviceComm
