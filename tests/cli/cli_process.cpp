/*
 * Runs the command-line program as a child process and collects what it writes, through pipes or a
 * pseudo-terminal. The constructor spawns the child and keeps the reading ends; the waiting calls
 * and finish() then drain both streams through readUntil() into one shared record, so text read
 * during a wait is still in the final result. finish() moves that record out and reaps the child,
 * so it belongs at the end of an object's use. The free functions work on finished results: they
 * separate link diagnostics from user messages, drop explained retries from a request log and
 * split text into lines.
 */
#include "cli/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// The environment of the program: ours, with the modem-line shim preloaded (a sanitizer runtime
// insists on coming first among the libraries; the shim is harmless there).
std::vector<std::string> programEnvironment() {
    std::vector<std::string> env;
    std::string preload = CLI_PRELOAD, asanOptions = "verify_asan_link_order=0";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        // rfind with position 0 tests for a prefix, and 11 is the length of "LD_PRELOAD=". An
        // inherited value of /a.so ends up behind the shim, joined by a colon.
        if (item.rfind("LD_PRELOAD=", 0) == 0) {
            preload += ":" + item.substr(11);
        } else if (item.rfind("ASAN_OPTIONS=", 0) == 0) {
            // Sanitizer options are read from left to right and a later one wins, so the link
            // order setting goes last.
            asanOptions = item.substr(13) + ":" + asanOptions;
        } else if (item.rfind("LC_ALL=", 0) != 0) {
            // The three variables handled here are left out of the copy because each is added once
            // below. With two entries of the same name, it would be unclear which one the program
            // sees.
            env.push_back(item);
        }
    }
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("ASAN_OPTIONS=" + asanOptions);
    env.push_back("LC_ALL=C.UTF-8");
    return env;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, bool terminal,
                       const std::vector<int>& ignored, bool errorOnTerminal,
                       const std::string& input, unsigned short columns, bool controllingTerminal) {
    int out[2], err[2];
    if (terminal) {
        // out[0] the master we read, out[1] the slave the program writes to.
        winsize size{};
        // Zero columns gives a terminal of size 0 by 0, one that reports no size; 80 gives 24 rows
        // by 80 columns.
        size.ws_row = columns == 0 ? 0 : 24;
        size.ws_col = columns;
        if (::openpty(&out[0], &out[1], nullptr, nullptr, &size) != 0) {
            throw std::runtime_error("openpty failed");
        }
        // Raw mode turns off output processing, so a newline is not turned into "\r\n" and the
        // test reads the bytes as written. The mode belongs to the terminal, so it also holds when
        // the slave is opened again by name. openpty takes no close-on-exec flag, hence the fcntl
        // calls.
        termios mode;
        ::tcgetattr(out[1], &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(out[1], TCSANOW, &mode);
        ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
    } else if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argStrings{CLI_PROGRAM};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argStrings, so that vector must be complete before they are taken and
    // must stay unchanged until the spawn. The same holds for envStrings.
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = programEnvironment();
    std::vector<char*> envp;
    for (std::string& item : envStrings) envp.push_back(item.data());
    envp.push_back(nullptr);

    // The terminal's own name: opened in the new session (which setsid makes before the file
    // actions run), it becomes the session's controlling terminal.
    const std::string slaveName = terminal && controllingTerminal ? ::ptsname(out[0]) : "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // `input` is the path of a file to read from, not the text itself.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    if (slaveName.empty()) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, slaveName.c_str(), O_RDWR, 0);
    }
    // Standard error on the terminal: the pipe stays unused and ends at once.
    if (terminal && errorOnTerminal) {
        // File actions run in the order they were added, so standard output is already the
        // terminal here, whether it was duplicated or opened by name.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    }
    // The test runner may block signals (gtest does not, but be sure): the program starts with
    // none blocked, as from a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The signal mask counts only if its flag is set. A new session is made only when the terminal
    // is to control it.
    posix_spawnattr_setflags(
        &attributes,
        static_cast<short>(POSIX_SPAWN_SETSIGMASK | (slaveName.empty() ? 0 : POSIX_SPAWN_SETSID)));
    // An ignored signal stays ignored across exec: ignored here for the moment of the spawn.
    std::vector<struct sigaction> kept(ignored.size());
    for (size_t i = 0; i < ignored.size(); ++i) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(ignored[i], &ignore, &kept[i]);
    }
    const int spawned =
        ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    // The old handling is put back before the result is checked, so a failed spawn does not leave
    // the test process ignoring these signals.
    for (size_t i = 0; i < ignored.size(); ++i) ::sigaction(ignored[i], &kept[i], nullptr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's writing ends are closed by now. Otherwise the reading ends would never report
    // the end of the stream after the program exits.
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + std::string(CLI_PROGRAM));
    }
}

CliProcess::~CliProcess() {
    // The check matters because kill() takes -1 as every process it may signal. finish() sets pid_
    // to -1 once the child is reaped, so a reused process id is not hit either.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

void CliProcess::sendSignal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
}

