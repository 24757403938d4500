#pragma once
// Sends a signal to the program under test when the simulated device receives a chosen request,
// before it answers: the phase the signal hits is then certain, whatever the timing.

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/sim_device.h"

struct SignalAt {
    uint32_t type = 0;
    size_t occurrence = 1;  // the Nth request of `type`
    int signal = SIGINT;
    // Sent this many times at once, as a terminal's hang-up sends SIGHUP twice (the kernel to
    // the session, the shell to its jobs).
    int times = 1;
};

struct SignalTrigger {
    SignalAt at;
    std::atomic<pid_t> pid{0};  // the program's, once started
    size_t seen = 0;            // device thread only

    // Installs the trigger as the device's request hook.
    static void install(const std::shared_ptr<SignalTrigger>& trigger, vsim::SimConfig& config) {
        config.onRequest = [trigger](const vsim::Request& request) {
            if (request.type == trigger->at.type && ++trigger->seen == trigger->at.occurrence &&
                trigger->pid > 0) {
                for (int i = 0; i < trigger->at.times; ++i)
                    ::kill(trigger->pid, trigger->at.signal);
            }
        };
    }
};
