/*
 * Reads settings text from a file or standard input, and writes it by replacing the target file as
 * a whole. A write resolves and checks the target, fills a temporary file in the same folder,
 * gives it the old file's owner and mode where it can, flushes and closes it, and then renames it
 * over the target. Until that rename the target keeps its old content, so an earlier failure loses
 * nothing. The path "-" means the standard streams and bypasses the file steps.
 */
#include "settings/settings_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "devicelink/outside_text.h"

namespace {

std::string shownName(const std::string& path) {
    return path == "-" ? "standard input" : printableText(path);
}

// Callers pass a copy of errno taken right after the failed call, because building the message may
// change errno.
[[noreturn]] void fail(const std::string& what, int error) {
    throw SettingsFileIoError(what + ": " + std::strerror(error), false);
}

// The flag is true here and false in fail, which sets a refused input or target apart from a
// failed system call.
[[noreturn]] void refuse(const std::string& what) { throw SettingsFileIoError(what, true); }

// Owns one descriptor and closes it on scope exit, also when an exception passes through. A
// negative value owns nothing, which is how readSettingsInput leaves standard input open. Copies
// are deleted because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes it now, for the error a close can report (a delayed write's).
    int close() {
        const int result = ::close(fd_);
        // Cleared even when the close failed, so that the destructor does not close a number that
        // may by then belong to another file.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Root may write anything: for root a file without any write permission in its mode counts as
// read-only, so that it too is asked for --force.
bool modeLetsWrite(const std::string& path, const struct stat& target) {
    if (::geteuid() == 0) return target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH);
    // AT_EACCESS tests the effective user, as open does. The test is needed because rename asks
    // only for write permission on the folder and would replace a read-only file without
    // complaint.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "a.json" gives ".", "/a.json" gives "/" and "/etc/a.json" gives "/etc".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void writeAll(int fd, const std::string& text, const SettingsWriteOptions& options,
              const std::string& name) {
    std::function<ssize_t(int, const void*, size_t)> write = ::write;
    // A substitute must behave like the system call: return the count written, or a negative value
    // with errno set.
    if (options.write) write = options.write;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno and would keep the loop running forever, so it is reported
        // as EIO.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            fail("Unable to write " + name, error);
        }
        // A write may take only part of the text; the next round continues after it.
        done += static_cast<size_t>(n);
    }
}

// The new file beside the target, under a name no other file has: created, never opened if it
// exists, never through a link.
std::string createBeside(const std::string& target, int& fd) {
    std::random_device random;
    const std::string folder = folderOf(target);
    for (int attempt = 0;; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        // The same folder keeps the later rename within one file system, which rename requires.
        // "/etc/a.json" gives a name like "/etc/.a.json.1f2e3d4c.tmp".
        const std::string name = folder + "/." + baseOf(target) + "." + suffix + ".tmp";
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return name;
        const int error = errno;
        // Only a name already in use is worth another random suffix; other errors end the loop at
        // once. Counting from 0, at most 101 names are tried.
        if (error != EEXIST || attempt == 100) {
            fail("Unable to write " + printableText(target) + " (a new file in " +
                     printableText(folder) + ")",
                 error);
        }
    }
}

// The target to replace: `path`, or the regular file a symbolic link there leads to. Refuses
// anything else before a byte is written.
std::string targetOf(const std::string& path, bool force, struct stat& existing, bool& exists) {
    if (path.empty()) refuse("No file name given; nothing was written");
    const std::string name = printableText(path);
    struct stat link;
    // lstat looks at the link itself, so a dangling link is not mistaken for a free name.
    if (::lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) {
            const int error = errno;
            fail("Unable to write " + name, error);
        }
        exists = false;
        return path;
    }
    std::string target = path;
    if (S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        // Renaming onto the link's own path would replace the link; with the resolved path the
        // link stays and the file behind it is replaced.
        if (::realpath(path.c_str(), resolved) == nullptr) {
            const std::string reason = std::strerror(errno);
            refuse(name + " is a symbolic link that leads to no file (" + reason +
                   "); nothing was written");
        }
        target = resolved;
    }
    // Fills `existing` for the file actually replaced; writeSettingsOutput takes the owner and
    // mode from it.
    if (::stat(target.c_str(), &existing) != 0) {
        const int error = errno;
        fail("Unable to write " + name, error);
    }
    if (!S_ISREG(existing.st_mode)) {
        refuse(name + (target == path ? " is " : " leads to ") + kindOf(existing.st_mode) +
               ", not a regular file; nothing was written");
    }
    if (!force && !modeLetsWrite(target, existing)) {
        refuse(name + " is read-only; nothing was written (--force replaces it)");
    }
    exists = true;
    return target;
}

}  // namespace

