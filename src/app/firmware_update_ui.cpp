#include "app/firmware_update_ui.h"

#include <wx/msgdlg.h>
#include <wx/progdlg.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "widgets/user_text.h"

namespace {

constexpr int32_t kProgressMax = 10000;
// The longest the dialog goes without handling the GUI's events.
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

int32_t tenThousandths(float fraction) {
    // Truncated, so that programming (scaled below 1 by the job) never shows as complete; clamped,
    // because the dialog refuses values outside its range.
    const float scaled = fraction * kProgressMax;
    if (!(scaled > 0.0f)) return 0;
    return std::min(kProgressMax, static_cast<int32_t>(scaled));
}

}  // namespace

FirmwareUpdate::Snapshot FirmwareUpdate_runUi(wxWindow* parent, std::shared_ptr<DeviceModel> model,
                                              HexFile image) {
    return FirmwareUpdate_runUi(parent, std::move(model), std::move(image), ProgressDialogWatch());
}

FirmwareUpdate::Snapshot FirmwareUpdate_runUi(wxWindow* parent, std::shared_ptr<DeviceModel> model,
                                              HexFile image, const ProgressDialogWatch& watch) {
    FirmwareUpdate update(std::move(model), std::move(image));
    FirmwareUpdate::Snapshot outcome;
    {
        // No wxPD_CAN_ABORT: a device stopped half-way has no application left to run.
        wxProgressDialog dialog(_("Varnel Firmware Update"), "", kProgressMax, parent,
                                wxPD_APP_MODAL | wxPD_AUTO_HIDE);
        update.start();
        // The dialog's updates are what keep the GUI alive meanwhile: each one lets the toolkit
        // handle pending events.
        for (uint64_t seen = 0;;) {
            outcome = update.waitForChange(seen, kRedrawInterval);
            seen = outcome.changes;
            if (outcome.finished) break;
            dialog.Update(tenThousandths(outcome.fraction), userText(outcome.step));
            if (watch) watch(dialog);
        }
        dialog.Update(kProgressMax, outcome.succeeded ? _("Finished") : _("Error"));
        if (watch) watch(dialog);
    }

    return outcome;
}

void FirmwareUpdate_showUnfinished(wxWindow* parent, const FirmwareUpdate::Snapshot& outcome) {
    wxString message;
    for (const UserText& line :
         FirmwareUpdate::unfinishedText(outcome, FirmwareUpdate::Presenter::Window)) {
        if (!message.empty()) message += "\n";
        message += userText(line);
    }
    wxMessageBox(message, _("Error"), wxOK | wxICON_ERROR, parent);
}

void FirmwareUpdate_showNotStarted(wxWindow* parent, const FirmwareUpdate::Snapshot& outcome) {
    wxString message = userText(kNoFirmwareAfterUpdateText);
    for (const UserText& line :
         FirmwareUpdate::notStartedText(outcome, FirmwareUpdate::Presenter::Window)) {
        message += "\n" + userText(line);
    }
    wxMessageBox(message, _("Error"), wxOK | wxICON_ERROR, parent);
}
