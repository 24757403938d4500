#include "jobs/async_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Only a guard against a hang turning into a stuck test run; nothing here measures time.
constexpr auto kDeadline = std::chrono::seconds(30);

// Something that happens once, waited for from another thread. The waiter may destroy the Signal
// as soon as wait() returns, possibly while set() is still on its way out on the other thread
// (a detached worker cannot be joined), so set() keeps the shared state alive until it is done.
class Signal {
public:
    void set() {
        const std::shared_ptr<State> state = state_;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->ready = true;
        }
        state->changed.notify_all();
    }
    bool wait() const {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, kDeadline, [this] { return state_->ready; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool ready = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What happened, in the order it happened, on whatever thread.
class EventLog {
public:
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// A job made of closures. `held` stands for what a device job keeps alive, such as its model; the
// destructor reports the job's release.
class TestTask : public AsyncTask {
public:
    ~TestTask() override {
        if (onRelease) {
            onRelease();
        }
    }
    void run() override {
        ++runs;
        if (body) {
            body(*this);
        }
    }

    std::function<void(TestTask&)> body;
    std::function<void()> onRelease;
    std::shared_ptr<void> held;
    std::atomic<int> runs{0};
};

// ---- execute(): outcome, flags and handlers, on the calling thread

struct FailureCase {
    const char* name;
    std::function<void()> raise;
    const char* text;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AsyncTaskFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(AsyncTaskFailure, EachErrorHandlerOnceWithTheText) {
    struct Call {
        std::string text;
        bool finished;
        bool succeeded;
        std::string errorMessage;
    };
    std::vector<Call> calls;
    int successCalls = 0;

    TestTask job;
    job.body = [raise = GetParam().raise](TestTask&) { raise(); };
    const auto record = [&](std::string text) {
        calls.push_back({std::move(text), job.finished, job.succeeded, job.errorMessage});
    };
    // Both take the text by value and the first moves it away: the second must still get it all.
    job.errorHandlers.push_back(record);
    job.errorHandlers.push_back(record);
    job.successHandlers.push_back([&] { ++successCalls; });

    job.execute();

    const std::string text = GetParam().text;
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& call : calls) {
        EXPECT_EQ(call.text, text);
        // The outcome is already recorded when the handlers learn of it.
        EXPECT_TRUE(call.finished);
        EXPECT_FALSE(call.succeeded);
        EXPECT_EQ(call.errorMessage, text);
    }
    EXPECT_EQ(successCalls, 0);
    EXPECT_TRUE(job.finished);
    EXPECT_FALSE(job.succeeded);
    EXPECT_EQ(job.errorMessage, text);
    EXPECT_EQ(job.runs, 1);
}

struct CustomError : std::exception {
    const char* what() const noexcept override { return "Incorrect serial message checksum"; }
};

INSTANTIATE_TEST_SUITE_P(
    Exceptions, AsyncTaskFailure,
    testing::Values(FailureCase{"RuntimeError", [] { throw std::runtime_error("some text"); },
                                "some text"},
                    FailureCase{"LogicError", [] { throw std::logic_error("Message too short"); },
                                "Message too short"},
                    FailureCase{"InvalidArgument", [] { throw std::invalid_argument("bad field"); },
                                "bad field"},
                    FailureCase{"OwnExceptionClass", [] { throw CustomError(); },
                                "Incorrect serial message checksum"},
                    FailureCase{"EmptyText", [] { throw std::runtime_error(""); }, ""}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(AsyncTaskExecute, SuccessCallsSuccessHandlersInOrderAfterSettingTheFlags) {
    std::vector<std::string> calls;
    int errorCalls = 0;
    TestTask job;
    for (const char* name : {"first", "second", "third"}) {
        job.successHandlers.push_back([&, name] {
            calls.push_back(std::string(name) + (job.finished && job.succeeded ? " after" : ""));
        });
    }
    job.errorHandlers.push_back([&](std::string) { ++errorCalls; });

    job.execute();

    EXPECT_EQ(calls, (std::vector<std::string>{"first after", "second after", "third after"}));
    EXPECT_EQ(errorCalls, 0);
    EXPECT_TRUE(job.finished);
    EXPECT_TRUE(job.succeeded);
    EXPECT_EQ(job.errorMessage, "");
}

TEST(AsyncTaskExecute, ExceptionsItDoesNotOwnPassThrough) {
    int errorCalls = 0;
    const auto countErrors = [&](std::string) { ++errorCalls; };

    // Not derived from std::exception: not the job's failure, so no error handler hears of it.
    TestTask foreign;
    foreign.body = [](TestTask&) { throw 42; };
    foreign.errorHandlers.push_back(countErrors);
    EXPECT_THROW(foreign.execute(), int);
    EXPECT_EQ(errorCalls, 0);

    // A failing success handler must not turn a finished job into a failed one.
    TestTask succeeding;
    succeeding.successHandlers.push_back([] { throw std::runtime_error("from the handler"); });
    succeeding.errorHandlers.push_back(countErrors);
    EXPECT_THROW(succeeding.execute(), std::runtime_error);
    EXPECT_EQ(errorCalls, 0);
    EXPECT_TRUE(succeeding.finished);
    EXPECT_TRUE(succeeding.succeeded);

    // A failing error handler escapes too, and the handlers after it are not called.
    TestTask failing;
    failing.body = [](TestTask&) { throw std::runtime_error("from the job"); };
    failing.errorHandlers.push_back(
        [](std::string) { throw std::logic_error("from the handler"); });
    failing.errorHandlers.push_back(countErrors);
    EXPECT_THROW(failing.execute(), std::logic_error);
    EXPECT_EQ(errorCalls, 0);
    EXPECT_EQ(failing.errorMessage, "from the job");
}

TEST(AsyncTaskExecute, ProgressReachesEveryHandlerInOrder) {
    using Report = std::pair<float, std::string>;
    std::vector<Report> first;
    std::vector<Report> second;
    TestTask job;
    job.body = [](TestTask& self) {
        self.reportProgress(0.0f, "Erasing");
        self.reportProgress(0.375f, "Writing");
        self.reportProgress(1.0f, "");
    };
    job.progressHandlers.push_back([&](float f, std::string text) { first.emplace_back(f, text); });
    job.progressHandlers.push_back(
        [&](float f, std::string text) { second.emplace_back(f, std::move(text)); });

    job.execute();

    const std::vector<Report> expected{{0.0f, "Erasing"}, {0.375f, "Writing"}, {1.0f, ""}};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    EXPECT_TRUE(job.succeeded);
}

// ---- The runner

TEST(AsyncTaskRunner, RunsJobsInQueueOrderEachAfterAllHandlersOfThePrevious) {
    constexpr int kJobs = 6;
    EventLog log;
    Signal lastDone;
    AsyncTaskRunner runner;
    for (int i = 0; i < kJobs; ++i) {
        const std::string n = std::to_string(i);
        auto job = std::make_shared<TestTask>();
        const bool fails = i % 2 == 1;  // the error path must hold the next job back as well
        job->body = [&log, n, fails](TestTask&) {
            log.add("run " + n);
            if (fails) {
                throw std::runtime_error("failed " + n);
            }
        };
        const auto finish = [&log, &lastDone, n, i](const std::string& what) {
            log.add(what + " " + n);
            if (i == kJobs - 1) {
                lastDone.set();
            }
        };
        job->successHandlers.push_back([&log, n] { log.add("success 1 " + n); });
        job->successHandlers.push_back([finish] { finish("success 2"); });
        job->errorHandlers.push_back([&log](std::string text) { log.add("error 1 " + text); });
        job->errorHandlers.push_back([finish](std::string) { finish("error 2"); });
        runner.addTask(std::move(job));
    }
    ASSERT_TRUE(lastDone.wait());

    std::vector<std::string> expected;
    for (int i = 0; i < kJobs; ++i) {
        const std::string n = std::to_string(i);
        expected.push_back("run " + n);
        if (i % 2 == 1) {
            expected.push_back("error 1 failed " + n);
            expected.push_back("error 2 " + n);
        } else {
            expected.push_back("success 1 " + n);
            expected.push_back("success 2 " + n);
        }
    }
    EXPECT_EQ(log.events(), expected);
}

TEST(AsyncTaskRunner, JobWithoutHandlersRunsAndIsReleased) {
    std::atomic<int> runs{0};
    Signal released;
    AsyncTaskRunner runner;
    auto job = std::make_shared<TestTask>();
    job->body = [&runs](TestTask&) { ++runs; };
    job->onRelease = [&released] { released.set(); };
    const std::weak_ptr<TestTask> watch = job;

    runner.addTask(std::move(job));

    ASSERT_TRUE(released.wait());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(runs, 1);
}

TEST(AsyncTaskRunner, RejectsAnEmptyJobOrHandlerAndKeepsWorking) {
    AsyncTaskRunner runner;
    EXPECT_THROW(runner.addTask(nullptr), std::invalid_argument);

    // An empty handler would throw on the worker, where nobody could catch it.
    std::vector<std::shared_ptr<TestTask>> rejected(3);
    for (auto& job : rejected) {
        job = std::make_shared<TestTask>();
    }
    rejected[0]->errorHandlers.emplace_back();
    rejected[1]->progressHandlers.emplace_back();
    rejected[2]->successHandlers.emplace_back();
    for (const auto& job : rejected) {
        EXPECT_THROW(runner.addTask(job), std::invalid_argument);
    }

    // Queue order: had any rejected job been queued, it would have run before this one.
    Signal done;
    auto good = std::make_shared<TestTask>();
    good->successHandlers.push_back([&done] { done.set(); });
    runner.addTask(good);
    ASSERT_TRUE(done.wait());
    for (const auto& job : rejected) {
        EXPECT_EQ(job->runs, 0);
    }
}

TEST(AsyncTaskRunner, DestructionFinishesTheRunningJobAndDropsTheQueued) {
    EventLog log;
    Signal started;
    Signal gate;
    Signal releasedB;
    Signal releasedC;
    auto runner = std::make_unique<AsyncTaskRunner>();

    auto a = std::make_shared<TestTask>();
    a->body = [&](TestTask&) {
        started.set();
        log.add(gate.wait() ? "a ran" : "a gave up waiting");
    };
    a->successHandlers.push_back([&log] { log.add("a success"); });
    runner->addTask(a);

    for (auto [name, released] : {std::pair{"b", &releasedB}, std::pair{"c", &releasedC}}) {
        auto job = std::make_shared<TestTask>();
        job->body = [&log, name = std::string(name)](TestTask&) { log.add(name + " ran"); };
        job->successHandlers.push_back([&log] { log.add("queued job's success handler"); });
        job->errorHandlers.push_back([&log](std::string) { log.add("queued job's error"); });
        job->onRelease = [released = released] { released->set(); };
        runner->addTask(std::move(job));
    }
    ASSERT_TRUE(started.wait());

    std::thread destroyer([&] {
        runner.reset();
        log.add("runner destroyed");
    });
    // The queued jobs go at once, while `a` is still held at the gate; only then may it finish.
    const bool queuedReleased = releasedB.wait() && releasedC.wait();
    log.add("queued jobs released");
    gate.set();
    destroyer.join();

    EXPECT_TRUE(queuedReleased);
    EXPECT_EQ(log.events(), (std::vector<std::string>{"queued jobs released", "a ran", "a success",
                                                      "runner destroyed"}));
    EXPECT_TRUE(a->finished);
    EXPECT_TRUE(a->succeeded);
}

// The device model owns its runner, and a job holds the model. When the job holds the last share,
// the model and so the runner are destroyed on the runner's own worker thread.
enum class LastShareDropped { InRun, InSuccessHandler, InErrorHandler, WhenJobReleased };

const char* nameOf(LastShareDropped where) {
    switch (where) {
        case LastShareDropped::InRun:
            return "InRun";
        case LastShareDropped::InSuccessHandler:
            return "InSuccessHandler";
        case LastShareDropped::InErrorHandler:
            return "InErrorHandler";
        case LastShareDropped::WhenJobReleased:
            break;
    }
    return "WhenJobReleased";
}

void PrintTo(LastShareDropped where, std::ostream* os) { *os << nameOf(where); }

struct OnDestroy {
    std::function<void()> fn;
    ~OnDestroy() { fn(); }
};

struct RunnerOwner {
    OnDestroy destroyed;  // declared first, so it reports after the runner is gone
    AsyncTaskRunner runner;
};

class AsyncTaskRunnerSelfDestruction : public testing::TestWithParam<LastShareDropped> {};

TEST_P(AsyncTaskRunnerSelfDestruction, RunnerDestroyedOnItsOwnWorker) {
    Signal go;
    Signal ownerGone;
    Signal jobReleased;
    Signal queuedReleased;
    std::atomic<int> queuedRuns{0};
    std::thread::id workerId;
    std::thread::id destroyedOn;

    auto owner = std::make_shared<RunnerOwner>();
    owner->destroyed.fn = [&] {
        destroyedOn = std::this_thread::get_id();
        ownerGone.set();
    };

    auto job = std::make_shared<TestTask>();
    job->held = owner;
    job->onRelease = [&jobReleased] { jobReleased.set(); };
    TestTask* const self = job.get();
    const LastShareDropped where = GetParam();
    job->body = [&, where](TestTask& t) {
        workerId = std::this_thread::get_id();
        if (!go.wait()) {
            return;
        }
        if (where == LastShareDropped::InRun) {
            t.held.reset();
        } else if (where == LastShareDropped::InErrorHandler) {
            throw std::runtime_error("fails on purpose");
        }
    };
    if (where == LastShareDropped::InSuccessHandler) {
        job->successHandlers.push_back([self] { self->held.reset(); });
    }
    if (where == LastShareDropped::InErrorHandler) {
        job->errorHandlers.push_back([self](std::string) { self->held.reset(); });
    }

    auto queued = std::make_shared<TestTask>();
    queued->body = [&queuedRuns](TestTask&) { ++queuedRuns; };
    queued->onRelease = [&queuedReleased] { queuedReleased.set(); };

    owner->runner.addTask(std::move(job));
    owner->runner.addTask(std::move(queued));
    owner.reset();  // from now on the job holds the only share
    go.set();

    ASSERT_TRUE(ownerGone.wait());
    ASSERT_TRUE(queuedReleased.wait());
    ASSERT_TRUE(jobReleased.wait());
    EXPECT_EQ(destroyedOn, workerId);
    EXPECT_EQ(queuedRuns, 0);
}

INSTANTIATE_TEST_SUITE_P(Where, AsyncTaskRunnerSelfDestruction,
                         testing::Values(LastShareDropped::InRun,
                                         LastShareDropped::InSuccessHandler,
                                         LastShareDropped::InErrorHandler,
                                         LastShareDropped::WhenJobReleased),
                         [](const testing::TestParamInfo<LastShareDropped>& info) {
                             return std::string(nameOf(info.param));
                         });

TEST(AsyncTaskRunner, StopFromInsideAJobThenRestartCarriesOnWithTheQueue) {
    Signal firstDone;
    Signal secondRan;
    AsyncTaskRunner runner;

    auto first = std::make_shared<TestTask>();
    // The worker cannot join itself; asking it to would fail the job with a system error.
    first->body = [&runner](TestTask&) { runner.threadStop(); };
    first->successHandlers.push_back([&firstDone] { firstDone.set(); });
    first->errorHandlers.push_back([&firstDone](std::string) { firstDone.set(); });
    auto second = std::make_shared<TestTask>();
    second->body = [&secondRan](TestTask&) { secondRan.set(); };

    runner.addTask(first);
    runner.addTask(second);
    ASSERT_TRUE(firstDone.wait());
    EXPECT_TRUE(first->succeeded) << first->errorMessage;
    EXPECT_EQ(second->runs, 0);

    runner.threadStart();
    ASSERT_TRUE(secondRan.wait());
    EXPECT_EQ(first->runs, 1);
    EXPECT_EQ(second->runs, 1);
}

TEST(AsyncTaskRunner, JobsFromSeveralThreadsEachRunOnceInTheirThreadsOrder) {
    constexpr int kProducers = 4;
    constexpr int kJobsEach = 250;
    // Written only by the worker; read here after the last job's handler signalled.
    std::vector<int> runs(kProducers * kJobsEach, 0);
    std::vector<int> lastSeen(kProducers, -1);
    bool outOfOrder = false;
    std::atomic<int> remaining{kProducers * kJobsEach};
    Signal allRan;
    Signal start;

    AsyncTaskRunner runner;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            start.wait();
            for (int i = 0; i < kJobsEach; ++i) {
                auto job = std::make_shared<TestTask>();
                job->body = [&, p, i](TestTask&) {
                    ++runs[p * kJobsEach + i];
                    outOfOrder = outOfOrder || lastSeen[p] >= i;
                    lastSeen[p] = i;
                };
                job->successHandlers.push_back([&] {
                    if (--remaining == 0) {
                        allRan.set();
                    }
                });
                runner.addTask(std::move(job));
            }
        });
    }
    start.set();
    for (auto& t : producers) {
        t.join();
    }
    ASSERT_TRUE(allRan.wait());

    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i], 1) << "job " << i;
    }
    EXPECT_FALSE(outOfOrder);
}

}  // namespace
