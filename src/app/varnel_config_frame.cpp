#include "app/varnel_config_frame.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <chrono>
#include <future>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/build_settings.h"
#include "app/firmware_choose_dialog.h"
#include "app/firmware_update_ui.h"
#include "app/port_choose_list.h"
#include "app/spots_dialog.h"
#include "app/test_rf_dialog.h"
#include "app/transmit_questions.h"
#include "devicelink/message_types.h"
#include "firmware/firmware_update_job.h"
#include "jobs/connect_jobs.h"
#include "jobs/test_rf_job.h"
#include "settings/settings_jobs.h"
#include "settings/settings_save.h"
#include "widgets/user_text.h"
#include "widgets/wspr_settings_box.h"
#include "workflows/device_needs.h"
#include "workflows/device_open.h"
#include "workflows/firmware_update.h"

#ifndef __WXMSW__
#include "app/app_icon_png.h"
#endif

namespace {

// Long enough for the job that is running to notice its closed port; a job stuck beyond it is
// left to finish on its own (its results are dropped, see GuiLifetime).
constexpr auto kDrainWait = std::chrono::seconds(5);

// Marks the end of the runner's queue: it runs after every job queued before it.
class DrainMarker : public AsyncTask {
public:
    void run() override { reached.set_value(); }
    std::promise<void> reached;
};

// Holds a value in `slot` for the lifetime of the object.
template <typename T>
class SetWhile {
public:
    SetWhile(std::optional<T>& slot, T value) : slot_(slot) { slot_ = std::move(value); }
    ~SetWhile() { slot_.reset(); }
    SetWhile(const SetWhile&) = delete;
    SetWhile& operator=(const SetWhile&) = delete;

private:
    std::optional<T>& slot_;
};

}  // namespace

VarnelConfigFrame::VarnelConfigFrame(const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE),
      model(std::make_shared<DeviceModel>()) {
    CreateStatusBar(1);
    SetStatusText("");
    setWindowIcon();

    auto* outerPanel =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* sizerA = new wxBoxSizer(wxVERTICAL);
    mainPanel =
        new wxPanel(outerPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    sizerA->Add(mainPanel, wxSizerFlags().Expand().Border(wxALL, 6));
    auto* sizerB = new wxBoxSizer(wxVERTICAL);

    auto* connectionPanel = new wxPanel(mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxTAB_TRAVERSAL | wxNO_BORDER);
    sizerB->Add(connectionPanel, wxSizerFlags().Expand().Border(wxALL, 6));
    auto* sizerC = new wxBoxSizer(wxVERTICAL);
    sizerC->Add(new wxStaticText(connectionPanel, wxID_ANY, _("Select serial &port to use:")));
    auto* sizerD = new wxBoxSizer(wxHORIZONTAL);
    portList = new PortChooseList(connectionPanel);
    portList->SetMinClientSize(wxSize(300, -1));
    sizerD->Add(portList, wxSizerFlags(1).Expand());
    connectButton = new wxButton(connectionPanel, ID_CONNECT, _("&Connect"));
    sizerD->Add(connectButton, wxSizerFlags().Expand());
    sizerC->Add(sizerD, wxSizerFlags().Expand());
    sizerC->AddSpacer(10);
    firmwareVersionLabel = new wxStaticText(connectionPanel, wxID_ANY, "");
    sizerC->Add(firmwareVersionLabel, wxSizerFlags().Expand().Left());
    statusLabel = new wxStaticText(connectionPanel, wxID_ANY, "");
    sizerC->Add(statusLabel, wxSizerFlags().Expand().Left().ReserveSpaceEvenIfHidden());
    auto* sizerE = new wxBoxSizer(wxHORIZONTAL);
    sizerE->AddStretchSpacer(1);
    whoHearsMeButton = new wxButton(connectionPanel, ID_WHO_HEARS_ME, _("Who &hears me?"));
    sizerE->Add(whoHearsMeButton, wxSizerFlags().CentreVertical());
    sizerE->AddSpacer(10);
    updateFirmwareButton = new wxButton(connectionPanel, ID_UPDATE_FIRMWARE, _("&Update firmware"));
    sizerE->Add(updateFirmwareButton, wxSizerFlags().CentreVertical());
    sizerE->AddSpacer(10);
    saveButton = new wxButton(connectionPanel, ID_SAVE, _("&Save WSPR settings"));
    sizerE->Add(saveButton, wxSizerFlags().Border(wxALL, 6).CentreVertical());
    sizerC->Add(sizerE, wxSizerFlags(1).Expand().Border(wxALL, 6));

    sizerB->Add(
        new wxStaticLine(mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL),
        wxSizerFlags().Expand().Border(wxALL, 6));

    portList->refresh();
    portList->SetFocus();
    portRefreshTimer.fn = [this] { portList->refresh(); };

    settingsPanel =
        new Box_WSPRSettings(mainPanel, model, {statisticsBaseAddress, locatorLookupAddress});
    sizerB->Add(settingsPanel, wxSizerFlags().Expand().Border(wxALL, 6));
    connectionPanel->SetSizer(sizerC);
    mainPanel->SetSizer(sizerB);
    outerPanel->SetSizer(sizerA);
    // The frame's own sizer only lets it size itself from the outer panel's best size.
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(outerPanel, wxSizerFlags(1).Expand());
    SetSizer(frameSizer);

    enableDeviceControls(false);
    showFirmwareVersion();

    SetMinSize(GetBestSize());
    Fit();

    wxAcceleratorEntry keys[] = {
        {wxACCEL_CTRL | wxACCEL_SHIFT, 'T', ID_TEST_RF},
        {wxACCEL_CTRL, 'Q', wxID_EXIT},
    };
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(keys)), keys));

    statusTimer.fn = [this] { startStatusUpdate(); };
    portRefreshTimer.Start(kPortRefreshMs);
    statusTimer.Start(kStatusPollMs);
}

