#pragma once
// The main window as the GUI tests drive it: its controls, a click as the user's, and the states
// the tests wait for.

#include <wx/button.h>
#include <wx/event.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include <string>

#include "app/varnel_config_frame.h"

namespace guitest {

class TestFrame : public VarnelConfigFrame {
public:
    TestFrame()
        : VarnelConfigFrame("Varnel settings - v1.2.4", wxPoint(50, 50), wxSize(450, 340)) {}

    using VarnelConfigFrame::connectButton;
    using VarnelConfigFrame::deviceSave;
    using VarnelConfigFrame::firmwareVersionLabel;
    using VarnelConfigFrame::model;
    using VarnelConfigFrame::portList;
    using VarnelConfigFrame::saveButton;
    using VarnelConfigFrame::setDisconnected;
    using VarnelConfigFrame::settingsPanel;
    using VarnelConfigFrame::showDeviceStatus;
    using VarnelConfigFrame::spotsServer;
    using VarnelConfigFrame::statusFailureCount;
    using VarnelConfigFrame::statusLabel;
    using VarnelConfigFrame::statusTimer;
    using VarnelConfigFrame::updateFirmwareButton;
    using VarnelConfigFrame::whoHearsMeButton;

    // As a click does: the event goes from the button up to the window's event table.
    void click(wxButton* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }
    std::string statusBarText() const { return GetStatusBar()->GetStatusText().utf8_string(); }
    std::string statusLine() const { return statusLabel->GetLabelText().utf8_string(); }
    std::string firmwareLine() const { return firmwareVersionLabel->GetLabelText().utf8_string(); }
    bool connected() const { return model->connection() != nullptr; }
    // Connected and loaded: everything enabled, nothing under way.
    bool ready() const {
        return connected() && finishedText(statusBarText()) && connectButton->IsEnabled() &&
               saveButton->IsEnabled() && updateFirmwareButton->IsEnabled();
    }
    // What the status bar says once nothing is under way.
    static bool finishedText(const std::string& text) {
        return text.empty() || text == "Settings loaded." || text == "Settings saved." ||
               text.rfind("Firmware update finished: ", 0) == 0;
    }
    // What setDisconnected leaves (the status line changes again on the next tick), with
    // `statusBar` in the status bar.
    bool disconnected(const std::string& statusBar = std::string()) const {
        return !connected() && statusBarText() == statusBar && connectButton->IsEnabled() &&
               !saveButton->IsEnabled() && !updateFirmwareButton->IsEnabled();
    }
};

}  // namespace guitest
