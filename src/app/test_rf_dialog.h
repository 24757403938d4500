#pragma once
// The RF output test dialog. While it is open the connected device transmits a carrier at the
// frequency and PA bias shown in it; every change of either value is sent at once, and closing
// the dialog ends the test. Opened without a connection it sends nothing at all.
//
// The test itself is an RfTest (its requests on a runner of their own, the stop owed sent last);
// the dialog shows it and passes on the user's changes. A frequency outside the Varnel's WSPR bands
// or on 60m is sent only once the user has said Yes to the question it raises (rfTestQuestions),
// which then holds until the dialog closes; a No puts the last value sent back and sends
// nothing. A line under the values says what the carrier is doing. A failed request shows its error
// and closes the dialog. Closing waits a moment, with the dialog still running its events, for the
// device to acknowledge the stop, and says so when it does not. Every method runs on the GUI
// thread.

#include <wx/dialog.h>
#include <wx/timer.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/run_on_gui_thread.h"
#include "jobs/async_task.h"
#include "jobs/device_model.h"
#include "jobs/test_rf_job.h"
#include "workflows/rf_test.h"

class wxSpinCtrl;
class wxSpinCtrlDouble;
class wxStaticText;

// The values of the last test request queued in this run of the program: the next dialog opens
// with them. Kept in memory only.
extern uint64_t lastTestFrequency;
extern uint16_t lastTestBias;

class Dlg_TestRF : public wxDialog {
public:
    enum {
        ID_TEST_FREQUENCY = 6099,
        ID_TEST_BIAS = 6100,
    };

    // Builds the dialog with the remembered values and, when the model is connected, sends them
    // to the device straight away. `model` may be empty.
    Dlg_TestRF(wxWindow* parent, std::shared_ptr<DeviceModel> model);
    // A dialog that did not end through its Close button (deleted as it stands) ends the test
    // here: it lets a test request already under way finish, drops those still waiting, sends
    // the stop owed and waits for it as closing does.
    ~Dlg_TestRF() override;

    // Queues one test request with the values shown and remembers them; does nothing when not
    // connected or once the test is ending. The frequency's fraction of a hertz is cut off. A
    // frequency that raises a question the user has not yet answered Yes is asked about first.
    void writeToDevice();

    // Sends no more test requests: lets the one under way finish and drops those still waiting.
    // For whoever sends the stop request next (the main window, closing the port).
    void stopSending();
    // The main window lost the device while the test was open (after its stopSending and the stop
    // it sent): says so and ends the dialog, sending nothing more.
    void connectionLost();

protected:
    // Bound to every change notification of both controls.
    void onValueChange(wxCommandEvent& event);
    // The Close button; the close box, Escape and Close() reach it too.
    void onClose(wxCommandEvent& event);

    std::shared_ptr<DeviceModel> model;
    wxSpinCtrlDouble* frequencyCtrl = nullptr;
    wxSpinCtrl* biasCtrl = nullptr;
    // What the carrier is doing, under the values.
    wxStaticText* carrierLine = nullptr;

private:
    RfTest test_;

protected:
    // The runner the test requests go out on.
    AsyncTaskRunner& runner;

private:
    uint64_t shownFrequency() const;
    uint16_t shownBias() const;
    void showError(const UserText& text);
    // Asks what the frequency needs the user's word for and has not had it yet: true when every
    // answer was Yes. Without a connection nothing is sent, and nothing is asked.
    bool agreedTo(uint64_t frequency);
    // The carrier line, from the test's state.
    void showCarrier();
    // Polls the stop until it has settled, then ends the dialog.
    void onStopPoll(wxTimerEvent& event);
    // Tells the user about a stop that was not acknowledged, then ends the dialog.
    void finishClose();
    // Ends the modal loop, or hides a dialog shown without one.
    void endDialog();

    // The values of the last change handled, so that a value entered again unchanged is not sent
    // again.
    uint64_t handledFrequency_ = 0;
    uint16_t handledBias_ = 0;
    // Set once the dialog is ending.
    bool ending_ = false;
    // What the user has said Yes to in this dialog.
    RfTestConsent consent_;
    // The stop being waited for while the dialog closes.
    std::unique_ptr<TestRFStop> stop_;
    wxTimer stopPoll_;
    GuiLifetime lifetime_;

    wxDECLARE_EVENT_TABLE();
};