VarnelConfigFrame::~VarnelConfigFrame() {
    lifetime_.end();
    portRefreshTimer.Stop();
    statusTimer.Stop();
    drainJobs();
}

void VarnelConfigFrame::drainJobs() {
    // The jobs still queued hold the model, so it (with its runner and open port) would outlive
    // the window and keep posting. With the port closed and the connection gone they all fail
    // at their first request; the marker then tells that the runner has let go of them.
    closeDevice(model);
    waitForQueuedJobs();
}

void VarnelConfigFrame::waitForQueuedJobs() {
    auto marker = std::make_shared<DrainMarker>();
    auto reached = marker->reached.get_future();
    try {
        model->runner.addTask(marker);
    } catch (const std::exception&) {
        return;
    }
    reached.wait_for(kDrainWait);
}

void VarnelConfigFrame::setWindowIcon() {
#ifdef __WXMSW__
    SetIcon(wxIcon("IDI_APPICON"));
#else
    // Built into the program, so that an installed copy needs no data files of its own.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    wxIconBundle icons;
    for (const auto& png : appIconPngs) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap::NewFromPNGData(png.data, png.size));
        if (icon.IsOk()) icons.AddIcon(icon);
    }
    SetIcons(icons);
#endif
}

void VarnelConfigFrame::startJob(const std::shared_ptr<AsyncTask>& task,
                                 std::function<void()> onSuccess,
                                 std::function<void(const UserText&)> onError) {
    // An outcome that belongs to a connection since replaced or dropped is about a device the
    // window no longer shows: a stale failure must not disconnect the new connection. Held weakly,
    // so a queued job does not keep a dropped connection's port open.
    const std::weak_ptr<DeviceComm::Connection> startedWith = model->connection();
    const auto current = [this, startedWith] {
        const auto now = model->connection();
        return !startedWith.owner_before(now) && !now.owner_before(startedWith);
    };
    // The window is touched on the GUI thread, and only while it exists.
    postOutcomeToGuiThread(
        *task, lifetime_.token(),
        [current, onSuccess = std::move(onSuccess)] {
            if (current()) onSuccess();
        },
        [current, onError = std::move(onError)](const UserText& error) {
            if (current()) onError(error);
        });
    model->runner.addTask(task);
}