std::string readSettingsInput(const std::string& path) {
    const std::string name = shownName(path);
    int fd = STDIN_FILENO;
    if (path != "-") {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            fail("Unable to read " + name, error);
        }
    }
    const Descriptor owned(path == "-" ? -1 : fd);
    // One byte more than the limit tells a file of exactly the allowed size, which passes, from a
    // longer one, without reading the rest.
    std::string text(kMaxSettingsFileBytes + 1, '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, &text[done], text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            fail("Unable to read " + name, error);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (done > kMaxSettingsFileBytes) {
        struct stat status;
        std::string size = "more than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
        // Only a regular file has a size to quote; for a pipe the message stays at "more than".
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            size = std::to_string(status.st_size) + " bytes";
        }
        refuse(name + ": " + size + "; a settings file holds at most " +
               std::to_string(kMaxSettingsFileBytes) + " bytes (1 MiB)");
    }
    text.resize(done);
    return text;
}

void checkSettingsOutput(const std::string& path, bool force) {
    if (path == "-") return;
    struct stat existing {};
    bool exists = false;
    // Called only for its refusals. It creates nothing, so a folder that takes no new file shows
    // up only in writeSettingsOutput, which runs this check again.
    targetOf(path, force, existing, exists);
}

void writeSettingsOutput(const std::string& path, const std::string& text,
                         const SettingsWriteOptions& options) {
    if (path == "-") {
        writeAll(STDOUT_FILENO, text, options, "standard output");
        return;
    }
    const std::string name = printableText(path);
    struct stat existing {};
    bool exists = false;
    const std::string target = targetOf(path, options.force, existing, exists);

    int fd = -1;
    const std::string temporary = createBeside(target, fd);
    Descriptor file(fd);
    bool renamed = false;
    // Removes the temporary file when an exception ends the write early. It holds a reference to
    // `renamed`, so it sees the value set after the rename.
    struct Cleanup {
        const std::string& temporary;
        const bool& renamed;
        ~Cleanup() {
            if (!renamed) ::unlink(temporary.c_str());
        }
    } cleanup{temporary, renamed};

    writeAll(file.get(), text, options, name);
    if (exists) {
        // Root replacing another user's file gives it back to them; anyone else cannot, and
        // then the file is theirs, as any file they write.
        if (::fchown(file.get(), existing.st_uid, existing.st_gid) != 0) {
            (void)::fchown(file.get(), static_cast<uid_t>(-1), existing.st_gid);
        }
        // Set after fchown, which may clear the set-user-ID and set-group-ID bits. The mask drops
        // the file type: 0100640 gives 0640.
        if (::fchmod(file.get(), existing.st_mode & 07777) != 0) {
            const int error = errno;
            fail("Unable to write " + name, error);
        }
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(file.get()) != 0) {
        const int error = errno;
        fail("Unable to write " + name, error);
    }
    // Closed explicitly because a destructor could not report the error, and while the old target
    // can still be kept.
    if (file.close() != 0) {
        const int error = errno;
        fail("Unable to write " + name, error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        fail("Unable to write " + name, error);
    }
    renamed = true;
    // The rename itself reaches the disk only with its folder.
    const Descriptor folder(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The target is already replaced at this point, so this error says "Written" and nothing is
    // rolled back.
    if (folder.get() < 0 || ::fsync(folder.get()) != 0) {
        const int error = errno;
        fail("Written, but unable to flush the folder of " + name + " to disk", error);
    }
}
