#include "app/test_rf_dialog.h"

#include <wx/gbsizer.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include <algorithm>
#include <utility>

#include "app/transmit_questions.h"
#include "jobs/test_rf_job.h"
#include "widgets/user_text.h"

uint64_t lastTestFrequency = kRfTestDefaultHz;
uint16_t lastTestBias = kRfTestDefaultBias;

namespace {

// How often a closing dialog looks whether the device has acknowledged the stop.
constexpr int kStopPollMs = 10;

// Without a parent, like the dialog's other error boxes, so the box does not depend on the
// dialog it is about to close.
void showStopNotConfirmed() {
    wxMessageBox(userText(kTestRFStopUnconfirmedText), _("Error"), wxOK | wxICON_ERROR);
}

}  // namespace

Dlg_TestRF::Dlg_TestRF(wxWindow* parent, std::shared_ptr<DeviceModel> model)
    : wxDialog(parent, wxID_ANY, _("RF output test")),
      model(model),
      test_(model),
      runner(test_.runner()),
      stopPoll_(this) {
    Bind(wxEVT_TIMER, &Dlg_TestRF::onStopPoll, this, stopPoll_.GetId());
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    dialogSizer->Add(panel, wxSizerFlags(0).Expand().Border(wxALL, 10));
    dialogSizer->AddStretchSpacer(1);
    dialogSizer->Add(CreateStdDialogButtonSizer(wxCLOSE),
                     wxSizerFlags().Expand().Border(wxALL, 10));

    auto* grid = new wxGridBagSizer(0, 0);
    const int labelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
    const int controlFlags = wxALIGN_CENTER_VERTICAL | wxEXPAND | wxALL;
    grid->Add(new wxStaticText(panel, wxID_ANY, _("&Frequency / Hz:")), wxGBPosition(0, 0),
              wxDefaultSpan, labelFlags, 1);
    // The remembered frequency had its Yes in an earlier dialog, perhaps for another device: one
    // that needs the user's word again starts from the default, which every board transmits on.
    const bool connected = model && model->connection();
    if (connected) {
        const RfTestQuestions questions = rfTestQuestions(lastTestFrequency, model->info());
        if (questions.outsideBands || questions.sixtyMetres) lastTestFrequency = kRfTestDefaultHz;
    }
    frequencyCtrl = new wxSpinCtrlDouble(
        panel, ID_TEST_FREQUENCY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
        wxSP_ARROW_KEYS | wxALIGN_RIGHT, static_cast<double>(kRfTestLowestHz),
        static_cast<double>(kRfTestHighestHz), static_cast<double>(lastTestFrequency), 1);
    grid->Add(frequencyCtrl, wxGBPosition(0, 1), wxDefaultSpan, controlFlags, 1);
    grid->Add(new wxStaticText(panel, wxID_ANY, _("PA &bias:")), wxGBPosition(1, 0), wxDefaultSpan,
              labelFlags, 1);
    biasCtrl = new wxSpinCtrl(panel, ID_TEST_BIAS, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxSP_ARROW_KEYS | wxALIGN_RIGHT, kRfTestLowestBias,
                              kRfTestHighestBias, lastTestBias);
    grid->Add(biasCtrl, wxGBPosition(1, 1), wxDefaultSpan, controlFlags, 1);

    panel->SetSizerAndFit(grid);

    // Below the values, as wide as its longest text, so that the dialog keeps its size as the
    // line changes.
    carrierLine = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxST_NO_AUTORESIZE);
    wxSize lineSize;
    for (const auto state : {RfTestCarrier::State::Off, RfTestCarrier::State::Sending,
                             RfTestCarrier::State::On, RfTestCarrier::State::Ending}) {
        const wxSize size = carrierLine->GetTextExtent(
            userText(rfTestCarrierLine({state, kRfTestHighestHz, kRfTestHighestBias})));
        lineSize.x = std::max(lineSize.x, size.x);
        lineSize.y = std::max(lineSize.y, size.y);
    }
    carrierLine->SetMinSize(lineSize);
    dialogSizer->Insert(1, carrierLine, wxSizerFlags(0).Expand().Border(wxLEFT | wxRIGHT, 11));
    SetSizerAndFit(dialogSizer);

    handledFrequency_ = shownFrequency();
    handledBias_ = shownBias();
    writeToDevice();
    showCarrier();
}

Dlg_TestRF::~Dlg_TestRF() {
    lifetime_.end();
    stopPoll_.Stop();
    stopSending();
    // A dialog that ended through closing has sent its stop already, or the main window has.
    if (ending_) return;
    if (!test_.stop()) showStopNotConfirmed();
}

void Dlg_TestRF::stopSending() {
    if (!test_.sending()) return;
    test_.stopSending();
    frequencyCtrl->Disable();
    biasCtrl->Disable();
    showCarrier();
}

