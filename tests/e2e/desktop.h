#pragma once
// What the end-to-end tests do on the desktop: run helper tools with a time limit, start the
// program under test as a child process, and act as the user through synthetic X input (xdotool,
// which injects events through the XTest extension, so the program sees real key presses and
// clicks). No call reaches into the program other than through the display.
//
// Every function that runs a tool gives it a time limit and throws std::runtime_error, with the
// tool's own error text, when the tool fails or runs over; nothing here waits without a limit.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

struct ToolResult {
    int exitCode = -1;  // -1: killed by a signal, or run over its limit
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH) with standard input from /dev/null. Throws only when the tool
// cannot be started at all.
ToolResult runTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// As runTool, but a non-zero exit or an overrun is an error (thrown, with what the tool said).
std::string runToolChecked(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// A program started in a process group of its own, output to a log file, stopped (the whole
// group) when the object goes, whatever state it is in.
class ChildProcess {
public:
    // env: the complete environment, "NAME=value" each. Throws std::runtime_error when the
    // program cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& logPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the program has ended (for whatever reason).
    bool running();
    // SIGTERM to the group, then SIGKILL when it has not ended within `grace`.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
    // How the program ended, as text ("exit 0", "signal 11"); empty while it runs.
    const std::string& endedHow() const { return ended_; }

private:
    void reap(int status);

    pid_t pid_ = -1;
    std::string ended_;
};

// X window ids of the visible windows whose title matches the (extended) regular expression.
std::vector<unsigned long> findWindows(const std::string& titleRegex);
// Gives the window the keyboard focus. There is no window manager on the test display, so a
// window that appears does not get the focus by itself: every window is focused before it is
// typed into.
void focusWindow(unsigned long window);
// One key or chord in xdotool's notation: "Tab", "Return", "ctrl+a", "ctrl+shift+t".
void pressKey(const std::string& chord);
void typeText(const std::string& text);
// A left click at screen coordinates.
void clickAt(int x, int y);
// The whole screen as a PNG (ImageMagick's import).
void saveScreenshot(const std::string& path);

}  // namespace e2e
