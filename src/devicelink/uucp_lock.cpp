/*
 * Finds out through lock files whether another process claims a serial port, and claims it for
 * this process in the same way. A port name becomes one or two candidate paths, each file's
 * content is parsed into a process id, and the SystemView says whether that process is alive.
 * UucpLock::take() builds on this search: it clears stale files, refuses the port when a live
 * holder remains, and otherwise creates its own file. The UucpLock object then owns that file and
 * removes it on release.
 */
#include "devicelink/uucp_lock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "devicelink/outside_text.h"
#include "devicelink/port_open_error.h"

namespace DeviceComm {

namespace {

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct LockFile {
    bool exists = false;
    std::string content;
    bool fresh = false;
};

LockFile readLockFile(const std::string& path) {
    LockFile file;
#if !defined(_WIN32)
    struct stat st;
    // lstat sees a dangling symbolic link as an existing file, which agrees with the exclusive
    // create in take(): that fails on such a link too.
    if (::lstat(path.c_str(), &st) != 0) return file;
    file.exists = true;
    // A modification time in the future gives a negative age and so also counts as fresh.
    file.fresh = std::time(nullptr) - st.st_mtime < kFreshLockSeconds;
    std::ifstream in(path, std::ios::binary);
    file.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#else
    (void)path;
#endif
    return file;
}

// What one lock file says: nothing when it is not there or may be removed (the caller removes
// it when asked), else its holder.
std::optional<LockFileHolder> liveHolder(const SystemView& system, const std::string& path,
                                         bool removeStale) {
    const LockFile file = readLockFile(path);
    if (!file.exists) return std::nullopt;
    const std::optional<long> pid = lockFilePid(file.content);
    bool stale = false;
    if (!pid) {
        // Without a pid only the age can decide: a fresh file may belong to a program that has
        // created it but not yet written its id.
        stale = !file.fresh;
    } else {
        // Our own pid: left by a connection of this process; ours to take over.
        stale = *pid == system.selfPid() || !system.processAlive(*pid);
    }
    if (stale) {
        if (removeStale) std::remove(path.c_str());
        return std::nullopt;
    }
    LockFileHolder holder;
    holder.file = path;
    holder.pid = pid.value_or(0);
    if (pid) holder.name = system.processName(*pid);
    return holder;
}

}  // namespace

std::optional<long> lockFilePid(const std::string& content) {
    // HDB: "      4242\n"; some programs leave out the padding or the new line.
    size_t at = 0;
    while (at < content.size() && content[at] == ' ') ++at;
    size_t end = at;
    while (end < content.size() && content[end] >= '0' && content[end] <= '9') ++end;
    size_t rest = end;
    while (rest < content.size() && (content[rest] == '\n' || content[rest] == ' ')) ++rest;
    // Text is tried before binary, so the four bytes "4242" mean process 4242. At most ten digits
    // keep strtoll far from overflow, and the range check below then rejects a value such as
    // 9999999999.
    if (end > at && end - at <= 10 && rest == content.size()) {
        const long long pid = std::strtoll(content.substr(at, end - at).c_str(), nullptr, 10);
        if (pid > 0 && pid <= INT32_MAX) return static_cast<long>(pid);
        // Returning here keeps digits that are out of range, such as "0000", from being read again
        // as a binary number.
        return std::nullopt;
    }
    // Four bytes of text ("mini") read as a number are far beyond any process id.
    constexpr int32_t kMaxPid = 4194304;  // Linux's limit
    if (content.size() == sizeof(int32_t)) {
        int32_t pid = 0;
        // Copied rather than cast, since the string's buffer need not be aligned for an int32_t.
        // On a little-endian machine the bytes 92 10 00 00 give 4242.
        std::memcpy(&pid, content.data(), sizeof pid);
        if (pid > 0 && pid <= kMaxPid) return pid;
    }
    return std::nullopt;
}

std::vector<std::string> uucpLockFiles(const std::string& lockDir, const std::string& portName) {
    std::vector<std::string> files;
    if (lockDir.empty() || portName.empty()) return files;
    files.push_back(lockDir + "/LCK.." + baseName(portName));
#if !defined(_WIN32)
    // For a link to /dev/ttyACM0 this adds LCK..ttyACM0 after the link's own name; for
    // /dev/ttyACM0 itself both names agree and one entry stays. The resolved name must come last,
    // because take() creates files.back(). A path that cannot be resolved keeps just the first
    // entry.
    if (char* resolved = ::realpath(portName.c_str(), nullptr)) {
        const std::string file = lockDir + "/LCK.." + baseName(resolved);
        std::free(resolved);
        if (file != files.front()) files.push_back(file);
    }
#endif
    return files;
}

std::vector<LockFileHolder> uucpLockHolders(const SystemView& system, const std::string& portName,
                                            bool removeStale) {
    std::vector<LockFileHolder> holders;
    for (const std::string& path : uucpLockFiles(system.uucpLockDir(), portName)) {
        if (auto holder = liveHolder(system, path, removeStale)) holders.push_back(*holder);
    }
    return holders;
}

std::string lockHolderReason(const LockFileHolder& holder) {
    const std::string who = holder.pid == 0
                                ? std::string("a program that could not be found")
                                : printableText(holder.name.empty() ? "unknown" : holder.name) +
                                      " (pid " + std::to_string(holder.pid) + ")";
    return "the port is marked as in use by " + who + " with the lock file " +
           printableText(holder.file);
}

// The source is left with an empty path, so its destructor does not delete the file that now
// belongs to this object.
UucpLock::UucpLock(UucpLock&& other) noexcept : file_(std::exchange(other.file_, {})) {}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
    if (this != &other) {
        // The file held so far is removed first; overwriting its path would leave it on disk with
        // no owner.
        release();
        file_ = std::exchange(other.file_, {});
    }
    return *this;
}

void UucpLock::release() {
    if (file_.empty()) return;
    std::remove(file_.c_str());
    file_.clear();
}

UucpLock UucpLock::take(const SystemView& system, const std::string& portName) {
    const std::vector<std::string> files = uucpLockFiles(system.uucpLockDir(), portName);
    if (files.empty()) return UucpLock();
    // Another program may create the file between our look and our create: then look again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Stale files have to go before the create below, which fails on any file already there.
        const std::vector<LockFileHolder> holders = uucpLockHolders(system, portName, true);
        if (!holders.empty()) {
            throw PortOpenError(OpenFailure::Busy,
                                "Error opening serial port: " + lockHolderReason(holders.front()));
        }
#if defined(_WIN32)
        return UucpLock();
#else
        // The node's own name, the one most programs open.
        const std::string& path = files.back();
        // O_EXCL makes looking and creating one step, so two programs cannot both succeed in
        // creating the file.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return UucpLock();  // no folder, or not ours to write to: the flock protects
        }
        char content[16];
        // Pid 4242 becomes six spaces, "4242" and a new line: 11 bytes, within the 16 of the
        // buffer.
        const int length = std::snprintf(content, sizeof content, "%10ld\n", system.selfPid());
        const bool written = ::write(fd, content, static_cast<size_t>(length)) == length;
        ::close(fd);
        // A partly written file left behind could make other programs take the port as in use, so
        // it is removed and the connection goes on without one.
        if (!written) {
            std::remove(path.c_str());
            return UucpLock();
        }
        return UucpLock(path);
#endif
    }
    throw PortOpenError(OpenFailure::Busy,
                        "Error opening serial port: the port's lock file keeps changing hands");
}

}  // namespace DeviceComm
