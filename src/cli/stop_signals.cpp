#include "cli/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace cli {
namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

// Sent to the program itself by a guard that ends, and taken by the watcher like the stop
// signals. The system hands a waiting thread the pending signal with the lowest number first,
// and this one is above them all: once the watcher has taken it, it has taken and handed on
// every stop signal sent before the guard ended.
int barrierSignal() { return SIGRTMIN; }

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kStopSignals) sigaddset(&set, signal);
    return set;
}

sigset_t watchedSet() {
    sigset_t set = stopSignalSet();
    sigaddset(&set, barrierSignal());
    return set;
}

// Never destroyed: the watcher may take a signal while the program is exiting.
struct Watch {
    std::mutex lock;
    std::condition_variable barrierTaken;
    std::function<void(int)> onSignal;  // the guard's, while one exists
    // Barrier signals sent and taken, under the lock.
    uint64_t barriersSent = 0;
    uint64_t barriersTaken = 0;
    bool watching = false;  // the watcher thread runs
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
    const sigset_t set = watchedSet();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        std::lock_guard<std::mutex> hold(watch().lock);
        if (signal == barrierSignal()) {
            ++watch().barriersTaken;
            watch().barrierTaken.notify_all();
            continue;
        }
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
    const sigset_t set = watchedSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::lock_guard<std::mutex> hold(watch().lock);
    std::thread(watchSignals).detach();
    watch().watching = true;
}

void keepRunningOnHangUp() { watch().keepOnHangUp = true; }

StopSignalGuard::StopSignalGuard(std::function<void(int)> onSignal) {
    std::lock_guard<std::mutex> hold(watch().lock);
    watch().onSignal = std::move(onSignal);
}

StopSignalGuard::~StopSignalGuard() {
    std::unique_lock<std::mutex> hold(watch().lock);
    // A signal sent while the guarded work ran is this guard's, even when the watcher thread
    // (slow to be scheduled on a loaded machine) has not taken it yet: the work ended as the
    // guard promised, and the program must not then die of the signal with its report unwritten.
    // The barrier comes after every such signal; the watcher hands them on while this waits.
    // A SIGPIPE that a write on this thread raised stays pending on it, unheard: a write to a
    // closed output, not a stop asked for.
    if (watch().watching) {
        const uint64_t barrier = ++watch().barriersSent;
        ::kill(::getpid(), barrierSignal());
        // The bound is a hang guard only: the watcher takes its signals at once.
        watch().barrierTaken.wait_for(hold, std::chrono::seconds(10),
                                      [&] { return watch().barriersTaken >= barrier; });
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
