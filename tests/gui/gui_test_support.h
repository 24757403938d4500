#pragma once
// Helpers of the GUI tests: waiting on the event loop with a deadline, and the simulated device.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace guitest {

// A failed toolkit assertion, thrown on the GUI thread by the tests' assertion handler.
struct AssertFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Empty when the virtual serial port can be used; otherwise why not (set by the tests' main).
std::string& deviceProblem();

// Runs the event loop (posted calls, timers, window events) until `done` holds or the deadline
// passes; returns whether it held. A test asserts on the result, so a missing event fails the
// test instead of hanging it.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs the event loop for a while, for checks that something does not happen.
inline void pumpFor(std::chrono::milliseconds duration) {
    pumpUntil([] { return false; }, duration);
}

}  // namespace guitest

// Skips the current test when the simulated device cannot be used (not root).
#define GUITEST_REQUIRE_DEVICE()                                                        \
    do {                                                                                \
        if (!guitest::deviceProblem().empty())                                          \
            GTEST_SKIP() << "needs the simulated device: " << guitest::deviceProblem(); \
    } while (0)
