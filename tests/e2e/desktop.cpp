/*
 * Starts outside programs with posix_spawn and bounds how long they may run. Short-lived tools go
 * through runTool, which collects both output streams through pipes under a single deadline;
 * runToolChecked turns an overrun or a non-zero exit into an exception, and the keyboard, mouse,
 * focus and screenshot helpers are command lines passed to it. ChildProcess instead keeps a
 * long-running program whose output goes to a log file. Its pid_ is non-negative exactly while the
 * child is still to be reaped, and running(), stop() and the destructor rely on that.
 */
#include "desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a single xdotool action may take on a loaded machine before we call it stuck.
constexpr milliseconds kActionLimit{10000};

std::string describe(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text;
}

// The pointers borrow from `items`, which must outlive the result and stay unchanged. The closing
// null is what marks the end of an argument or environment list for posix_spawn.
std::vector<char*> cArray(const std::vector<std::string>& items) {
    std::vector<char*> out;
    for (const std::string& item : items) out.push_back(const_cast<char*>(item.c_str()));
    out.push_back(nullptr);
    return out;
}

class Pipe {
public:
    Pipe() {
        // Close-on-exec keeps these descriptors out of the tool; the copies that dup2 makes as its
        // standard output and error lack the flag and so survive.
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }

private:
    void closeEnd(int i) {
        if (fds_[i] >= 0) ::close(fds_[i]);
        // The -1 makes a second close a no-op, so the destructor can follow an earlier
        // closeWrite().
        fds_[i] = -1;
    }
    int fds_[2] = {-1, -1};
};

// SIGKILL, then reap: a tool that ran over its limit must not linger as a zombie.
void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

ToolResult runTool(const std::vector<std::string>& argv, milliseconds limit) {
    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write(), STDERR_FILENO);
    pid_t pid = -1;
    auto args = cArray(argv);
    // The spawn calls return the error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(spawned));
    }
    // While the parent holds a write end, read() never reports end of file, and the loop below
    // would run to the deadline even for a tool that ended at once.
    out.closeWrite();
    err.closeWrite();

    ToolResult result;
    // One deadline covers both reading the output and waiting for the exit.
    const auto deadline = Clock::now() + limit;
    pollfd fds[2] = {{out.read(), POLLIN, 0}, {err.read(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // Rounded down to whole milliseconds: with 0.6 ms left the count is 0, which already
        // counts as an overrun.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP,
            // and read() must then return 0 to end that stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll() skips negative descriptors; the Pipe still owns the real one and closes
                // it.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (result.timedOut) {
        killAndReap(pid);
        return result;
    }
    // Both outputs closed: the tool has (nearly) ended; give it the rest of the limit to exit.
    int status = 0;
    // waitpid has no time limit of its own, so it is polled without blocking until the shared
    // deadline.
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            killAndReap(pid);
            return result;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string runToolChecked(const std::vector<std::string>& argv, milliseconds limit) {
    const ToolResult result = runTool(argv, limit);
    if (result.timedOut) {
        throw std::runtime_error(describe(argv) + ": no answer within " +
                                 std::to_string(limit.count()) + " ms");
    }
    if (result.exitCode != 0) {
        throw std::runtime_error(describe(argv) + ": exit " + std::to_string(result.exitCode) +
                                 ": " + result.err);
    }
    return result.out;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& logPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Duplicated after the log is opened, so both streams share one file offset and do not
    // overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that stop() also reaches anything the program starts.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's own pid, which is why stop() can signal
    // -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    auto args = cArray(argv);
    auto envp = cArray(env);
    const int spawned =
        ::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
}

ChildProcess::~ChildProcess() { stop(); }

// Takes a status that waitpid has already collected. From then on the system may reuse the number,
// so pid_ is cleared to keep later calls from signalling a stranger.
void ChildProcess::reap(int status) {
    ended_ = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                               : "signal " + std::to_string(WTERMSIG(status));
    pid_ = -1;
}

// Not a mere query: it reaps a child that has ended, after which pid() is -1 and endedHow() is
// filled.
bool ChildProcess::running() {
    if (pid_ < 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reap(status);
    return pid_ >= 0;
}

void ChildProcess::stop(milliseconds grace) {
    if (!running()) return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline) {
        if (!running()) return;
        std::this_thread::sleep_for(milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block. A program that exited just before the
    // signal still reports its own status.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reap(status);
}

std::vector<unsigned long> findWindows(const std::string& titleRegex) {
    // xdotool search ends with status 1 when nothing matches: that is an answer, not a failure.
    const ToolResult result =
        runTool({"xdotool", "search", "--onlyvisible", "--name", titleRegex}, kActionLimit);
    if (result.timedOut) throw std::runtime_error("xdotool search: no answer");
    std::vector<unsigned long> windows;
    // Ids come as decimal numbers, one per line; empty output gives an empty list.
    std::istringstream lines(result.out);
    unsigned long id = 0;
    while (lines >> id) windows.push_back(id);
    return windows;
}

void focusWindow(unsigned long window) {
    runToolChecked({"xdotool", "windowfocus", "--sync", std::to_string(window)}, kActionLimit);
}

void pressKey(const std::string& chord) {
    runToolChecked({"xdotool", "key", "--clearmodifiers", chord}, kActionLimit);
}

void typeText(const std::string& text) {
    // The "--" lets a text such as "-12" be typed instead of read as an option. At 30 ms a key,
    // about 330 characters use up the 10 s limit.
    runToolChecked({"xdotool", "type", "--delay", "30", "--", text}, kActionLimit);
}

// Move and click share one xdotool run, in that order, so the click lands at the new position.
void clickAt(int x, int y) {
    runToolChecked(
        {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"},
        kActionLimit);
}

void saveScreenshot(const std::string& path) {
    runToolChecked({"import", "-window", "root", path}, std::chrono::seconds(30));
}

}  // namespace e2e
