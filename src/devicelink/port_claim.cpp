#include "devicelink/port_claim.h"

#include <libserialport.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

#if defined(__linux__)
#include <dirent.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#endif

namespace DeviceComm {

namespace {

#if !defined(_WIN32)
int descriptorOf(sp_port* port) {
    int fd = -1;
    if (port == nullptr || sp_get_port_handle(port, &fd) != SP_OK) return -1;
    return fd;
}
#endif

#if defined(__linux__)
std::string processName(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "unknown" : name;
}

// Processes holding an flock on the file `node` (/proc/locks: "1: FLOCK ADVISORY WRITE <pid>
// <major>:<minor>:<inode> 0 EOF", major and minor in hexadecimal). Waiters ("1: -> FLOCK ...")
// hold nothing and are left out.
std::vector<long> flockHolders(const struct stat& node) {
    std::vector<long> pids;
    std::ifstream locks("/proc/locks");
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
        if (fileMajor == major(node.st_dev) && fileMinor == minor(node.st_dev) &&
            inode == node.st_ino) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// Other processes with the device open, found through their descriptors. Processes whose
// descriptors we may not read are passed over.
std::vector<long> openers(const struct stat& node) {
    std::vector<long> pids;
    const long self = static_cast<long>(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        const std::string fdDir = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (fds == nullptr) continue;
        while (const dirent* fd = ::readdir(fds)) {
            struct stat st;
            if (fd->d_name[0] == '.' || ::stat((fdDir + "/" + fd->d_name).c_str(), &st) != 0) {
                continue;
            }
            if (S_ISCHR(st.st_mode) && st.st_rdev == node.st_rdev) {
                pids.push_back(pid);
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return pids;
}
#endif

}  // namespace

bool claimPortExclusive(sp_port* port) {
#if defined(_WIN32)
    (void)port;
    return true;
#else
    const int fd = descriptorOf(port);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only a lock held elsewhere refuses the port; a system that cannot lock this kind of
        // file at all is no reason to keep the user from the device.
        return errno != EWOULDBLOCK;
    }
    // Best effort: the lock above already keeps out every copy of this program.
    ::ioctl(fd, TIOCEXCL);
    return true;
#endif
}

void releasePortClaim(sp_port* port) {
#if defined(_WIN32)
    (void)port;
#else
    const int fd = descriptorOf(port);
    if (fd < 0) return;
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
#endif
}

bool isPortBusyError(int errorCode) {
#if defined(_WIN32)
    (void)errorCode;
    return false;  // Windows reports a held port as access denied, like a forbidden one
#else
    return errorCode == EBUSY;
#endif
}

std::string portHolders(const std::string& portName) {
    std::string text;
#if defined(__linux__)
    struct stat node;
    if (portName.empty() || ::stat(portName.c_str(), &node) != 0) return text;
    std::vector<long> pids = flockHolders(node);
    if (pids.empty() && S_ISCHR(node.st_mode)) pids = openers(node);
    for (long pid : pids) {
        if (!text.empty()) text += ", ";
        text += processName(pid) + " (pid " + std::to_string(pid) + ")";
    }
#else
    (void)portName;
#endif
    return text;
}

std::string portInUseReason(const std::string& portName) {
    std::string text = "the port is in use by another program";
    const std::string holders = portHolders(portName);
    if (!holders.empty()) text += ": " + holders;
    return text;
}

}  // namespace DeviceComm
