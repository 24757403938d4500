// The windows by keyboard alone: every button and labelled field has an access key of its own, and
// Alt with it takes the keyboard there; a drop-down is one stop on the way through with Tab.
//
// Keys are sent through the X server (wxUIActionSimulator), so GTK handles them as it does the
// user's: its mnemonics and its focus chain are what is under test.

#include <gtest/gtest.h>
#include <wx/spinctrl.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/firmware_choose_dialog.h"
#include "app/spots_dialog.h"
#include "app/test_rf_dialog.h"
#include "device/device_fixture.h"
#include "device/device_values.h"
#include "devicelink/message_types.h"
#include "gui/access_keys.h"
#include "gui/dialog_expect.h"
#include "gui/gui_test_support.h"
#include "gui/settings_test_support.h"
#include "gui/test_frame.h"

namespace {

using guitest::ShownBox;

// Q1ABC in JO01ab: the 6-character option is offered, so every control of the panel is there.
vsim::SimConfig configured() {
    vsim::SimConfig config;
    config.firmware = simVersion(FirmwareVersion::V115);
    config.variables[VarId::Callsign] = text("Q1ABC");
    config.variables[VarId::Locator] = text("JO01ab");
    config.variables[VarId::ChangeCounter] = le(2, 8);
    config.variables[VarId::Frequency] = le(14097100, 8);
    config.variables[VarId::RepeatRate] = le(20, 1);
    config.variables[VarId::MaxRunTime] = le(43200, 8);
    return config;
}

// The RF test's two fields.
class RfTestFields : public Dlg_TestRF {
public:
    using Dlg_TestRF::biasCtrl;
    using Dlg_TestRF::Dlg_TestRF;
    using Dlg_TestRF::frequencyCtrl;
};

class KeyboardTest : public testing::Test {
protected:
    void TearDown() override {
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }

    void connectAndLoad(vsim::SimConfig config = configured()) {
        device_.emplace(std::move(config));
        frame_ = new guitest::TestFrame;
        frame_->Show();
        frame_->click(frame_->connectButton);
        ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
        panel_.emplace(*frame_->settingsPanel);
        // The keys go to the window that is active on the display.
        frame_->Raise();
        wxYield();
    }

    // Puts the keyboard on `window` and waits until the display agrees.
    static void focus(wxWindow& window) {
        window.SetFocus();
        ASSERT_TRUE(guitest::pumpUntil([&] { return window.HasFocus(); }));
    }

    static void press(int key, int modifiers = wxMOD_NONE) {
        wxUIActionSimulator keyboard;
        keyboard.Char(key, modifiers);
        wxYield();
    }

    vsim::SimDevice& sim() { return device_->sim(); }

    guitest::TestFrame* frame_ = nullptr;
    std::optional<SimulatedDevice> device_;
    std::optional<BoxWSPRSettingsTestAccess> panel_;
    guitest::UnexpectedDialogs unexpected_;
};

// The main window, the RF test and the firmware chooser: each has one access key per control.
TEST_F(KeyboardTest, EveryButtonAndLabelledFieldHasItsOwnAccessKey) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    std::vector<wxString> mainWindow;
    guitest::collectKeyedControls(frame_, mainWindow);
    // What the walk must find, so that a control it missed cannot pass unchecked.
    for (const char* shown :
         {"Select serial port to use:", "Connect", "Who hears me?", "Update firmware",
          "Save WSPR settings",
          "WSPR callsign:", "CW callsign:", "Locator:", "Transmit 6 character locator",
          "Band:", "Transmit frequency / Hz:", "Varnel output power:", "Reported transmit power:",
          "Filter loss compensation:", "Repeat rate (%):", "Max run time (days):", "Statistics:",
          "Open in browser", "Enable (only use if absolutely necessary)"}) {
        EXPECT_NE(std::find_if(mainWindow.begin(), mainWindow.end(),
                               [&](const wxString& label) {
                                   return wxControl::RemoveMnemonics(label) == shown;
                               }),
                  mainWindow.end())
            << shown;
    }
    EXPECT_EQ(mainWindow.size(), 19u);
    EXPECT_EQ(guitest::accessKeyProblems(mainWindow), std::vector<std::string>());

    std::vector<wxString> rfTest;
    {
        Dlg_TestRF dialog(frame_, frame_->model);
        guitest::collectKeyedControls(&dialog, rfTest);
    }
    EXPECT_EQ(rfTest.size(), 3u);  // frequency, PA bias, Close
    EXPECT_EQ(guitest::accessKeyProblems(rfTest), std::vector<std::string>());

