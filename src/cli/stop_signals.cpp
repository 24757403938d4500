#include "cli/stop_signals.h"

#include <pthread.h>
#include <signal.h>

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
};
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
        std::lock_guard<std::mutex> hold(watch().lock);
        // Under the lock: a guard taken meanwhile waits, so no device work starts after this.
        if (!watch().onSignal) endBy(signal);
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

StopSignalGuard::StopSignalGuard(std::function<void(int)> onSignal) {
    std::lock_guard<std::mutex> hold(watch().lock);
    watch().onSignal = std::move(onSignal);
}

StopSignalGuard::~StopSignalGuard() {
    std::lock_guard<std::mutex> hold(watch().lock);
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