void VarnelConfigFrame::showError(const UserText& text) {
    wxMessageBox(userText(text), _("Error"), wxOK | wxICON_ERROR, this);
}

void VarnelConfigFrame::onQuit(wxCommandEvent&) { Close(); }

bool VarnelConfigFrame::hasUnsavedEdits() {
    // While a load or save runs, or without a device, Save could not take the edits anyway.
    if (!panelAsHeld_ || !model->connection() || !saveButton->IsEnabled()) return false;
    // Written over the same record, the fields the panel does not show compare equal.
    WsprSettings shown = *panelAsHeld_;
    try {
        settingsPanel->storeSettings(shown);
    } catch (const std::exception&) {
        // A value the panel cannot even read is an edit of the user's.
        return true;
    }
    return !(shown == *panelAsHeld_);
}

void VarnelConfigFrame::onClose(wxCloseEvent& event) {
    if (event.CanVeto() && saving_) {
        closeAfterSave_ = true;
        SetStatusText(_("Saving... the window closes once the Varnel has the settings."));
        event.Veto();
        return;
    }
    if (event.CanVeto() && hasUnsavedEdits()) {
        wxMessageDialog ask(this,
                            _("The WSPR settings shown have not been saved to the Varnel. Save "
                              "them before closing?"),
                            _("Unsaved settings"), wxYES_NO | wxCANCEL | wxICON_QUESTION);
        ask.SetYesNoCancelLabels(_("&Save"), _("&Discard"), _("&Cancel"));
        switch (ask.ShowModal()) {
            case wxID_YES:
                // The save's own checks and questions come next; a refused or failed save
                // keeps the window, with the edits.
                closeAfterSave_ = deviceSave();
                event.Veto();
                return;
            case wxID_NO:
                break;
            default:
                event.Veto();
                return;
        }
    }
    event.Skip();
}

void VarnelConfigFrame::onConnect(wxCommandEvent&) {
    enterConnecting();
    try {
        openDevice(model, portList->selectedPortName(),
                   [this] { return portList->getSelectedPort(); });
        connectStartComm(false);
    } catch (const DeviceOpenFailure& failure) {
        // The error as it always read, then why the port cannot be used and what to do.
        const std::string text =
            failure.text([](const UserText& line) { return userText(line).utf8_string(); });
        wxMessageBox(wxString::FromUTF8(text), _("Error"), wxOK | wxICON_ERROR, this);
        setDisconnected();
    } catch (const std::exception& error) {
        showError(userTextOf(error));
        setDisconnected();
    }
}

void VarnelConfigFrame::onUpdateFirmware(wxCommandEvent&) { updateFirmware(); }

void VarnelConfigFrame::onSave(wxCommandEvent&) { deviceSave(); }

void VarnelConfigFrame::onTestRf(wxCommandEvent&) {
    // Destroyed as soon as the test ends. While it is open, losing the device must reach it.
    Dlg_TestRF dialog(this, model);
    rfTest_ = &dialog;
    struct Forget {
        Dlg_TestRF*& dialog;
        ~Forget() { dialog = nullptr; }
    } forget{rfTest_};
    dialog.ShowModal();
}

void VarnelConfigFrame::onWhoHearsMe(wxCommandEvent&) {
    // Enabled only once the device's settings are loaded, so the model holds them.
    SpotsFetch::Request request = SpotsFetch::Request::forDevice(model->settings());
    request.server = spotsServer;
    SpotsDialog dialog(this, std::move(request));
    dialog.ShowModal();
    focusIfLost();
}

