#include "cli/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace cli {
namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kStopSignals) sigaddset(&set, signal);
    return set;
}

// Never destroyed: the watcher may take a signal while the program is exiting.
struct Watch {
    std::mutex lock;
    std::function<void(int)> onSignal;  // the guard's, while one exists
    // A signal the watcher has taken and not yet handed on; 0 when none. Whoever exchanges it
    // for 0 under the lock hands it on.
    std::atomic<int> taken{0};
    std::atomic<bool> keepOnHangUp{false};
};

bool isHangUp(int signal) { return signal == SIGHUP || signal == SIGPIPE; }
Watch& watch() {
    static Watch* const instance = new Watch;
    return *instance;
}

// Ends the program the way the signal does by default, from the watcher thread.
[[noreturn]] void endBy(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    // SIGPIPE's and the others' default is to end; should it not, end as the shell would show.
    std::_Exit(128 + signal);
}

void watchSignals() {
    const sigset_t set = stopSignalSet();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        watch().taken.store(signal);
        std::lock_guard<std::mutex> hold(watch().lock);
        // The guard that ended meanwhile took it already.
        signal = watch().taken.exchange(0);
        if (signal == 0) continue;
        // Under the lock: a guard taken meanwhile waits, so no device work starts after this.
        if (!watch().onSignal) {
            if (watch().keepOnHangUp && isHangUp(signal)) continue;
            endBy(signal);
        }
        watch().onSignal(signal);
    }
}

}  // namespace

void holdStopSignals() {
    for (const int signal : kStopSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            ::signal(signal, SIG_DFL);
        }
    }
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watchSignals).detach();
}

void keepRunningOnHangUp() { watch().keepOnHangUp = true; }

StopSignalGuard::StopSignalGuard(std::function<void(int)> onSignal) {
    std::lock_guard<std::mutex> hold(watch().lock);
    watch().onSignal = std::move(onSignal);
}

StopSignalGuard::~StopSignalGuard() {
    std::lock_guard<std::mutex> hold(watch().lock);
    // A signal sent while the guarded work ran is this guard's, even when the watcher thread
    // (slow to be scheduled on a loaded machine) has not handed it on yet: the work ended as the
    // guard promised, and the program must not then die of the signal with its report unwritten.
    if (const int signal = watch().taken.exchange(0)) watch().onSignal(signal);
    // Still pending, not yet taken. SIGPIPE stays with the watcher: pending on this thread, it is
    // a write to a closed output, not a stop asked for.
    sigset_t pending = stopSignalSet();
    sigdelset(&pending, SIGPIPE);
    const timespec now{0, 0};
    for (int signal; (signal = sigtimedwait(&pending, nullptr, &now)) > 0;) {
        watch().onSignal(signal);
    }
    watch().onSignal = nullptr;
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGTERM:
            return "SIGTERM";
        case SIGPIPE:
            return "SIGPIPE";
        default:
            return "a signal";
    }
}

}  // namespace cli