// Returns false only when time runs out. True means that done() holds or that both streams have
// ended, so a caller that needs to know which must test its condition again.
template <typename Done>
bool CliProcess::readUntil(std::chrono::steady_clock::time_point deadline, Done done) {
    while ((out_ >= 0 || err_ >= 0) && !done()) {
        // poll() skips a negative descriptor and reports no events for it, so a stream that has
        // ended can keep its place in the array.
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The rest is cut to whole milliseconds, so 0.7 ms counts as time up. This also keeps a
        // negative timeout, which means waiting forever, away from poll().
        if (left.count() <= 0) return false;
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            // Hang-up and error events arrive without being asked for. Any event leads to a read,
            // which yields the remaining bytes or the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run_.out : run_.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A pipe ends with 0, a terminal whose program has gone with EIO.
                ::close(fds[i].fd);
                (i == 0 ? out_ : err_) = -1;
            }
        }
    }
    return true;
}

// Searches everything read so far, so text that arrived during an earlier wait is found at once.
bool CliProcess::waitForError(const std::string& text, std::chrono::milliseconds guard) {
    const auto found = [&] { return run_.err.find(text) != std::string::npos; };
    readUntil(std::chrono::steady_clock::now() + guard, found);
    return found();
}

// Standard error is drained during this wait too, so a full pipe there does not stall the program.
bool CliProcess::waitForOutput(const std::string& text, std::chrono::milliseconds guard) {
    const auto found = [&] { return run_.out.find(text) != std::string::npos; };
    readUntil(std::chrono::steady_clock::now() + guard, found);
    return found();
}

// The caller now owns the descriptor and must close it. Later reads follow standard error alone.
// The result is -1 if the stream had already ended or been closed.
int CliProcess::releaseTerminal() {
    const int master = out_;
    out_ = -1;
    return master;
}

// Further output from the program then fails, which on a pipe means SIGPIPE or EPIPE.
void CliProcess::closeOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

CliRun CliProcess::finish(std::chrono::milliseconds guard) {
    // The condition is never met, so this reads until both streams end or the guard expires.
    const bool ended = readUntil(std::chrono::steady_clock::now() + guard, [] { return false; });
    CliRun run = std::move(run_);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        run.err += "\n[killed by the test's hang guard]";
        return run;
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // Only one of the two applies; the other field keeps its initial value.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

CliRun runCli(const std::vector<std::string>& args, const std::string& input) {
    return CliProcess(args, false, {}, false, input).finish();
}

namespace {

// Each matching line stands for one failed attempt, which is what failedAttempts() counts.
bool isLinkDiagnostic(const std::string& line) {
    return line.find(" Communication failed: ") != std::string::npos;
}

// The heading over the diagnostics that a failed command prints after its message, and the
// link's line for a damaged reply (a failed attempt's own line follows it).
bool isOtherLinkLine(const std::string& line) {
    return line.rfind("Diagnostics of the serial link", 0) == 0 ||
           line.rfind("Incorrect serial message checksum", 0) == 0;
}

// Calls `take` with each line of standard error, line end included.
template <typename Take>
void forEachErrorLine(const CliRun& run, Take take) {
    size_t start = 0;
    while (start < run.err.size()) {
        size_t end = run.err.find('\n', start);
        // The end lies one past the newline. A last line without one is still passed on: "a\nb"
        // gives "a\n" and "b".
        end = end == std::string::npos ? run.err.size() : end + 1;
        take(run.err.substr(start, end - start));
        start = end;
    }
}

}  // namespace

std::string userMessages(const CliRun& run) {
    std::string kept;
    forEachErrorLine(run, [&](const std::string& line) {
        if (!isLinkDiagnostic(line) && !isOtherLinkLine(line)) kept += line;
    });
    return kept;
}

size_t failedAttempts(const CliRun& run) {
    size_t failed = 0;
    forEachErrorLine(run, [&](const std::string& line) { failed += isLinkDiagnostic(line); });
    return failed;
}

std::vector<vsim::Request> withoutRetries(const std::vector<vsim::Request>& log,
                                          const CliRun& run) {
    // Each failed attempt excuses one repeat of the request kept last. With one failure, A A A B
    // becomes A A B: the unexplained repeat stays visible to the test. In A B A nothing is
    // dropped, because the equal requests are not adjacent.
    size_t explained = failedAttempts(run);
    std::vector<vsim::Request> kept;
    for (const vsim::Request& request : log) {
        const bool repeat = !kept.empty() && kept.back().type == request.type &&
                            kept.back().payload == request.payload;
        if (repeat && explained > 0) {
            --explained;
            continue;
        }
        kept.push_back(request);
    }
    return kept;
}

std::string shown(const CliRun& run) {
    return "exit " + std::to_string(run.exitCode) + "\n--- out:\n" + run.out + "--- err:\n" +
           run.err;
}

std::vector<std::string> terminalLines(const std::string& text) {
    std::vector<std::string> shownLines;
    std::string line;
    size_t column = 0;
    const auto endLine = [&] {
        // For a blank line find_last_not_of returns npos, and adding 1 wraps to 0, which gives an
        // empty string.
        shownLines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        line.clear();
        column = 0;
    };
    for (const char c : text) {
        if (c == '\n') {
            endLine();
        } else if (c == '\r') {
            // A carriage return moves back without erasing, so "abcd\rxy" shows as "xycd".
            column = 0;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    // Keeps a last line without a newline; text that ends in one adds no extra line.
    if (!line.empty()) endLine();
    return shownLines;
}

// Empty text gives no lines, and a final newline adds no empty one, but blank lines in between are
// kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}
