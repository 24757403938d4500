#pragma once
// Runs varnel-cli as its own process, inside the test's mount namespace (so it sees the virtual
// port) with the modem-line shim preloaded, and collects what it printed and how it ended.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/sim_device.h"

struct CliRun {
    int exitCode = -1;  // -1: ended by a signal (then `signal` says which) or not ended
    int signal = 0;
    std::string out;
    std::string err;
};

// A running varnel-cli with its output collected as it comes.
class CliProcess {
public:
    // `terminal`: standard output is a pseudo-terminal in raw mode (no line-end translation), so
    // the program sees a terminal; else a pipe. `ignored`: signals the program inherits as
    // ignored, as from a background job of a non-interactive shell. `errorOnTerminal` (with
    // `terminal`): standard error goes to the same terminal, as in a user's terminal window; then
    // both arrive in `out`, in the order the terminal shows them. Standard input is read from
    // the file `input`. `columns` (with `terminal`): the terminal's width, 0 for one that does
    // not say.
    // `controllingTerminal` (with `terminal`): the program runs in a session of its own whose
    // controlling terminal is that pseudo-terminal, as in a terminal window or an ssh session:
    // closing its master side (releaseTerminal) hangs it up, and the system sends the program
    // SIGHUP.
    explicit CliProcess(const std::vector<std::string>& args, bool terminal = false,
                        const std::vector<int>& ignored = {}, bool errorOnTerminal = false,
                        const std::string& input = "/dev/null", unsigned short columns = 0,
                        bool controllingTerminal = false);
    // Kills the process if it still runs.
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    void sendSignal(int signal) const;
    pid_t pid() const { return pid_; }
    // Reads its output until standard error holds `text`; false when it ends or the
    // guard passes first. What was read stays for finish().
    bool waitForError(const std::string& text,
                      std::chrono::milliseconds guard = std::chrono::seconds(30));
    // Reads its output until standard output holds `text`, as waitForError.
    bool waitForOutput(const std::string& text,
                       std::chrono::milliseconds guard = std::chrono::seconds(30));
    // Stops reading standard output and closes it, as a reader that has gone (`| head`): the
    // program's next write to it fails.
    void closeOutput();
    // Hands the master side of the terminal (with `terminal`) to the caller, who closes it when
    // the terminal is to hang up, from any thread: standard output is read no more. -1 without
    // a terminal.
    int releaseTerminal();
    // Reads its output until it ends; kills it after `guard` (a hang guard, never reached when all
    // is well) and then reports exitCode -1.
    CliRun finish(std::chrono::milliseconds guard = std::chrono::seconds(60));

private:
    // Reads what comes until `done` holds, both streams end or the deadline passes; false at the
    // deadline.
    template <typename Done>
    bool readUntil(std::chrono::steady_clock::time_point deadline, Done done);

    CliRun run_;
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// Runs it to the end, standard input read from the file `input`.
CliRun runCli(const std::vector<std::string>& args, const std::string& input = "/dev/null");

// Standard error without the serial link's diagnostics (" Communication failed: rx", a damaged
// reply's line) and their heading, which a loaded machine may add to any run: what the program told
// its user.
std::string userMessages(const CliRun& run);

// The attempts the serial link reported as failed in a run (its " Communication failed: "
// lines). The link sends the request again after each, unless it was the request's last. A run
// that went through shows them only with --verbose.
size_t failedAttempts(const CliRun& run);

// The device's request log without the repeats that a run's failed attempts explain: a request
// equal to the one just before it is left out, at most failedAttempts(run) times. A loaded
// machine can let the link's reply time-out pass; a repeat the program did not report stays in.
std::vector<vsim::Request> withoutRetries(const std::vector<vsim::Request>& log, const CliRun& run);

// The whole run, for a failed check's message.
std::string shown(const CliRun& run);

// What a terminal shows of `text`, line by line: a '\r' returns to the start of the line and
// what follows overwrites it; trailing blanks are dropped.
std::vector<std::string> terminalLines(const std::string& text);

// Text split into its lines, without their line ends.
std::vector<std::string> lines(const std::string& text);
