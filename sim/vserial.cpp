/*
 * Makes a pseudo-terminal look like a USB serial port. One tmpfs covers /sys/class/tty, a second
 * holds a small sysfs-like tree for each port, a symlink leads from the first to the second, and a
 * bind mount puts the pty slave at /dev/<name>. enterPrivateMountNamespace should be called first,
 * or the mounts would show outside the process. Ports of one process share both tmpfs mounts under
 * one lock: the first port mounts them and the last one to go unmounts them. modemLineShimActive
 * stands apart and tests whether modem-line requests on a pty are answered.
 */
#include "sim/vserial.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

extern "C" int vsim_modem_line_shim_present(void);

namespace vsim {

namespace {

// The tmpfs mounted here hides the machine's real ttys from programs in the namespace, so they
// list just the virtual ports.
constexpr const char* kTtyClassDir = "/sys/class/tty";
// Must not contain "virtual": libserialport skips ports whose sysfs path does.
constexpr const char* kDeviceTreeDir = "/run/varnel-vsim";
constexpr const char* kLockDir = "/run/lock";

// Takes the error number as an argument so that a caller can save errno before a cleanup call
// changes it.
std::string osError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Reads errno itself, so call it straight after the failed call, with no cleanup in between.
[[noreturn]] void fail(const std::string& what) { throw HarnessError(osError(what, errno)); }

// An existing path is accepted, and just the last component is created, so parents must be made
// first.
void makeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("Cannot create " + path);
}

void writeTextFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("Cannot create " + path);
    size_t done = 0;
    // write may take only part of the text, so the loop carries on from what is done and retries
    // after an interrupting signal.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close may overwrite errno, so the cause of the failure is saved first.
            const int error = errno;
            ::close(fd);
            throw HarnessError(osError("Cannot write " + path, error));
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

void mountTmpfs(const std::string& where) {
    if (::mount("vsim", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        fail("Cannot mount a tmpfs on " + where +
             " (the virtual serial port needs root and a private mount namespace)");
    }
}

// Removes a directory tree we built ourselves: only directories, regular files and symlinks.
void removeTree(const std::string& path) {
    struct stat st;
    // lstat does not follow symlinks, so a link is removed itself. Following would be fatal here:
    // each port's "device" link points back up its own tree, and the recursion would go round in
    // circles. A missing path is simply ignored.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // The names are collected first, so the directory is not changed while it is being read.
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string entryName = entry->d_name;
                if (entryName != "." && entryName != "..") names.push_back(entryName);
            }
            ::closedir(dir);
        }
        for (const std::string& entryName : names) removeTree(path + "/" + entryName);
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

std::string hex4(unsigned value) {
    char text[8];
    // Four lowercase hex digits with leading zeros, as sysfs writes USB ids: 0x483 becomes "0483".
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

// The mounts the ports of this process share: set up by the first port, taken down with the last.
struct SharedMounts {
    std::mutex lock;
    std::set<std::string> names;
    // Set only once a port has been built completely. If the first port fails, its rollback
    // removes the mounts and this stays false, so the next attempt mounts them again.
    bool mounted = false;
};

SharedMounts& sharedMounts() {
    static SharedMounts mounts;
    return mounts;
}

void unmountShared() {
    ::umount2(kTtyClassDir, MNT_DETACH);
    ::umount2(kDeviceTreeDir, MNT_DETACH);
}

// Undo steps run in reverse order when construction fails part-way.
class Rollback {
public:
    ~Rollback() {
        // Later steps depend on earlier ones: a port's tree has to be removed before the tmpfs
        // that holds it is unmounted.
        for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
    }
    void add(std::function<void()> step) { steps_.push_back(std::move(step)); }
    void commit() { steps_.clear(); }

private:
    std::vector<std::function<void()>> steps_;
};

// The name becomes a component of paths under /dev, /sys/class/tty and the device tree, so slashes
// and a leading dot are refused, which also rules out "." and "..".
bool validName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    // libserialport classifies ports by these words in their sysfs path.
    for (const char* word : {"virtual", "usb", "bluetooth", "serial8250"}) {
        // The search is case-sensitive: "ttyusb0" is refused, "ttyUSB0" passes.
        if (name.find(word) != std::string::npos) return false;
    }
    return true;
}

}  // namespace

void enterPrivateMountNamespace() {
    // unshare moves just the calling thread; threads and children it starts later inherit the new
    // namespace, so call this before starting any that need the port.
    if (::unshare(CLONE_NEWNS) != 0) {
        throw HarnessError(osError(
            "Cannot enter a private mount namespace (unshare); the virtual serial port needs root",
            errno));
    }
    // A new namespace keeps the propagation settings of the old one. Where the root mount is
    // shared, mounts made here would still reach the rest of the system without this recursive
    // change.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail("Cannot make the mounts of the private namespace private");
    }
    // The programs take UUCP lock files for the ports they open; those of the virtual port (and
    // any a test plants) stay in the namespace instead of the machine's lock folder.
    makeDir(kLockDir);
    // Mode 1777 is that of a shared temporary folder: any user may create lock files, but not
    // delete those of others.
    if (::mount("vsim-lock", kLockDir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        fail(std::string("Cannot mount a tmpfs on ") + kLockDir);
    }
}

