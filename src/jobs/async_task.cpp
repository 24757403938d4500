#include "jobs/async_task.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

AsyncTask::~AsyncTask() = default;

void AsyncTask::execute() {
    bool failed = false;
    std::string failure;
    try {
        run();
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
        errorText = userTextOf(e);
    }
    // Handlers are called outside the catch block: one that throws then does so from a clean
    // state, not while the job's own exception is still being handled.
    if (failed) {
        succeeded = false;
        errorMessage = failure;
        finished = true;
        for (const auto& handler : errorHandlers) {
            handler(failure);  // a copy per handler, whatever the one before did with its own
        }
        return;
    }
    succeeded = true;
    finished = true;
    for (const auto& handler : successHandlers) {
        handler();
    }
}

void AsyncTask::reportProgress(float fraction, const std::string& text) {
    for (const auto& handler : progressHandlers) {
        handler(fraction, text);
    }
}

struct AsyncTaskRunner::State {
    std::mutex mutex;
    std::condition_variable wake;
    // Both guarded by `mutex`.
    std::deque<std::shared_ptr<AsyncTask>> queue;
    bool stop = false;
};

AsyncTaskRunner::AsyncTaskRunner() : state_(std::make_shared<State>()) { threadStart(); }

AsyncTaskRunner::~AsyncTaskRunner() {
    std::deque<std::shared_ptr<AsyncTask>> unrun;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
        unrun.swap(state_->queue);
    }
    // Released outside the lock: a job's destructor may release the device model and whatever
    // hangs off it, which takes locks of its own.
    unrun.clear();
    threadStop();
}

void AsyncTaskRunner::threadStart() {
    threadStop();
    // A worker stopped from inside one of its own jobs is detached and may still be finishing that
    // job with the old state; the new worker gets a state of its own so the two never share a
    // queue.
    auto next = std::make_shared<State>();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        next->queue.swap(state_->queue);
    }
    state_ = std::move(next);
    worker_ = std::thread(workerLoop, state_);
}

void AsyncTaskRunner::threadStop() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    if (!worker_.joinable()) {
        return;
    }
    if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

void AsyncTaskRunner::addTask(std::shared_ptr<AsyncTask> task) {
    // Checked here, on the caller's thread, where the mistake can be reported; on the worker an
    // empty job or handler would end the program.
    if (!task) {
        throw std::invalid_argument("AsyncTaskRunner::addTask: no job given");
    }
    const auto empty = [](const auto& handlers) {
        return std::any_of(handlers.begin(), handlers.end(), [](const auto& h) { return !h; });
    };
    if (empty(task->errorHandlers) || empty(task->progressHandlers) ||
        empty(task->successHandlers)) {
        throw std::invalid_argument("AsyncTaskRunner::addTask: the job has an empty handler");
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->queue.push_back(std::move(task));
    }
    state_->wake.notify_all();
}

void AsyncTaskRunner::workerLoop(std::shared_ptr<State> state) {
    for (;;) {
        std::shared_ptr<AsyncTask> task;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&state] { return state->stop || !state->queue.empty(); });
            if (state->stop) {
                return;
            }
            task = std::move(state->queue.front());
            state->queue.pop_front();
        }
        // An exception escaping here (one not derived from std::exception, or one thrown by a
        // handler) ends the program, as it would on any thread of ours.
        task->execute();
        // Dropped outside the lock: this may be the job's last share, and the job may hold the last
        // share of the runner's owner, so the runner can be destroyed right here on its own worker.
        // From here on only `state` may be touched.
        task.reset();
    }
}
