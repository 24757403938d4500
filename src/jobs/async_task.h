#pragma once
// Background jobs and the runner that carries them out one after another.
//
// A job (AsyncTask) is a piece of device work that must not block the GUI thread. The caller
// appends handlers to it, hands it to a runner with addTask, and learns the outcome only through
// those handlers, which run on the runner's worker thread.
//
// A runner (AsyncTaskRunner) owns one worker thread and a first-in-first-out queue. Jobs never
// overlap: the next one starts only after every handler of the previous one has returned.
// Destroying the runner lets the running job (and its handlers) finish and releases the queued
// ones without running them or calling any of their handlers.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/ui_text.h"

class AsyncTask {
public:
    AsyncTask() = default;
    AsyncTask(const AsyncTask&) = delete;
    AsyncTask& operator=(const AsyncTask&) = delete;

    // The job body. Failure is reported only by throwing an exception derived from std::exception;
    // its what() text is what the user reads.
    virtual void run() = 0;
    virtual ~AsyncTask();

    // Runs the job once on the calling thread and then calls the success or the error handlers.
    // The flags and errorMessage are set before any handler is called. Exceptions that do not
    // derive from std::exception, and any exception thrown by a handler, pass through.
    void execute();

    // Calls every progress handler, in order, with the fraction done (0 to 1) and a text.
    void reportProgress(float fraction, const std::string& text);

    // Set by execute(). Other threads may read them once a handler has signalled completion.
    std::atomic<bool> finished{false};
    std::atomic<bool> succeeded{false};
    // Written before `finished` is set.
    std::string errorMessage;
    // The same text as a format and its values (see devicelink/ui_text.h), for a window that
    // translates it; written before any handler is called.
    UserText errorText;

    // Filled before the job is queued and only read afterwards, so they need no lock.
    std::vector<std::function<void(std::string)>> errorHandlers;
    std::vector<std::function<void(float, std::string)>> progressHandlers;
    std::vector<std::function<void()>> successHandlers;
};

class AsyncTaskRunner {
public:
    // Starts the worker thread.
    AsyncTaskRunner();
    AsyncTaskRunner(const AsyncTaskRunner&) = delete;
    AsyncTaskRunner& operator=(const AsyncTaskRunner&) = delete;

    // Releases the queued jobs at once, unrun, then waits for the running job and its handlers,
    // unless it is called from that job itself (the job held the last share of the runner's
    // owner): then the worker is left to finish the job on its own and end.
    virtual ~AsyncTaskRunner();

    // Stops any current worker, then starts a fresh one that carries on with the queue as it is.
    // Called from a job on this runner, the next job may start before that job has returned.
    void threadStart();

    // Tells the worker to end after the job it is running, if any, and waits for it to end. From
    // the worker itself (inside a job or a handler) it cannot wait for itself: the worker is
    // detached and ends once that job's handlers have returned. Queued jobs stay queued.
    void threadStop();

    // Queues a job at the back and returns at once. Safe to call from any thread, including from
    // a job or handler on this runner's worker. Throws std::invalid_argument, queueing nothing, for
    // an empty pointer or an empty handler in any of the job's lists.
    // threadStart, threadStop and destruction belong to the runner's owner and must not overlap
    // with other calls on the runner.
    void addTask(std::shared_ptr<AsyncTask> task);

private:
    // The queue and everything the worker touches. The worker co-owns it, so a worker detached by
    // a runner destroyed on that very worker never touches the destroyed runner.
    struct State;
    static void workerLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread worker_;
};