void VarnelConfigFrame::updateFirmware() { runFirmwareUpdate(); }

bool VarnelConfigFrame::isClipped() {
    const wxSize area = GetClientSize();
    const wxSize needed = GetSizer() ? GetSizer()->GetMinSize() : area;
    return area.x < needed.x || area.y < needed.y;
}

void VarnelConfigFrame::fitIfClipped() {
    if (isClipped()) settingsPanel->refit();
}

void VarnelConfigFrame::onSize(wxSizeEvent& event) {
    event.Skip();
    if (!isClipped() || GetSize() == tooSmallAt_) return;
    tooSmallAt_ = GetSize();
    // After the size change has been handled: fitting changes the size again.
    CallAfter([this] { settingsPanel->refit(); });
}

bool VarnelConfigFrame::runFirmwareUpdate() {
    HexFile image;
    const std::optional<FirmwareVersion> running = runningFirmware(*model);
    {
        Dlg_FirmwareChoose chooser(this, model->info(), running);
        if (chooser.ShowModal() != wxID_OK || !chooser.hasFile) return false;
        image = chooser.hexFile;
    }
    if (const char* question = firmwareUpdateQuestion(image.version(), running)) {
        const wxString caption = question == kFirmwareOlderText ? _("Confirm firmware downgrade")
                                                                : _("Confirm firmware reinstall");
        const int answer =
            wxMessageBox(userText(question) + " " + _("Are you sure you want to continue?"),
                         caption, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this);
        if (answer != wxYES) return false;
    }
    const FirmwareVersion version = image.version();
    FirmwareUpdate::Snapshot outcome;
    {
        // The progress dialog keeps the timers running. A status poll would only slow the
        // update down, and failed polls while the device restarts would disconnect the window
        // and take the connection away from the update half-way.
        const SetWhile<FirmwareVersion> updating(updatingTo_, version);
        showUpdating();
        // A poll queued before (the timer runs while the chooser is open) would otherwise talk
        // to the device while it enters its bootloader. It takes one exchange at most.
        waitForQueuedJobs();
        // The update's reconnect tells what the device runs now.
        outcome = FirmwareUpdate_runUi(this, model, std::move(image));
    }
    enterConnecting();
    // The device has restarted or been left in its bootloader: its status from before is gone,
    // and its version is the one the reconnect read. Shown so before any box about the outcome.
    statusLabel->Hide();
    showFirmwareVersion();
    if (!outcome.succeeded) {
        showUnfinishedUpdate(outcome);
    } else if (!outcome.reconnected) {
        showUnableToConnect(outcome.reconnectError);
    } else if (outcome.modeAfter != DeviceMode::Application) {
        // Written and verified, but not started: disconnected, with what to do about it.
        setDisconnected();
        FirmwareUpdate_showNotStarted(this, outcome);
    } else {
        afterConnect(true, version);
    }
    focusIfLost();
    return true;
}

void VarnelConfigFrame::showUnfinishedUpdate(const FirmwareUpdate::Snapshot& outcome) {
    // The reconnect's own failure is part of the one box; the window meanwhile shows the state
    // the device is in.
    const bool runs = outcome.reconnected && outcome.modeAfter == DeviceMode::Application;
    // A device without valid firmware, or gone, leaves the window disconnected, as after a
    // connect that found no firmware and was not updated: the box says to connect again.
    if (!runs) setDisconnected();
    FirmwareUpdate_showUnfinished(this, outcome);
    if (runs) deviceLoad();
}

void VarnelConfigFrame::enterConnecting() {
    SetStatusText(_("Connecting..."));
    keepFocusOutOf(connectButton);
    connectButton->Disable();
    // Until the load has shown the new device's settings, the panel still holds the last
    // device's: saving them, or updating firmware, would act on the wrong device.
    enableDeviceControls(false);
}