void Dlg_TestRF::onClose(wxCommandEvent&) {
    if (ending_) return;
    ending_ = true;
    stopSending();
    // The dialog stays up, handling its events, until the device has answered the stop or the
    // wait is over.
    stop_ = test_.beginStop();
    if (stop_->settled()) {
        finishClose();
    } else {
        stopPoll_.Start(kStopPollMs);
    }
}

void Dlg_TestRF::onStopPoll(wxTimerEvent&) {
    if (!stop_ || !stop_->settled()) return;
    stopPoll_.Stop();
    finishClose();
}

void Dlg_TestRF::finishClose() {
    const bool confirmed = stop_->acknowledged();
    stop_.reset();
    if (!confirmed) showStopNotConfirmed();
    endDialog();
}

void Dlg_TestRF::connectionLost() {
    // Whatever the stop being waited for would say, the window's own stop came after it.
    stopPoll_.Stop();
    stop_.reset();
    ending_ = true;
    stopSending();
    wxMessageBox(_("The connection to the device was lost during the RF test. The device may "
                   "still be transmitting: unplug it to stop it."),
                 _("Error"), wxOK | wxICON_ERROR);
    endDialog();
}

void Dlg_TestRF::endDialog() {
    if (IsModal()) {
        EndModal(wxID_CLOSE);
    } else {
        Hide();
    }
}

uint64_t Dlg_TestRF::shownFrequency() const {
    // The control keeps its value within its range, so the conversion cannot overflow.
    return static_cast<uint64_t>(frequencyCtrl->GetValue());
}

uint16_t Dlg_TestRF::shownBias() const { return static_cast<uint16_t>(biasCtrl->GetValue()); }

void Dlg_TestRF::writeToDevice() {
    const uint64_t frequency = shownFrequency();
    if (!agreedTo(frequency)) {
        // Back to the value last sent; the device goes on with it.
        frequencyCtrl->SetValue(static_cast<double>(handledFrequency_));
        return;
    }
    const uint16_t bias = shownBias();
    const bool queued = test_.queue(frequency, bias, [this](AsyncTask& task) {
        postOutcomeToGuiThread(
            task, lifetime_.token(), [this] { showCarrier(); },
            [this](const UserText& error) {
                showCarrier();
                showError(error);
            });
    });
    if (!queued) return;
    lastTestFrequency = frequency;
    lastTestBias = bias;
    showCarrier();
}

bool Dlg_TestRF::agreedTo(uint64_t frequency) {
    if (!model || !model->connection() || !test_.sending()) return true;
    const RfTestQuestions questions = rfTestQuestions(frequency, model->info());
    if (questions.outsideBands && !consent_.outsideBands) {
        if (!askOutsideBands(this, frequency)) return false;
        consent_.outsideBands = true;
    }
    if (questions.sixtyMetres && !consent_.sixtyMetres) {
        if (!askSixtyMetres(this)) return false;
        consent_.sixtyMetres = true;
    }
    return true;
}

void Dlg_TestRF::showCarrier() {
    const wxString line = userText(rfTestCarrierLine(test_.carrier()));
    if (carrierLine->GetLabel() != line) carrierLine->SetLabel(line);
}

void Dlg_TestRF::onValueChange(wxCommandEvent&) {
    // A value entered again unchanged (Enter twice, or leaving the field after Enter) brings
    // another notification; only a new value is worth a request.
    if (shownFrequency() == handledFrequency_ && shownBias() == handledBias_) return;
    writeToDevice();
    // After a No the frequency shown is the one handled before.
    handledFrequency_ = shownFrequency();
    handledBias_ = shownBias();
}

void Dlg_TestRF::showError(const UserText& text) {
    // Without a parent, so the box does not depend on the dialog it is about to close.
    wxMessageBox(userText(text), _("Error"), wxOK | wxICON_ERROR);
    Close();
}

// The table stays at the end of the file: clang-format cannot lay it out and is off from here.
// Only the value notifications: an arrow step brings one at once, a typed value one when it is
// entered (Enter, or leaving the field). The text notifications of every keystroke are left out
// on purpose, because the transmitter would follow each partial number typed on the way (the
// first digits of a frequency, clamped to the range) onto frequencies nobody chose.
// clang-format off
wxBEGIN_EVENT_TABLE(Dlg_TestRF, wxDialog)
    EVT_COMMAND(Dlg_TestRF::ID_TEST_FREQUENCY, wxEVT_SPINCTRL, Dlg_TestRF::onValueChange)
    EVT_COMMAND(Dlg_TestRF::ID_TEST_BIAS, wxEVT_SPINCTRL, Dlg_TestRF::onValueChange)
    EVT_COMMAND(Dlg_TestRF::ID_TEST_FREQUENCY, wxEVT_SPINCTRLDOUBLE, Dlg_TestRF::onValueChange)
    EVT_BUTTON(wxID_CLOSE, Dlg_TestRF::onClose)
wxEND_EVENT_TABLE()
