// runOnGuiThread: closures from worker threads run on the GUI thread in posting order, and never
// against a window that has gone. postOutcomeToGuiThread: a job's outcome reaches the GUI thread
// that way.

#include "app/run_on_gui_thread.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/ui_text.h"
#include "gui/gui_test_support.h"
#include "jobs/async_task.h"

namespace {

using namespace std::chrono_literals;

TEST(RunOnGuiThread, RunsClosuresFromAWorkerOnTheGuiThreadInPostingOrder) {
    GuiLifetime lifetime;
    const auto guiThread = std::this_thread::get_id();
    std::vector<int> order;
    bool allOnGuiThread = true;
    constexpr int kCount = 200;

    std::thread worker([&, alive = lifetime.token()] {
        for (int i = 0; i < kCount; ++i) {
            runOnGuiThread(alive, [&, i] {
                order.push_back(i);
                allOnGuiThread = allOnGuiThread && std::this_thread::get_id() == guiThread;
            });
        }
    });
    worker.join();
    ASSERT_TRUE(guitest::pumpUntil([&] { return order.size() == kCount; }));
    EXPECT_TRUE(allOnGuiThread);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i);
}

TEST(RunOnGuiThread, DropsAClosureWhoseWindowEndedBeforeItsTurn) {
    struct Case {
        bool endBeforeTurn;
        bool runs;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.endBeforeTurn ? "ended" : "alive");
        GuiLifetime lifetime;
        GuiLifetime sentinelLifetime;
        bool ran = false;
        bool sentinelRan = false;
        std::thread worker([&, alive = lifetime.token()] {
            runOnGuiThread(alive, [&] { ran = true; });
            // Posted after it: once the sentinel has run, the closure has had its turn.
            runOnGuiThread(sentinelLifetime.token(), [&] { sentinelRan = true; });
        });
        worker.join();
        if (c.endBeforeTurn) lifetime.end();
        ASSERT_TRUE(guitest::pumpUntil([&] { return sentinelRan; }));
        EXPECT_EQ(ran, c.runs);
    }
}

// A window that counts the closures that reached it and tells when it is destroyed.
class CountingFrame : public wxFrame {
public:
    explicit CountingFrame(std::atomic<bool>& destroyed)
        : wxFrame(nullptr, wxID_ANY, "counting"), destroyed_(destroyed) {}
    ~CountingFrame() override {
        lifetime.end();
        destroyed_ = true;
    }
    void touch() {
        ++reached;
        SetLabel(wxString::Format("%d", reached));
    }

    GuiLifetime lifetime;
    int reached = 0;

private:
    std::atomic<bool>& destroyed_;
};

// The situation of a job that finishes while its window closes: posts keep arriving before,
// during and after the destruction. Under AddressSanitizer a closure touching the destroyed
// window fails the test.
TEST(RunOnGuiThread, WindowDestroyedWhileAWorkerKeepsPosting) {
    std::atomic<bool> destroyed{false};
    auto* frame = new CountingFrame(destroyed);
    frame->Show();
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    // Closures that ran, counted by the test rather than by the window they would touch.
    int ran = 0;

    std::thread worker([&, alive = frame->lifetime.token()] {
        while (!stop) {
            ++posted;
            runOnGuiThread(alive, [frame, &ran] {
                ++ran;
                frame->touch();
            });
            std::this_thread::sleep_for(200us);
        }
    });

    ASSERT_TRUE(guitest::pumpUntil([&] { return ran > 20; }));
    frame->Destroy();
    ASSERT_TRUE(guitest::pumpUntil([&] { return destroyed.load(); }));
    const int ranAtDestruction = ran;
    const int postedAtDestruction = posted;
    ASSERT_TRUE(guitest::pumpUntil([&] { return posted > postedAtDestruction + 50; }));
    stop = true;
    worker.join();
    // Posted after every closure of the worker: once it has run, all of them had their turn.
    GuiLifetime sentinelLifetime;
    bool sentinelRan = false;
    runOnGuiThread(sentinelLifetime.token(), [&] { sentinelRan = true; });
    ASSERT_TRUE(guitest::pumpUntil([&] { return sentinelRan; }));
    EXPECT_EQ(ran, ranAtDestruction) << "a closure ran after its window was destroyed";
}

// The job's own outcome, with the error's format and values, reaches the GUI thread; a handler
// not given is left out, so the job runs without it.
TEST(PostOutcomeToGuiThread, HandsTheJobsOutcomeToTheGuiThread) {
    struct Job : AsyncTask {
        explicit Job(std::exception_ptr failure_) : failure(std::move(failure_)) {}
        void run() override {
            if (failure) std::rethrow_exception(failure);
        }
        std::exception_ptr failure;
    };
    const struct Case {
        const char* what;
        std::exception_ptr failure;
        bool giveSuccess;
        bool giveError;
        bool successRuns;
        std::optional<std::string> errorFormat;  // of the error handed on, if one is
        std::vector<std::string> errorValues;
    } cases[] = {
        {"succeeds", nullptr, true, true, true, std::nullopt, {}},
        {"fails",
         std::make_exception_ptr(UserError(UserText("Error reading from device: {1}", {"Busy"}))),
         true,
         true,
         false,
         "Error reading from device: {1}",
         {"Busy"}},
        {"fails, no error handler",
         std::make_exception_ptr(std::runtime_error("Verification failed")),
         true,
         false,
         false,
         std::nullopt,
         {}},
        {"succeeds, no success handler", nullptr, false, true, false, std::nullopt, {}},
    };
    const auto guiThread = std::this_thread::get_id();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuiLifetime lifetime;
        Job job(c.failure);
        bool successRan = false;
        std::optional<UserText> errorSeen;
        bool onGuiThread = true;
        const std::function<void()> onSuccess = [&] {
            successRan = true;
            onGuiThread = onGuiThread && std::this_thread::get_id() == guiThread;
        };
        const std::function<void(const UserText&)> onError = [&](const UserText& error) {
            errorSeen = error;
            onGuiThread = onGuiThread && std::this_thread::get_id() == guiThread;
        };
        postOutcomeToGuiThread(job, lifetime.token(), c.giveSuccess ? onSuccess : nullptr,
                               c.giveError ? onError : nullptr);
        EXPECT_EQ(job.successHandlers.size(), c.giveSuccess ? 1u : 0u);
        EXPECT_EQ(job.errorHandlers.size(), c.giveError ? 1u : 0u);
        bool sentinelRan = false;
        std::thread worker([&] {
            job.execute();
            // Posted after the outcome: once it has run, the outcome has had its turn.
            runOnGuiThread(lifetime.token(), [&] { sentinelRan = true; });
        });
        worker.join();
        ASSERT_TRUE(guitest::pumpUntil([&] { return sentinelRan; }));
        EXPECT_EQ(successRan, c.successRuns);
        ASSERT_EQ(errorSeen.has_value(), c.errorFormat.has_value());
        if (errorSeen) {
            EXPECT_EQ(errorSeen->format, *c.errorFormat);
            EXPECT_EQ(errorSeen->values, c.errorValues);
        }
        EXPECT_TRUE(onGuiThread);
    }
}

}  // namespace
