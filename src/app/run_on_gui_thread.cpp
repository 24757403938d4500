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
