#pragma once
// Helpers of the settings panel tests: a frame to host the controls, device models for a
// chosen board and firmware, and the panel's controls.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "jobs/device_model.h"
#include "widgets/band_select.h"
#include "widgets/power_select.h"
#include "widgets/wspr_settings_box.h"

namespace guitest {

// A shown frame that the controls under test live in; destroyed with the test.
class FrameFixture : public testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "settings test");
        frame->Show();
    }

    void TearDown() override {
        frame->Destroy();
        // Top-level windows are deleted when the application is next idle.
        wxTheApp->ProcessIdle();
    }

    wxFrame* frame = nullptr;
};

inline std::shared_ptr<DeviceModel> makeModel(uint32_t hardwareVariant,
                                              const FirmwareVersion& firmware,
                                              uint64_t deviceId = 258) {
    auto model = std::make_shared<DeviceModel>();
    DeviceInfo info;
    info.hardware.hardwareVariant = hardwareVariant;
    info.hardware.hardwareRevision = 1;
    info.firmwareVersion = firmware;
    info.deviceId = deviceId;
    info.deviceKey = {0x5A, 0x1C, 0x93, 0x07, 0xE4, 0x6B, 0x28, 0xD1,
                      0x7F, 0x30, 0xAA, 0x45, 0x0E, 0xB6, 0x89, 0x12};
    model->setInfo(info);
    return model;
}

// The labels of a combo box's items, in order.
inline std::vector<std::string> itemLabels(const wxComboBox& box) {
    std::vector<std::string> labels;
    for (unsigned i = 0; i < box.GetCount(); ++i) {
        labels.push_back(std::string(box.GetString(i).utf8_str()));
    }
    return labels;
}

// What the box shows, which must be its selected item's label: a cleared selection can leave the
// text of the item selected before in the box.
inline std::string selectedLabel(const wxComboBox& box) {
    const int selection = box.GetSelection();
    const std::string chosen =
        selection == wxNOT_FOUND ? std::string() : std::string(box.GetString(selection).utf8_str());
    const std::string shown(box.GetValue().utf8_str());
    EXPECT_EQ(shown, chosen) << "the box shows a text that is not its selected item";
    return shown;
}

inline std::string text(const wxTextCtrl& field) {
    return std::string(field.GetValue().utf8_str());
}
// What the line shows: GetLabel() would still hold a "&" doubled or taken as a mnemonic marker.
inline std::string text(const wxStaticText& line) {
    return std::string(line.GetLabelText().utf8_str());
}

// What the user does: each sends the event the toolkit sends for the real action.
inline void chooseItem(wxComboBox& box, int index) {
    box.SetSelection(index);
    wxCommandEvent event(wxEVT_COMBOBOX, box.GetId());
    event.SetEventObject(&box);
    event.SetInt(index);
    box.GetEventHandler()->ProcessEvent(event);
}

inline void chooseItem(wxComboBox& box, const std::string& label) {
    const int index = box.FindString(wxString::FromUTF8(label));
    ASSERT_NE(index, wxNOT_FOUND) << label;
    chooseItem(box, index);
}

inline void click(wxCheckBox& box, bool ticked) {
    box.SetValue(ticked);
    wxCommandEvent event(wxEVT_CHECKBOX, box.GetId());
    event.SetEventObject(&box);
    event.SetInt(ticked ? 1 : 0);
    box.GetEventHandler()->ProcessEvent(event);
}

inline void loseFocus(wxWindow& window) {
    wxFocusEvent event(wxEVT_KILL_FOCUS, window.GetId());
    event.SetEventObject(&window);
    window.GetEventHandler()->ProcessEvent(event);
}

}  // namespace guitest

// The panel's controls, for the tests (a friend of the panel).
struct BoxWSPRSettingsTestAccess {
    explicit BoxWSPRSettingsTestAccess(Box_WSPRSettings& box) : b(box) {}

    wxTextCtrl& callsign() { return *b.callsignField_; }
    wxTextCtrl& locator() { return *b.locatorField_; }
    wxStaticText& locatorHint() { return *b.locatorHint_; }
    wxTextCtrl& repeatRate() { return *b.repeatRateField_; }
    wxTextCtrl& maxRunTime() { return *b.maxRunTimeField_; }
    wxTextCtrl& frequencyField() { return *b.frequencyField_; }
    wxStaticText& frequencyLine() { return *b.frequencyLine_; }
    wxStaticText& filterNotice() { return *b.filterNotice_; }
    wxStaticText& noDataNotice() { return *b.noDataNotice_; }
    wxStaticText& powerNotice() { return *b.powerNotice_; }
    Ctl_BandSelect& bands() { return *b.bandSelect_; }
    Ctl_BiasSelect& filter() { return *b.filterSelect_; }
    Ctl_OutputPowerSelect& outputPower() { return *b.outputPowerSelect_; }
    Ctl_ReportPowerSelect& reportPower() { return *b.reportPowerSelect_; }
    wxCheckBox& cw() { return *b.cwCheckBox_; }
    wxTextCtrl& cwCallsign() { return *b.cwCallsignField_; }
    wxCheckBox& sixChar() { return *b.sixCharCheckBox_; }
    wxHyperlinkCtrl& extendedLink() { return *b.extendedLink_; }
    wxStaticText& note() { return *b.messageTypeNote_; }
    wxStaticText& receiverLines() { return *b.receiverLines_; }
    wxStaticText& receiverRemarks() { return *b.receiverRemarks_; }
    wxTextCtrl& statsField() { return *b.statsField_; }
    wxButton& openButton() { return *b.openButton_; }
    wxStaticText& statsMessage() { return *b.statsMessage_; }
    const std::string& statsAddress() { return b.statsAddress_; }
    int layoutPasses() const { return b.layoutPasses_; }
    int notesWidth() const { return b.notesWidth_; }

    Box_WSPRSettings& b;
};
