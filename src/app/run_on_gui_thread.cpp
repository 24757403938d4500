#include "app/run_on_gui_thread.h"

#include <wx/app.h>

#include <utility>

void runOnGuiThread(std::weak_ptr<void> lifetime, std::function<void()> closure) {
    wxAppConsole* const app = wxAppConsole::GetInstance();
    if (app == nullptr || !closure) return;
    // CallAfter queues a wxAsyncMethodCallEvent, which the toolkit accepts from any thread.
    app->CallAfter([lifetime = std::move(lifetime), closure = std::move(closure)] {
        if (!lifetime.expired()) closure();
    });
}

void postOutcomeToGuiThread(AsyncTask& task, std::weak_ptr<void> lifetime,
                            std::function<void()> onSuccess,
                            std::function<void(const UserText&)> onError) {
    if (onSuccess) {
        task.successHandlers.push_back(
            [lifetime, onSuccess = std::move(onSuccess)] { runOnGuiThread(lifetime, onSuccess); });
    }
    if (onError) {
        // The job has set its errorText by the time it calls this handler, and outlives the call.
        task.errorHandlers.push_back([lifetime = std::move(lifetime), onError = std::move(onError),
                                      job = &task](std::string) {
            runOnGuiThread(lifetime, [onError, error = job->errorText] { onError(error); });
        });
    }
}
