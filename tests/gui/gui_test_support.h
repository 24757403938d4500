#pragma once
// Helpers of the GUI tests: waiting on the event loop with a deadline, and the simulated device.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/control.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "jobs/async_task.h"

namespace guitest {

// A failed toolkit assertion, thrown on the GUI thread by the tests' assertion handler.
struct AssertFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Empty when the virtual serial port can be used; otherwise why not (set by the tests' main).
std::string& deviceProblem();

// Runs the event loop (posted calls, timers, window events) until `done` holds or the deadline
// passes; returns whether it held. A test asserts on the result, so a missing event fails the
// test instead of hanging it. The deadline is only that guard, long enough for a loaded machine.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Waits until every job queued on `runner` so far has run, handlers included: a job of the test's
// own, queued behind them, has. What the calls the GUI thread had posted to itself queue goes
// first. A device's request log read afterwards holds all those jobs sent: the proof that
// something was not sent, without waiting for a while. Fails the test when the marker never runs
// (a stopped runner never runs it).
inline void waitForQueuedJobs(AsyncTaskRunner& runner) {
    struct Marker : AsyncTask {
        void run() override { reached = true; }
        std::atomic<bool> reached{false};
    };
    wxTheApp->ProcessPendingEvents();
    auto marker = std::make_shared<Marker>();
    runner.addTask(marker);
    ASSERT_TRUE(pumpUntil([&] { return marker->reached.load(); }))
        << "the runner did not get there";
}

// Runs the event loop until every call posted to the GUI thread so far has had its turn: one
// posted after them has run.
inline void runPostedCalls() {
    bool ran = false;
    wxTheApp->CallAfter([&ran] { ran = true; });
    ASSERT_TRUE(pumpUntil([&] { return ran; })) << "a posted call did not run";
}

// The first window in `root` (itself included) whose label reads `text`, access key marker left
// out: the toolkit's own search compares the label with its "&".
inline wxWindow* findByLabelText(wxWindow* root, const wxString& text) {
    if (wxControl::RemoveMnemonics(root->GetLabel()) == text) return root;
    for (wxWindow* child : root->GetChildren()) {
        if (wxWindow* found = findByLabelText(child, text)) return found;
    }
    return nullptr;
}

}  // namespace guitest

// Skips the current test when the simulated device cannot be used (not root).
#define GUITEST_REQUIRE_DEVICE()                                                        \
    do {                                                                                \
        if (!guitest::deviceProblem().empty())                                          \
            GTEST_SKIP() << "needs the simulated device: " << guitest::deviceProblem(); \
    } while (0)
