#pragma once
// UUCP lock files: the old convention by which terminal programs (minicom, picocom, screen's
// kin) mark a serial port as theirs, a file LCK..ttyACM0 in the lock folder (/run/lock) holding
// the owner's process id. Such programs rarely take an flock, so our claim (port_claim.h) does
// not see them; their lock file does. A connection honours the file of a live process, removes
// the file of a dead one, and writes its own while it holds the port, so that those programs
// leave the Varnel alone as well.
//
// Content is read in both formats in use: HDB (the pid as ten ASCII characters, right-aligned,
// then a new line; what we write) and the older 4-byte binary integer (in this machine's byte
// order, no larger than the largest process id). A file whose content is neither is taken as
// being written at this moment while it is fresh (kFreshLockSeconds), and so as held by an
// unknown program; an older one is left over, and removed like a dead process's.
//
// On Debian the lock folder is open to everyone (mode 1777); elsewhere only root and the group
// uucp or lock may write to it. A folder this user cannot write to is no reason to refuse the
// port: the connection then goes on without a lock file of its own, and the flock still keeps
// out other copies of this program.

#include <optional>
#include <string>
#include <vector>

#include "devicelink/system_view.h"

namespace DeviceComm {

inline constexpr long kFreshLockSeconds = 10;

// A program that marked the port with a lock file.
struct LockFileHolder {
    std::string file;  // the lock file's path
    long pid = 0;      // 0: the content names no process
    std::string name;  // the process's name; empty when unknown
};

// The process id a lock file's content names, in HDB or binary format; nothing when it names
// none (empty, garbage, zero or negative).
std::optional<long> lockFilePid(const std::string& content);

// The lock files that stand for the port in `lockDir`: LCK..NAME for the port's own file name
// and, when the name is a link (/dev/serial/by-id/...), for the node it leads to.
std::vector<std::string> uucpLockFiles(const std::string& lockDir, const std::string& portName);

// The lock files of the port held by live processes other than this one. With `removeStale`,
// the files of dead processes (and old ones that name none) are removed on the way.
std::vector<LockFileHolder> uucpLockHolders(const SystemView& system, const std::string& portName,
                                            bool removeStale);

// "the port is marked as in use by NAME (pid N) with the lock file FILE", for a refused open;
// names from outside are escaped.
std::string lockHolderReason(const LockFileHolder& holder);

// This process's lock file of a port, removed when released or destroyed.
class UucpLock {
public:
    UucpLock() = default;
    ~UucpLock() { release(); }
    UucpLock(UucpLock&& other) noexcept;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Removes the port's stale lock files and writes this process's, created exclusively. Throws
    // PortOpenError (Busy) naming the holder when a live process holds one. Without a lock folder,
    // or one this user cannot write to, nothing is taken (file() empty) and no error is raised.
    static UucpLock take(const SystemView& system, const std::string& portName);

    // The path of the lock file held; empty when none.
    const std::string& file() const { return file_; }
    void release();

private:
    explicit UucpLock(std::string file) : file_(std::move(file)) {}
    std::string file_;
};

}  // namespace DeviceComm