void VarnelConfigFrame::connectStartComm(bool afterUpdate) {
    startConnect(afterUpdate, std::nullopt);
}

void VarnelConfigFrame::startConnect(bool afterUpdate, std::optional<FirmwareVersion> installed) {
    startJob(
        std::make_shared<Task_Connect>(model),
        [this, afterUpdate, installed] { afterConnect(afterUpdate, installed); },
        [this](const UserText& error) { showUnableToConnect(error); });
}

void VarnelConfigFrame::showUnableToConnect(const UserText& error) {
    // Disconnected first, so that nothing of the device shows behind the box.
    setDisconnected();
    wxMessageBox(userText(kUnableToConnectText) + "\n" + userText(error), _("Error"),
                 wxOK | wxICON_ERROR, this);
}

void VarnelConfigFrame::afterConnect(bool afterUpdate,
                                     const std::optional<FirmwareVersion>& installed) {
    if (model->mode() == DeviceMode::Application) {
        // An application runs, but maybe not the one just programmed. The user is told, and the
        // window carries on with what the device runs, so the update can be tried again.
        if (installed) {
            if (const auto mismatch =
                    updatedFirmwareMismatch(model->info().firmwareVersion, *installed)) {
                showError(*mismatch);
            } else {
                announceUpdate_ = installed;
            }
        }
        deviceLoad();
    } else if (afterUpdate) {
        setDisconnected();
        wxMessageBox(userText(kNoFirmwareAfterUpdateText), _("Error"), wxOK | wxICON_ERROR, this);
    } else {
        wxMessageBox(userText(kNoValidFirmwareText), _("Error"), wxOK | wxICON_ERROR, this);
        // Without an update there is nothing this connection can do, and Connect is still
        // disabled from the connect: give the user the window back, with the way to the update.
        if (!runFirmwareUpdate()) {
            setDisconnected();
            SetStatusText(userText(kConnectToInstallFirmwareText));
        }
    }
}

void VarnelConfigFrame::startStatusUpdate() {
    if (updatingTo_) return;
    const auto connection = model ? model->connection() : nullptr;
    if (!connection || !connection->isOpen()) {
        // Hidden, so the line's space stays empty; the text is for whoever shows it next.
        statusLabel->Hide();
        statusLabel->SetLabelText(_("Status: disconnected"));
        return;
    }
    startJob(
        std::make_shared<Task_StatusCheck>(model), [this] { showDeviceStatus(); },
        [this](const UserText&) { statusPollFailed(); });
}

void VarnelConfigFrame::statusPollFailed() {
    // A poll from before the update failing now says nothing of the device after it, and a
    // disconnect would take the connection away from the update half-way.
    if (updatingTo_) return;
    // A device that misses a poll now and then is not worth bothering the user about.
    ++statusFailureCount;
    if (statusFailureCount > kStatusFailuresTolerated) {
        setDisconnected();
        // Unplugged, or gone silent: either way the user should not find out from greyed
        // controls alone.
        SetStatusText(_("The Varnel stopped answering and was disconnected."));
    }
}

void VarnelConfigFrame::showDeviceStatus() {
    if (updatingTo_) {
        statusLabel->SetLabelText(userText(kUpdatingStatusText));
        statusLabel->Show();
        fitIfClipped();
        return;
    }
    statusFailureCount = 0;
    if (!model->info().firmwareVersion.supportsMessage(MsgType::GetStatus)) {
        statusLabel->Hide();
        return;
    }
    statusLabel->SetLabelText(userText(deviceStatusText(model->status(), model->statusDetail())));
    statusLabel->Show();
    // The longest texts are wider than the settings below.
    fitIfClipped();
}

