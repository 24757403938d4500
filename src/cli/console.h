#pragma once
// What varnel-cli writes to the terminal besides a command's results: the device link's
// diagnostic lines, and the progress line that flash redraws in place.
//
// Without --verbose the diagnostic lines (retries, damaged replies) are held, the last
// kHeldLines of them, and printed only when the command fails: a command that went through
// leaves standard error empty, as a cron log expects. With --verbose they are printed as they
// come. Either way a diagnostic never lands inside the progress line: the line is cleared first
// and drawn again below the diagnostic.
//
// Threads: diagnostics come on the link's threads (under the link's sink lock, see
// devicelink/diagnostics.h), the progress line on the command's thread. The console's own mutex
// guards both, and it never writes a diagnostic line while holding it.

#include <cstddef>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>

namespace cli {

class Console {
public:
    static constexpr size_t kHeldLines = 200;

    // Writes diagnostics to `err`. Installs itself as the link's diagnostic sink.
    explicit Console(std::ostream& err);
    // Restores the link's default sink.
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void setVerbose(bool verbose);

    // The sink's side: print the line now (verbose) or hold it for finish.
    void diagnostic(const std::string& line);

    // Draws `line` on `out` in place of the progress line drawn before, or as a new one.
    void drawProgress(std::ostream& out, const std::string& line);
    // Ends an open progress line, so that what comes next starts a line of its own.
    void endProgress();

    // After the command, with its exit code: when it failed, the held lines under a heading
    // (saying how many earlier ones were left out). Returns `exitCode`.
    int finish(int exitCode);

private:
    void clearProgress();

    std::ostream& err_;
    std::mutex mutex_;
    bool verbose_ = false;
    std::deque<std::string> held_;
    size_t dropped_ = 0;
    std::ostream* progressOut_ = nullptr;  // set while a progress line is open
    std::string progress_;
    size_t progressWidth_ = 0;  // of what is on the screen, padding included
};

// The program's one console (standard error).
Console& console();

}  // namespace cli
