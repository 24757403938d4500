#pragma once
// The program's only top-level window. It owns the device model, lists the serial ports,
// connects to the chosen one, shows the firmware version and the device's running status, loads
// the WSPR settings into the settings panel and saves them back, and disconnects when the device
// stops answering.
//
// Device work runs as jobs on the model's runner; their handlers post the window's completion
// steps back to the GUI thread through this window's lifetime token, so a job that ends after the
// window has gone, or after the connection it started on was dropped or replaced, changes
// nothing. Every method runs on the GUI thread.

#include <wx/frame.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/run_on_gui_thread.h"
#include "app/timer_fn.h"
#include "devicelink/firmware_version.h"
#include "devicelink/ui_text.h"
#include "devicelink/wspr_settings.h"
#include "jobs/device_model.h"
#include "spots/spots_client.h"
#include "workflows/firmware_update.h"

class wxButton;
class wxPanel;
class wxStaticText;
class AsyncTask;
class Box_WSPRSettings;
class Dlg_TestRF;
class PortChooseList;

class VarnelConfigFrame : public wxFrame {
public:
    enum {
        ID_SAVE = 6000,
        ID_CONNECT = 6001,
        ID_UPDATE_FIRMWARE = 6002,
        // No control carries it: Ctrl+Shift+T (the window's accelerator table) sends it.
        ID_TEST_RF = 6003,
        ID_WHO_HEARS_ME = 6004,
    };

    // The firmware before this one has a bug that needs an update; loading tells the user so.
    static constexpr FirmwareVersion requiredFirmwareVersion{1, 0, 5, 20170119};
    static constexpr int kPortRefreshMs = 2000;
    static constexpr int kStatusPollMs = 1000;
    // More failed status polls in a row than this disconnect.
    static constexpr int32_t kStatusFailuresTolerated = 3;

    VarnelConfigFrame(const wxString& title, const wxPoint& pos, const wxSize& size);
    // Stops the timers and lets the model's runner finish what it holds with the port closed, so
    // no job of this window outlives it.
    ~VarnelConfigFrame() override;

protected:
    // Shows the status the last poll stored in the model; during a firmware update, that it is
    // updating.
    void showDeviceStatus();
    // Drops the connection and puts the window into its disconnected look. An RF test still owed
    // its stop gets it first; an RF test dialog still open is told and closes.
    void setDisconnected();
    // What Save does: the panel's record goes through settingsToSave and, after the 60 m
    // question where it moves onto 60 m, to the save job; a failed check sends nothing. True when
    // the save job was started.
    bool deviceSave();
    // Ctrl+Q: closes as the window manager's close button does, question included.
    void onQuit(wxCommandEvent& event);
    // Closing a window that shows settings the device does not hold asks whether to save them,
    // drop them or stay; Save closes only once the device has taken them. A save under way is
    // let finish first: cut off half-way it would leave the device with part of the settings.
    void onClose(wxCloseEvent& event);
    // The panel holds edits that were neither saved nor loaded, on a loaded, idle connection.
    bool hasUnsavedEdits();
    void onConnect(wxCommandEvent& event);
    void onUpdateFirmware(wxCommandEvent& event);
    void onSave(wxCommandEvent& event);
    void onTestRf(wxCommandEvent& event);
    // Opens "Who hears me?" for the callsign the device holds (not an unsaved edit of it): the
    // one receivers hear.
    void onWhoHearsMe(wxCommandEvent& event);
    // A window manager may take its frame out of the size the window was fitted to before it
    // was shown; the window then fits itself again.
    void onSize(wxSizeEvent& event);
    // The window's area is smaller than what it lays out.
    bool isClipped();
    // Fits the window again when a text grew wider than it.
    void fitIfClipped();