void VarnelConfigFrame::setDisconnected() {
    // An RF test still open must queue nothing after the stop sent here, the last request this
    // connection carries.
    if (rfTest_) rfTest_->stopSending();
    sendOwedTestRFStop(model);
    model->setConnection(nullptr);
    panelAsHeld_.reset();
    saving_ = false;
    closeAfterSave_ = false;
    announceUpdate_.reset();
    showFirmwareVersion();
    SetStatusText("");
    statusLabel->SetLabelText(_("Disconnected"));
    connectButton->Enable();
    enableDeviceControls(false);
    // Last, so that the polls that go on while its box is up find no connection to fail on.
    if (rfTest_) rfTest_->connectionLost();
}

void VarnelConfigFrame::keepFocusOutOf(wxWindow* area) {
    // A control disabled while it has the keyboard focus takes the focus with it, and a window
    // without a focused control hears no keys, Ctrl+Shift+T among them. The port list is never
    // disabled.
    for (wxWindow* window = wxWindow::FindFocus(); window != nullptr;
         window = window->GetParent()) {
        if (window == area) {
            portList->SetFocus();
            return;
        }
    }
}

void VarnelConfigFrame::showFirmwareVersion() {
    if (updatingTo_) {
        firmwareVersionLabel->SetLabelText(
            userText(UserText(kFirmwareBeingUpdatedText, {updatingTo_->toString()})));
    } else if (!model->connection()) {
        firmwareVersionLabel->SetLabelText(wxString(_("Firmware version:")) +
                                           _(" none (disconnected)"));
    } else {
        firmwareVersionLabel->SetLabelText(
            wxString(_("Firmware version:")) + " " +
            wxString::FromUTF8(model->info().firmwareVersion.toString()));
    }
}

void VarnelConfigFrame::showUpdating() {
    // "Settings loaded." and the like are about the firmware on its way out.
    SetStatusText("");
    keepFocusOutOf(connectButton);
    connectButton->Disable();
    enableDeviceControls(false);
    showFirmwareVersion();
    showDeviceStatus();
}

void VarnelConfigFrame::enableDeviceControls(bool on) {
    if (!on) {
        keepFocusOutOf(settingsPanel);
        keepFocusOutOf(saveButton);
        keepFocusOutOf(updateFirmwareButton);
        keepFocusOutOf(whoHearsMeButton);
    }
    settingsPanel->enableControls(on);
    saveButton->Enable(on);
    updateFirmwareButton->Enable(on);
    whoHearsMeButton->Enable(on);
}

void VarnelConfigFrame::deviceLoad() {
    SetStatusText(_("Loading..."));
    startJob(
        std::make_shared<Task_WSPRLoad>(model), [this] { settingsLoaded(); },
        [this](const UserText& error) {
            // Disconnected first, so that nothing of the lost device shows behind the box.
            setDisconnected();
            showError(error);
        });
}

void VarnelConfigFrame::settingsLoaded() {
    if (announceUpdate_) {
        SetStatusText(userText(UserText(kUpdateSucceededText, {announceUpdate_->toString()})));
        announceUpdate_.reset();
    } else {
        SetStatusText(_("Settings loaded."));
    }
    connectButton->Enable();
    settingsPanel->loadSettings(model->settings());
    enableDeviceControls(true);
    panelAsHeld_ = model->settings();
    try {
        settingsPanel->storeSettings(*panelAsHeld_);
    } catch (const std::exception&) {
        panelAsHeld_.reset();
    }
    // Failures of an earlier connection's polls must not count against this one.
    statusFailureCount = 0;
    if (model->info().firmwareVersion < requiredFirmwareVersion) {
        // The first status poll then waits for the status timer.
        wxMessageBox(wxString::Format(_("A firmware update has been released which fixes a bug in "
                                        "your Varnel. Before adjusting settings, please update "
                                        "the firmware.\n\nVisit %s to download the update and "
                                        "for instructions."),
                                      wxString::FromUTF8(firmwareDownloadUrl)),
                     _("Firmware update required"), wxOK | wxICON_WARNING, this);
    } else {
        startStatusUpdate();
    }
    showFirmwareVersion();
    focusIfLost();
}

