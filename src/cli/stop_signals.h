#pragma once
// The signals that end varnel-cli: SIGHUP (a closed terminal or ssh session), SIGINT (Ctrl+C),
// SIGQUIT (Ctrl+\), SIGTERM, and SIGPIPE sent by another process. None of them may leave the
// device half-done: while a command holds a StopSignalGuard (device work under way that must end
// cleanly) they are passed to it instead of ending the program; otherwise they end the program
// as usual.
//
// holdStopSignals runs first in main, before any thread starts: it resets the ones inherited as
// ignored (a background job of a non-interactive shell ignores SIGINT and SIGQUIT), and blocks
// all of them, so every thread inherits the mask and one watcher thread alone takes them. A
// write to a closed standard output raises SIGPIPE in the writing thread only; blocked, it stays
// there unheard and the write fails with EPIPE, so output stops and the device work goes on.

#include <functional>

namespace cli {

void holdStopSignals();

// From now until the program ends, SIGHUP and a SIGPIPE sent by another process no longer end it
// while no guard holds them: for a command whose exit code must say how its device work ended
// even after its terminal has gone (flash). Deliberate signals (SIGINT, SIGQUIT, SIGTERM) still
// end it as before.
void keepRunningOnHangUp();

// While one exists, each stop signal is handed to `onSignal` on the watcher thread. One at a time.
class StopSignalGuard {
public:
    explicit StopSignalGuard(std::function<void(int)> onSignal);
    ~StopSignalGuard();
    StopSignalGuard(const StopSignalGuard&) = delete;
    StopSignalGuard& operator=(const StopSignalGuard&) = delete;
};

// "SIGHUP", "SIGINT", ...
const char* signalName(int signal);

}  // namespace cli