    std::vector<wxString> chooser;
    {
        Dlg_FirmwareChoose dialog(frame_, frame_->model->info());
        guitest::collectKeyedControls(&dialog, chooser);
    }
    EXPECT_EQ(chooser.size(), 4u);  // the file, Open, OK, Cancel
    EXPECT_EQ(guitest::accessKeyProblems(chooser), std::vector<std::string>());

    std::vector<wxString> spots;
    {
        // No callsign: the dialog asks nothing.
        SpotsDialog dialog(frame_, SpotsFetch::Request{}, "");
        guitest::collectKeyedControls(&dialog, spots);
    }
    EXPECT_EQ(spots.size(), 4u);  // the period, Stop, Refresh, Close
    EXPECT_EQ(guitest::accessKeyProblems(spots), std::vector<std::string>());
}

// A table of Alt+letter and where it takes the keyboard in the main window.
TEST_F(KeyboardTest, AltAndTheAccessKeyTakesTheKeyboardToTheNamedField) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    BoxWSPRSettingsTestAccess& ui = *panel_;
    const struct {
        char key;
        wxWindow* field;
    } cases[] = {
        {'w', &ui.callsign()},    {'l', &ui.locator()},     {'b', &ui.bands()},
        {'o', &ui.outputPower()}, {'r', &ui.reportPower()}, {'m', &ui.filter()},
        {'t', &ui.repeatRate()},  {'d', &ui.maxRunTime()},
    };
    const auto focusName = [] {
        wxWindow* now = wxWindow::FindFocus();
        return now ? now->GetName() : wxString("nothing the toolkit tracks");
    };
    focus(*frame_->updateFirmwareButton);
    const auto texts = [&] {
        std::vector<wxString> all;
        for (const auto& c : cases) {
            if (auto* field = dynamic_cast<wxTextCtrl*>(c.field)) all.push_back(field->GetValue());
        }
        return all;
    };
    const std::vector<wxString> before = texts();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("Alt+") + c.key);
        press(c.key, wxMOD_ALT);
        EXPECT_TRUE(guitest::pumpUntil([&] { return c.field->HasFocus(); })) << focusName();
    }
    // The port list's focus is inside GTK's drop-down, where the toolkit does not follow it: the
    // next Tab shows where it was, on the control before Connect. (Were Alt+P given to Connect,
    // it would connect again instead.)
    press('p', wxMOD_ALT);
    press(WXK_TAB);
    EXPECT_TRUE(guitest::pumpUntil([&] { return frame_->connectButton->HasFocus(); }))
        << focusName();
    EXPECT_EQ(frame_->statusBarText(), "Settings loaded.");

    // A dialog of the program's own: the RF test, from one field to the other and back.
    RfTestFields rfTest(frame_, frame_->model);
    rfTest.Show();
    rfTest.Raise();
    wxYield();
    focus(*rfTest.frequencyCtrl);
    press('b', wxMOD_ALT);
    EXPECT_TRUE(guitest::pumpUntil([&] { return rfTest.biasCtrl->HasFocus(); })) << focusName();
    press('f', wxMOD_ALT);
    EXPECT_TRUE(guitest::pumpUntil([&] { return rfTest.frequencyCtrl->HasFocus(); }))
        << focusName();
    // The fields the keys passed through typed nothing and said nothing.
    EXPECT_EQ(texts(), before);
    EXPECT_FALSE(ui.locatorHint().IsShown());
}

// A Birch board's frequency field is hidden until a device is loaded: Alt+F still finds it, and
// leaves it with a digit typed there for the band to follow.
TEST_F(KeyboardTest, AltFReachesTheFrequencyFieldShownForABirchBoard) {
    GUITEST_REQUIRE_DEVICE();
    vsim::SimConfig birch = configured();
    birch.hardwareVariant = 2;
    connectAndLoad(birch);
    BoxWSPRSettingsTestAccess& ui = *panel_;
    ASSERT_TRUE(ui.frequencyField().IsShown());
    const wxString before = ui.frequencyField().GetValue();
    focus(ui.callsign());
    press('f', wxMOD_ALT);
    EXPECT_TRUE(guitest::pumpUntil([&] { return ui.frequencyField().HasFocus(); }));
    EXPECT_EQ(ui.frequencyField().GetValue(), before);
}