void VarnelConfigFrame::focusIfLost() {
    wxWindow* focus = wxWindow::FindFocus();
    if (focus != nullptr && (focus->IsEnabled() || wxGetTopLevelParent(focus) != this)) return;
    (updateFirmwareButton->IsEnabled() ? static_cast<wxWindow*>(updateFirmwareButton)
                                       : static_cast<wxWindow*>(portList))
        ->SetFocus();
}

bool VarnelConfigFrame::deviceSave() {
    const auto connection = model->connection();
    if (!connection) return false;
    if (!settingsPanel->validateLocator()) return false;

    const WsprSettings deviceHolds = model->settings();
    WsprSettings edited = deviceHolds;
    WsprSettings toSave;
    try {
        settingsPanel->storeSettings(edited);
        toSave = settingsToSave(model->info(), deviceHolds, edited);
    } catch (const SaveRefused& refusal) {
        if (refusal.check == SaveCheck::Callsign) {
            wxMessageBox(userText(refusal.userText), _("Invalid WSPR callsign"),
                         wxOK | wxICON_ERROR, this);
        } else {
            showError(refusal.userText);
        }
        return false;
    } catch (const std::exception& error) {
        showError(userTextOf(error));
        return false;
    }

    if (sixtyMetreBandMovedOnto(deviceHolds, toSave) != nullptr && !confirm60mBand()) return false;
    // The timers ran under the boxes above: failed status polls may have dropped the connection
    // meanwhile, and then there is nothing left to save to.
    if (model->connection() != connection) return false;

    SetStatusText(_("Saving..."));
    keepFocusOutOf(saveButton);
    keepFocusOutOf(connectButton);
    keepFocusOutOf(updateFirmwareButton);
    saveButton->Disable();
    // A new connection or a firmware update would pull the device away from under the save.
    connectButton->Disable();
    updateFirmwareButton->Disable();
    saving_ = true;
    startJob(
        std::make_shared<Task_WSPRSave>(model, toSave),
        [this, edited] {
            saving_ = false;
            SetStatusText(_("Settings saved."));
            // Edits made while the save ran are still unsaved.
            panelAsHeld_ = edited;
            settingsPanel->refreshStatsLink();
            saveButton->Enable();
            connectButton->Enable();
            updateFirmwareButton->Enable();
            if (closeAfterSave_) {
                closeAfterSave_ = false;
                Close();
            }
        },
        [this](const UserText& error) {
            setDisconnected();
            showError(error);
        });
    return true;
}

bool VarnelConfigFrame::confirm60mBand() { return askSixtyMetres(this); }

// The table stays at the end of the file: clang-format cannot lay it out and is off from here.
// clang-format off
wxBEGIN_EVENT_TABLE(VarnelConfigFrame, wxFrame)
    EVT_MENU(wxID_EXIT, VarnelConfigFrame::onQuit)
    EVT_BUTTON(VarnelConfigFrame::ID_CONNECT, VarnelConfigFrame::onConnect)
    EVT_BUTTON(VarnelConfigFrame::ID_UPDATE_FIRMWARE, VarnelConfigFrame::onUpdateFirmware)
    EVT_BUTTON(VarnelConfigFrame::ID_SAVE, VarnelConfigFrame::onSave)
    EVT_BUTTON(VarnelConfigFrame::ID_TEST_RF, VarnelConfigFrame::onTestRf)
    EVT_BUTTON(VarnelConfigFrame::ID_WHO_HEARS_ME, VarnelConfigFrame::onWhoHearsMe)
    EVT_SIZE(VarnelConfigFrame::onSize)
    EVT_CLOSE(VarnelConfigFrame::onClose)
    // The accelerator's command arrives as a menu event.
    EVT_MENU(VarnelConfigFrame::ID_TEST_RF, VarnelConfigFrame::onTestRf)
wxEND_EVENT_TABLE()