    std::shared_ptr<DeviceModel> model;
    wxButton* saveButton = nullptr;
    wxStaticText* statusLabel = nullptr;
    Box_WSPRSettings* settingsPanel = nullptr;
    TimerFn portRefreshTimer;
    TimerFn statusTimer;
    PortChooseList* portList = nullptr;
    wxButton* connectButton = nullptr;
    wxButton* updateFirmwareButton = nullptr;
    wxButton* whoHearsMeButton = nullptr;
    // Where "Who hears me?" asks: the public WSPR database.
    std::string spotsServer = kDefaultSpotsServer;
    wxStaticText* firmwareVersionLabel = nullptr;
    wxPanel* mainPanel = nullptr;
    int32_t statusFailureCount = 0;

private:
    // Starts the connect job on the open connection. afterUpdate: the firmware was just
    // replaced, so a device still without application firmware is an error, not an offer.
    void connectStartComm(bool afterUpdate);
    // Starts one status poll, or shows the disconnected state of the status line. Does nothing
    // while a firmware update runs.
    void startStatusUpdate();
    // During a firmware update, the version being installed.
    void showFirmwareVersion();
    // The window while a firmware update runs: its lines say so and nothing can be started.
    void showUpdating();
    // The settings panel, Save and Update firmware; Connect is left alone.
    void enableDeviceControls(bool on);
    // Starts the settings load job.
    void deviceLoad();
    void updateFirmware();
    // Asks whether the user may transmit on 60 m; true for OK.
    bool confirm60mBand();
    // Queues a job on the model's runner; its outcome reaches the GUI thread as a call of one of
    // the two functions, and only while this window exists.
    void startJob(const std::shared_ptr<AsyncTask>& task, std::function<void()> onSuccess,
                  std::function<void(const UserText&)> onError);
    // connectStartComm, and with `installed` (the version of a file just programmed) a check
    // after the connect that the device runs it.
    void startConnect(bool afterUpdate, std::optional<FirmwareVersion> installed);
    // Before a connect job: the status bar says so, and Connect and the device's controls wait
    // for the load.
    void enterConnecting();
    void afterConnect(bool afterUpdate, const std::optional<FirmwareVersion>& installed);
    // The disconnected window, then "Unable to connect." with the reason.
    void showUnableToConnect(const UserText& error);
    // An update that did not succeed: the window as the device is left (disconnected, unless
    // the reconnect found application firmware running, which is then loaded), then one box.
    void showUnfinishedUpdate(const FirmwareUpdate::Snapshot& outcome);
    // updateFirmware's steps; false when the user stopped before the update, so nothing changed.
    bool runFirmwareUpdate();
    void statusPollFailed();
    void settingsLoaded();
    // A text of the core, shown through userText.
    void showError(const UserText& text);
    void setWindowIcon();
    // Moves the keyboard focus to the port list when it is in `area`, which is about to be
    // disabled.
    void keepFocusOutOf(wxWindow* area);
    // Runs on destruction: see the destructor.
    void drainJobs();
    // Blocks until the jobs queued on the model's runner so far have run (at most a few seconds).
    void waitForQueuedJobs();

    // The panel's record as the last load or save left it: what the device holds, as the panel
    // writes it. Empty while no device's settings are shown.
    std::optional<WsprSettings> panelAsHeld_;
    // Save was chosen in the close question, or the window was closed during a save: the window
    // closes once the save has succeeded.
    bool closeAfterSave_ = false;
    // The save job has been queued and has not ended.
    bool saving_ = false;
    // Set by a reconnect that found the firmware just installed running; said once loaded.
    std::optional<FirmwareVersion> announceUpdate_;
    // A modal dialog gives the focus back to the control that had it, which may have been
    // disabled meanwhile; without a focused control the window hears no keys at all.
    void focusIfLost();

    // The version being installed while a firmware update runs: no status polls meanwhile, and
    // the firmware and status lines say that it is updating.
    std::optional<FirmwareVersion> updatingTo_;
    // The RF test dialog while it is open.
    Dlg_TestRF* rfTest_ = nullptr;
    // The size of the window when it last found itself too small, so that a size it cannot
    // leave (a screen too small) does not start fitting over and over.
    wxSize tooSmallAt_;

    GuiLifetime lifetime_;

    wxDECLARE_EVENT_TABLE();
};
