#pragma once
// Settings files on disk. A file is read whole within a size limit, so that no input, however
// long, is held in memory; a file is written so that its target is replaced whole or not at all,
// and only when it is a regular file (or a symbolic link to one) the user may write: never a
// device, a FIFO, a socket or a directory. "-" is standard input or output.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

// What went wrong, with the file's name (escaped for printing) and the system's reason where
// there is one. `refused`: a check refused the file and nothing was read or written; otherwise
// the system failed.
class SettingsFileIoError : public std::runtime_error {
public:
    SettingsFileIoError(const std::string& what, bool refused_)
        : std::runtime_error(what), refused(refused_) {}
    const bool refused;
};

// The most a settings file may hold; one is a few hundred bytes.
inline constexpr size_t kMaxSettingsFileBytes = 1024 * 1024;

// The text of `path` ("-": standard input). Reads at most one byte more than the limit; a longer
// input is refused with its size where the system tells it.
std::string readSettingsInput(const std::string& path);

struct SettingsWriteOptions {
    // Replace a target whose mode gives the user no write permission (its mode is kept).
    bool force = false;
    // Writes to the file being written, as ::write does; the system's write unless a test puts a
    // failing one in its place.
    std::function<ssize_t(int, const void*, size_t)> write;
};

// The refusals writeSettingsOutput would give `path` now (SettingsFileIoError, `refused`), so
// that a command can give them before it does anything else; the write checks again.
void checkSettingsOutput(const std::string& path, bool force);

// Writes `text` to `path` ("-": standard output). A file is written under a new name of its own
// beside the target, flushed to disk and renamed over it; on any failure that file is removed
// and the target is as it was. An existing target keeps its mode (and, where the system lets,
// its owner); a new one gets the umask's. A symbolic link stays: the file it leads to is replaced.
void writeSettingsOutput(const std::string& path, const std::string& text,
                         const SettingsWriteOptions& options = {});
