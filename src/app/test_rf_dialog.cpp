#include "app/test_rf_dialog.h"

#include <wx/gbsizer.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include <utility>

#include "jobs/test_rf_job.h"

uint64_t lastTestFrequency = 14097100;
uint16_t lastTestBias = 411;

namespace {

// Error texts come from the core and the device in UTF-8; a catalogue may still translate them.
wxString userText(const std::string& text) { return wxGetTranslation(wxString::FromUTF8(text)); }

}  // namespace

Dlg_TestRF::Dlg_TestRF(wxWindow* parent, std::shared_ptr<DeviceModel> model)
    : wxDialog(parent, wxID_ANY, _("RF output test")), model(std::move(model)) {
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    dialogSizer->Add(panel, wxSizerFlags(0).Expand().Border(wxALL, 10));
    dialogSizer->AddStretchSpacer(1);
    dialogSizer->Add(CreateStdDialogButtonSizer(wxCLOSE),
                     wxSizerFlags().Expand().Border(wxALL, 10));

    auto* grid = new wxGridBagSizer(0, 0);
    const int labelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
    const int controlFlags = wxALIGN_CENTER_VERTICAL | wxEXPAND | wxALL;
    grid->Add(new wxStaticText(panel, wxID_ANY, _("Frequency / Hz:")), wxGBPosition(0, 0),
              wxDefaultSpan, labelFlags, 1);
    frequencyCtrl =
        new wxSpinCtrlDouble(panel, ID_TEST_FREQUENCY, wxEmptyString, wxDefaultPosition,
                             wxDefaultSize, wxSP_ARROW_KEYS | wxALIGN_RIGHT, kMinFrequency,
                             kMaxFrequency, static_cast<double>(lastTestFrequency), 1);
    grid->Add(frequencyCtrl, wxGBPosition(0, 1), wxDefaultSpan, controlFlags, 1);
    grid->Add(new wxStaticText(panel, wxID_ANY, _("PA bias:")), wxGBPosition(1, 0), wxDefaultSpan,
              labelFlags, 1);
    biasCtrl = new wxSpinCtrl(panel, ID_TEST_BIAS, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxSP_ARROW_KEYS | wxALIGN_RIGHT, kMinBias, kMaxBias, lastTestBias);
    grid->Add(biasCtrl, wxGBPosition(1, 1), wxDefaultSpan, controlFlags, 1);

    panel->SetSizerAndFit(grid);
    SetSizerAndFit(dialogSizer);

    handledFrequency_ = shownFrequency();
    handledBias_ = shownBias();
    writeToDevice();
}

Dlg_TestRF::~Dlg_TestRF() {
    lifetime_.end();
    // The runner stops before the stop request is queued: a test job still waiting, or one the
    // runner is just starting, would otherwise put its request on the wire after the stop and
    // leave the transmitter on with no dialog left to turn it off. A job already exchanging with
    // the device finishes first; the link's time-outs keep that short.
    runner.threadStop();
    const auto connection = model ? model->connection() : nullptr;
    // Nobody is left to read the answer, and closing must not wait for the device.
    if (connection) connection->queueMsg(makeTestRFStopRequest());
}

uint64_t Dlg_TestRF::shownFrequency() const {
    // The control keeps its value within its range, so the conversion cannot overflow.
    return static_cast<uint64_t>(frequencyCtrl->GetValue());
}

uint16_t Dlg_TestRF::shownBias() const { return static_cast<uint16_t>(biasCtrl->GetValue()); }

void Dlg_TestRF::writeToDevice() {
    if (!model || !model->connection()) return;

    auto task = std::make_shared<Task_TestRF>(model);
    task->frequency = shownFrequency();
    task->bias = shownBias();
    const std::weak_ptr<void> alive = lifetime_.token();
    task->errorHandlers.push_back([this, alive](std::string error) {
        runOnGuiThread(alive, [this, error = std::move(error)] { showError(error); });
    });
    runner.addTask(task);

    lastTestFrequency = task->frequency;
    lastTestBias = task->bias;
}

void Dlg_TestRF::onValueChange(wxCommandEvent&) {
    // A value entered again unchanged (Enter twice, or leaving the field after Enter) brings
    // another notification; only a new value is worth a request.
    const uint64_t frequency = shownFrequency();
    const uint16_t bias = shownBias();
    if (frequency == handledFrequency_ && bias == handledBias_) return;
    handledFrequency_ = frequency;
    handledBias_ = bias;
    writeToDevice();
}

void Dlg_TestRF::showError(const std::string& text) {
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
wxEND_EVENT_TABLE()
