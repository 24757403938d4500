#include "app/firmware_update_ui.h"

#include <wx/msgdlg.h>
#include <wx/progdlg.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "firmware/firmware_update_job.h"
#include "widgets/user_text.h"

namespace {

constexpr int32_t kProgressMax = 10000;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

int32_t tenThousandths(float fraction) {
    // Truncated, so that programming (scaled below 1 by the job) never shows as complete; clamped,
    // because the dialog refuses values outside its range.
    const float scaled = fraction * kProgressMax;
    if (!(scaled > 0.0f)) return 0;
    return std::min(kProgressMax, static_cast<int32_t>(scaled));
}

void markFailed(UpdateProgress& progress, UserText error) {
    std::lock_guard<std::mutex> hold(progress.lock);
    progress.finished = true;
    progress.succeeded = false;
    progress.value = kProgressMax;
    progress.message = wxTRANSLATE("Error");
    progress.errorText = std::move(error);
}

// The update thread must be joined on every way out, or its destructor ends the program.
class JoinOnExit {
public:
    explicit JoinOnExit(std::thread& thread) : thread_(thread) {}
    ~JoinOnExit() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread& thread_;
};

}  // namespace

bool FirmwareUpdate_runUi(wxWindow* parent, std::shared_ptr<DeviceModel> model, HexFile image) {
    return FirmwareUpdate_runUi(parent, std::move(model), std::move(image), ProgressDialogWatch());
}

bool FirmwareUpdate_runUi(wxWindow* parent, std::shared_ptr<DeviceModel> model, HexFile image,
                          const ProgressDialogWatch& watch) {
    auto task = std::make_shared<Task_FirmwareUpdate>(std::move(model));
    auto progress = std::make_shared<UpdateProgress>();

    bool succeeded = false;
    UserText errorText;
    {
        // No wxPD_CAN_ABORT: a device stopped half-way has no application left to run.
        wxProgressDialog dialog(_("Varnel Firmware Update"), "", kProgressMax, parent,
                                wxPD_APP_MODAL | wxPD_AUTO_HIDE);

        // The job sets its errorText before it calls this handler; the job outlives the call.
        task->errorHandlers.push_back(
            [progress, job = task.get()](std::string) { markFailed(*progress, job->errorText); });
        task->progressHandlers.push_back([progress](float fraction, std::string text) {
            std::lock_guard<std::mutex> hold(progress->lock);
            progress->value = tenThousandths(fraction);
            progress->message = std::move(text);
        });
        task->successHandlers.push_back([progress] {
            std::lock_guard<std::mutex> hold(progress->lock);
            progress->finished = true;
            progress->succeeded = true;
            progress->value = kProgressMax;
            progress->message = wxTRANSLATE("Finished");
        });
        task->hexFile = std::move(image);

        std::thread worker;
        JoinOnExit joiner(worker);
        try {
            worker = std::thread([task, progress] {
                try {
                    task->execute();
                } catch (...) {
                    markFailed(*progress, userTextOf(std::current_exception()));
                }
            });
        } catch (const std::system_error& error) {
            markFailed(*progress, userTextOf(error));
        }

        // The dialog's updates are what keep the GUI alive meanwhile: each one lets the toolkit
        // handle pending events.
        for (;;) {
            bool finished = false;
            {
                std::lock_guard<std::mutex> hold(progress->lock);
                dialog.Update(progress->value, userText(progress->message));
                finished = progress->finished;
            }
            if (watch) watch(dialog);
            if (finished) break;
            std::this_thread::sleep_for(kPollInterval);
        }
        joiner.join();

        {
            std::lock_guard<std::mutex> hold(progress->lock);
            dialog.Update(kProgressMax, userText(progress->message));
            succeeded = progress->succeeded;
            errorText = progress->errorText;
        }
        if (watch) watch(dialog);
    }

    if (!succeeded) {
        wxMessageBox(wxString::Format(_("Firmware update failed.\n%s"), userText(errorText)),
                     _("Error"), wxOK | wxICON_ERROR, parent);
        return false;
    }
    return true;
}