// Alt with a check box's or a button's key acts as a click on it.
TEST_F(KeyboardTest, AltAndTheAccessKeyPressesButtonsAndCheckBoxes) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    BoxWSPRSettingsTestAccess& ui = *panel_;
    focus(ui.callsign());

    // The CW box explains itself when it is ticked.
    ASSERT_FALSE(ui.cw().GetValue());
    std::vector<ShownBox> shown;
    wxTEST_DIALOG(
        {
            press('e', wxMOD_ALT);
            ASSERT_TRUE(guitest::pumpUntil([&] { return shown.size() == 1; }));
        },
        guitest::ExpectBox(shown));
    EXPECT_EQ(shown[0].caption, "CW callsign");
    EXPECT_TRUE(ui.cw().GetValue());
    EXPECT_TRUE(ui.cwCallsign().IsShown());

    ASSERT_FALSE(ui.sixChar().GetValue());
    press('6', wxMOD_ALT);
    EXPECT_TRUE(guitest::pumpUntil([&] { return ui.sixChar().GetValue(); }));

    // Save, with the two changes: the device gets the 6-character option.
    ui.callsign().SetFocus();
    ui.callsign().ChangeValue("Q1XYZ");
    ui.cw().SetValue(false);
    sim().clearRequests();
    press('s', wxMOD_ALT);
    ASSERT_TRUE(guitest::pumpUntil([&] {
        return frame_->statusBarText() == "Settings saved." && frame_->ready();
    })) << frame_->statusBarText();
    EXPECT_EQ(sim().variable(VarId::Callsign), text("Q1XYZ"));
    EXPECT_EQ(sim().variable(VarId::Options), le(1, 1));
}

// Each drop-down is one Tab stop: Tab comes onto it from the control before and the next Tab goes
// on to the control after, and Shift+Tab back the same way. On it, the keys still open the list
// and choose from it.
TEST_F(KeyboardTest, TabStopsOnceOnEachDropDownAndItsKeysStillWork) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    BoxWSPRSettingsTestAccess& ui = *panel_;
    // The Alder board has no frequency field: the band's next control is the output power.
    ASSERT_FALSE(ui.frequencyField().IsShown());
    wxWindow* const order[] = {&ui.bands(), &ui.outputPower(), &ui.reportPower(), &ui.filter(),
                               &ui.repeatRate()};
    const auto focusName = [] {
        wxWindow* now = wxWindow::FindFocus();
        return now ? now->GetName() + " " + now->GetLabel() : wxString("nothing");
    };
    focus(*order[0]);
    for (size_t i = 1; i < std::size(order); ++i) {
        SCOPED_TRACE("Tab " + std::to_string(i));
        press(WXK_TAB);
        EXPECT_TRUE(guitest::pumpUntil([&] { return order[i]->HasFocus(); })) << focusName();
    }
    for (size_t i = std::size(order) - 1; i-- > 0;) {
        SCOPED_TRACE("Shift+Tab to " + std::to_string(i));
        press(WXK_TAB, wxMOD_SHIFT);
        EXPECT_TRUE(guitest::pumpUntil([&] { return order[i]->HasFocus(); })) << focusName();
    }

    // On the band selector: Down chooses the next band, as a choice with the mouse does.
    Ctl_BandSelect& bands = ui.bands();
    focus(bands);
    const int before = bands.GetSelection();
    ASSERT_LT(before + 1, static_cast<int>(bands.GetCount()));
    int chosen = -1;
    bands.Bind(wxEVT_COMBOBOX, [&](wxCommandEvent& event) {
        chosen = event.GetInt();
        event.Skip();
    });
    press(WXK_DOWN);
    EXPECT_TRUE(guitest::pumpUntil([&] { return chosen == before + 1; })) << chosen;
    EXPECT_EQ(bands.GetSelection(), before + 1);

    // Alt+Down opens the list; Escape closes it and leaves the choice as it was.
    bool opened = false;
    bool closed = false;
    bands.Bind(wxEVT_COMBOBOX_DROPDOWN, [&](wxCommandEvent&) { opened = true; });
    bands.Bind(wxEVT_COMBOBOX_CLOSEUP, [&](wxCommandEvent&) { closed = true; });
    press(WXK_DOWN, wxMOD_ALT);
    EXPECT_TRUE(guitest::pumpUntil([&] { return opened; }));
    press(WXK_ESCAPE);
    EXPECT_TRUE(guitest::pumpUntil([&] { return closed; }));
    EXPECT_EQ(bands.GetSelection(), before + 1);
    EXPECT_TRUE(guitest::pumpUntil([&] { return bands.HasFocus(); })) << focusName();
}

}  // namespace
