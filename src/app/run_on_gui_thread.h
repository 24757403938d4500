#pragma once
// Handing work from a job's thread back to the GUI thread.
//
// Job handlers run on a runner's worker thread, where no window may be touched. They post a
// closure with runOnGuiThread instead; the GUI thread runs it when it next processes events, in
// posting order. Windows die on the GUI thread while their jobs still run, so a closure is tied
// to a GuiLifetime that its window owns: a closure whose window has gone by the time the GUI
// thread gets to it is dropped unrun. The check and the window's destruction both happen on the
// GUI thread, so they cannot overlap.

#include <functional>
#include <memory>

#include "devicelink/ui_text.h"
#include "jobs/async_task.h"

// The liveness of one window, as other threads may hold it. The window keeps the GuiLifetime as
// a member (or calls end() first thing in its destructor); the tokens handed out expire with it.
// Tokens are plain weak pointers: copying and dropping them is safe on any thread, unlike a
// toolkit weak reference, which registers itself with the window.
class GuiLifetime {
public:
    GuiLifetime() : alive_(std::make_shared<char>(0)) {}
    GuiLifetime(const GuiLifetime&) = delete;
    GuiLifetime& operator=(const GuiLifetime&) = delete;

    // GUI thread: for closures that the window posts to itself.
    std::weak_ptr<void> token() const { return alive_; }
    // GUI thread: expires every token now, for a window whose destruction has begun.
    void end() { alive_.reset(); }

private:
    std::shared_ptr<char> alive_;
};

// Queues `closure` on the GUI thread through the application object, which outlives every
// window. It runs there only if `lifetime` has not expired; a closure posted when there is no
// application (any more) is dropped. Safe to call from any thread.
void runOnGuiThread(std::weak_ptr<void> lifetime, std::function<void()> closure);

// Hands a job's outcome to the GUI thread: the job's handlers post `onSuccess`, or `onError` with
// the job's error text, through runOnGuiThread with `lifetime`. An empty one is left out, for an
// outcome the window has nothing to do about. Call it before the job is queued.
void postOutcomeToGuiThread(AsyncTask& task, std::weak_ptr<void> lifetime,
                            std::function<void()> onSuccess,
                            std::function<void(const UserText&)> onError);