VirtualPort::VirtualPort(const std::string& slavePath, const UsbIdentity& identity,
                         const std::string& name)
    : name_(name), devicePath_("/dev/" + name) {
    if (!validName(name)) {
        throw HarnessError("Invalid virtual port name \"" + name +
                           "\": use letters, digits, '_' and '-' only");
    }
    struct stat slave;
    if (::stat(slavePath.c_str(), &slave) != 0 || !S_ISCHR(slave.st_mode)) {
        throw HarnessError("Not a terminal device: " + slavePath);
    }

    SharedMounts& shared = sharedMounts();
    // Held until the constructor ends, so two ports built at once cannot both find the mounts
    // missing or both claim one name.
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.names.count(name) != 0) {
        throw HarnessError("Virtual port " + name + " exists already");
    }
    Rollback rollback;
    // Only the port that makes the mounts registers their removal, so a later port that fails
    // leaves them in place for the others.
    if (!shared.mounted) {
        makeDir(kDeviceTreeDir);
        mountTmpfs(kDeviceTreeDir);
        rollback.add([] { ::umount2(kDeviceTreeDir, MNT_DETACH); });
        mountTmpfs(kTtyClassDir);
        rollback.add([] { ::umount2(kTtyClassDir, MNT_DETACH); });
    }

    // The layout of a USB CDC serial device in sysfs: the tty directory sits two levels below the
    // interface directory (its "device"), whose parent holds the USB device attributes.
    deviceDir_ = std::string(kDeviceTreeDir) + "/" + name;
    // With bus number 1 and the name ttyVSIM0, the tty directory becomes
    // /run/varnel-vsim/ttyVSIM0/usb1/1-1/1-1:1.0/tty/ttyVSIM0.
    const std::string usbDevice = deviceDir_ + "/usb" + std::to_string(identity.busnum) + "/" +
                                  std::to_string(identity.busnum) + "-1";
    const std::string interface = usbDevice + "/" + std::to_string(identity.busnum) + "-1:1.0";
    const std::string ttyDir = interface + "/tty/" + name;
    // Registered before the first directory is made, so a tree that is only half built is removed
    // too.
    rollback.add([this] { removeTree(deviceDir_); });
    for (const std::string& dir :
         {deviceDir_, deviceDir_ + "/usb" + std::to_string(identity.busnum), usbDevice, interface,
          interface + "/tty", ttyDir}) {
        makeDir(dir);
    }
    writeTextFile(usbDevice + "/busnum", std::to_string(identity.busnum) + "\n");
    writeTextFile(usbDevice + "/devnum", std::to_string(identity.devnum) + "\n");
    writeTextFile(usbDevice + "/idVendor", hex4(identity.idVendor) + "\n");
    writeTextFile(usbDevice + "/idProduct", hex4(identity.idProduct) + "\n");
    const std::pair<const char*, const std::string*> strings[] = {
        {"product", &identity.product},
        {"manufacturer", &identity.manufacturer},
        {"serial", &identity.serial}};
    for (const auto& [file, text] : strings) {
        // An empty string leaves its file out altogether instead of creating a blank one.
        if (!text->empty()) writeTextFile(usbDevice + "/" + file, *text + "\n");
    }
    // The target is relative to ttyDir: up past the port name and "tty" to the interface
    // directory.
    if (::symlink("../..", (ttyDir + "/device").c_str()) != 0) fail("Cannot link " + ttyDir);

    const std::string classLink = std::string(kTtyClassDir) + "/" + name;
    if (::symlink(ttyDir.c_str(), classLink.c_str()) != 0) fail("Cannot create " + classLink);
    rollback.add([classLink] { ::unlink(classLink.c_str()); });

    // The placeholder is a plain file so that the bind mount works whatever /dev is; it stays
    // behind, empty, when the port goes.
    const int placeholder = ::open(devicePath_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (placeholder < 0) fail("Cannot create the placeholder " + devicePath_);
    ::close(placeholder);
    // The last step that can fail on the system's side, which is why it has no undo step of its
    // own.
    if (::mount(slavePath.c_str(), devicePath_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        fail("Cannot bind " + slavePath + " to " + devicePath_);
    }

    rollback.commit();
    shared.mounted = true;
    shared.names.insert(name);
}

// Takes the port down from the outside in: first the device node, then its listing, then the tree
// behind it. Detaching works even while a program still has the port open.
VirtualPort::~VirtualPort() {
    SharedMounts& shared = sharedMounts();
    std::lock_guard<std::mutex> guard(shared.lock);
    ::umount2(devicePath_.c_str(), MNT_DETACH);
    ::unlink((std::string(kTtyClassDir) + "/" + name_).c_str());
    removeTree(deviceDir_);
    shared.names.erase(name_);
    if (shared.names.empty() && shared.mounted) {
        unmountShared();
        shared.mounted = false;
    }
}

// Two tests have to pass: the shim function returns 1, and a modem-line query on a fresh pty
// really works. A plain Linux pty has no modem lines and refuses TIOCMGET, so an answer with CTS
// set shows that the call was intercepted.
bool modemLineShimActive() {
    if (vsim_modem_line_shim_present() != 1) return false;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    bool active = false;
    char slaveName[128];
    // The slave can be opened only after grantpt and unlockpt, so a failure of either leaves the
    // result false.
    if (::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
        ::ptsname_r(master, slaveName, sizeof slaveName) == 0) {
        const int slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave >= 0) {
            int bits = 0;
            active = ::ioctl(slave, TIOCMGET, &bits) == 0 && (bits & TIOCM_CTS) != 0;
            ::close(slave);
        }
    }
    ::close(master);
    return active;
}

}  // namespace vsim
