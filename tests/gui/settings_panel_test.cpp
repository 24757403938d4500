/*
 * Drives the WSPR settings panel as a user and the main window would, and checks what it shows,
 * what it stores and which message boxes it opens. A test builds a panel on a device model,
 * attaches a simulated device where the behaviour depends on a connection, loads a settings
 * record, edits controls, and then reads the labels or the record stored back. The panel and the
 * fixture share the model, so changes to its info, settings or connection reach a panel that
 * already exists. Build comes first, then connect, then load, because building discards the
 * earlier model and device. Values read straight from the panel come from store(), while toSave()
 * adds the step that prepares the record for the save job.
 */
#include <gtest/gtest.h>
#include <wx/uiaction.h>
#include <wx/valnum.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "comma_locale.h"
#include "device/device_fixture.h"
#include "gui/dialog_expect.h"
#include "gui/gui_test_support.h"
#include "gui/settings_test_support.h"
#include "settings/frequency_picker.h"
#include "settings/settings_save.h"
#include "widgets/wspr_settings_box.h"

namespace {

using guitest::ExpectBox;
using guitest::ExpectBoxIcon;
using guitest::itemLabels;
using guitest::selectedLabel;
using guitest::ShownBox;
using guitest::text;

// The versions come in pairs on either side of a feature's first release. 1.0.5 and 1.0.6 straddle
// CW ident and the 630m band, while 1.1.4 and 1.1.5 straddle extended WSPR. Tests with a pair
// check both the last refusal and the first acceptance.
constexpr FirmwareVersion kV105{1, 0, 5, 20170120};
constexpr FirmwareVersion kV106 = FirmwareVersion::V106;
constexpr FirmwareVersion kV114{1, 1, 4, 20171201};
constexpr FirmwareVersion kV115 = FirmwareVersion::V115;

// Follows the digits of the frequency directly, with two spaces after the unit, so 14097123 reads
// "14097123Hz  (picked randomly within band)". The tests compare the whole line, spacing included.
constexpr char kPicked[] = "Hz  (picked randomly within band)";
// The reported-power choice that follows the output power instead of naming a level. Storing it
// yields whatever output power is selected, for example 23 with 200 mW and 13 with 20 mW.
constexpr char kSameAsOutput[] = "Varnel output power (no external amplifier)";

// Settings as a device that went through this tool holds them.
WsprSettings savedSettings() {
    WsprSettings s;
    s.callsign = "Q1ABC";
    s.locator = "JO01";
    // Inside the 20m band, which runs from 14097000 to 14097200, but at neither an edge nor the
    // centre. A test that finds this exact number after a store knows the loaded frequency was
    // kept.
    s.frequency = 14097123;
    s.outputPower = 23;
    s.reportedPower = 23;
    s.repeatRate = 20;
    // 7 days of 86400 seconds each, so the panel shows "7".
    s.maxRunTime = 604800;
    s.filterType = 1;
    // 2 is the lowest counter that marks settings as saved by this tool. With 0 or 1 a load would
    // replace the frequency by a random pick, and tests expecting 14097123 back would fail.
    s.changeCounter = 2;
    return s;
}

// Holds one panel at a time together with the model and device behind it. SetUp builds none of
// them: each test calls build() with the board variant and firmware it needs, and may call it
// again for the next case.
class SettingsPanelTest : public guitest::FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        // The picker is one instance shared by the whole test program, so it is seeded anew before
        // each test. That makes the random picks the same from run to run and independent of which
        // tests ran before.
        FrequencyPicker::instance().seed(4242);
    }

    void TearDown() override {
        FrameFixture::TearDown();  // the panel goes with its share of the model
        model.reset();             // and the connection before the device
        device.reset();
    }

    // A new panel; one built before goes first, with its connection and device.
    void build(uint32_t variant, const FirmwareVersion& firmware, uint64_t deviceId = 258) {
        // True from the second build in a test onwards. The access object refers to the panel, so
        // it goes before the panel is destroyed, and the panel gives up its share of the model
        // before model and device are replaced.
        if (box != nullptr) {
            ui.reset();
            box->Destroy();
        }
        model.reset();
        device.reset();
        model = guitest::makeModel(variant, firmware, deviceId);
        // The frame is the parent, so wxWidgets owns the panel and no smart pointer holds it here.
        // The model is passed as a shared pointer, which is why tests can change the board or the
        // connection after this point.
        box = new Box_WSPRSettings(frame, model, {statisticsBaseAddress, locatorLookupAddress});
        ui = std::make_unique<BoxWSPRSettingsTestAccess>(*box);
    }

    // Call from the test body after GUITEST_REQUIRE_DEVICE().
    void connect() {
        // The simulated device has to outlive the connection that the model receives from it. Call
        // this after build(), which would otherwise throw both away, and before load() when the
        // test checks notices about the attached board.
        device = std::make_unique<SimulatedDevice>();
        model->setConnection(device->connect());
    }

    // What the main window does after a settings load.
    void load(const WsprSettings& settings) {
        // The model gets the record first because store() and toSave() start from the model's
        // settings. If only the panel were loaded, edits would be compared with the record of an
        // earlier load.
        model->setSettings(settings);
        box->loadSettings(settings);
    }

    // Stores into a copy of the loaded settings, as the main window does at save.
    WsprSettings store() {
        // Works on a copy, so the model still holds the loaded record afterwards and a test can
        // store repeatedly against the same starting point. An exception from the panel passes
        // through to the caller.
        WsprSettings settings = model->settings();
        box->storeSettings(settings);
        return settings;
    }

    // What the main window hands the save job: the panel's record through settingsToSave.
    WsprSettings toSave() { return settingsToSave(model->info(), model->settings(), store()); }

    // Members are destroyed in reverse order of declaration, so with the device first the model
    // and its connection go before it, the same order that TearDown follows.
    std::unique_ptr<SimulatedDevice> device;
    std::shared_ptr<DeviceModel> model;
    // Not owned here: the parent frame destroys it. A null value tells build() that there is no
    // earlier panel to remove.
    Box_WSPRSettings* box = nullptr;
    // Gives the tests the panel's controls by name. It is made from one particular panel, so it
    // must be renewed whenever box is.
    std::unique_ptr<BoxWSPRSettingsTestAccess> ui;
};

// ---- Callsign, change counter, locator

TEST_F(SettingsPanelTest, SavedCallsignIsNormalisedAndMovesTheCounterWhenItChanged) {
    // The counter moves when the callsign differs after trimming and upper-casing, and a counter
    // below 2 becomes 2 either way. So "q1abd" with a tab takes 5 to 6, " q1abc" leaves 5 alone,
    // and a new callsign on counter 0 gives 2, not 1.
    const struct {
        const char* typed;
        uint64_t counter;
        const char* callsign;
        uint64_t storedCounter;
    } cases[] = {
        {" q1abc", 5, "Q1ABC", 5},  // the same callsign once normalised
        {"Q1ABC", 0, "Q1ABC", 2},   // never saved by this tool
        {"Q1ABC", 1, "Q1ABC", 2},   {"Q1ABD", 5, "Q1ABD", 6},
        {"q1abd\t", 5, "Q1ABD", 6}, {"Q1ABD", 0, "Q1ABD", 2},
    };
    build(1, kV115);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.typed + "\" counter " + std::to_string(c.counter));
        WsprSettings saved = savedSettings();
        saved.changeCounter = c.counter;
        load(saved);
        ui->callsign().SetValue(c.typed);
        const WsprSettings stored = toSave();
        EXPECT_EQ(stored.callsign, c.callsign);
        EXPECT_EQ(stored.changeCounter, c.storedCounter);
        // Storing also writes the normalised callsign back into the field, so " q1abc" now reads
        // "Q1ABC" there as well as in the record.
        EXPECT_EQ(text(ui->callsign()), c.callsign);
    }
}

TEST_F(SettingsPanelTest, LocatorIsStoredWithItsFieldLettersUpperCased) {
    build(1, kV115);
    load(savedSettings());
    // Just the two leading letters are upper-cased: the last pair keeps the case in which it was
    // entered. SetValue replaces the text without key events, so the field's key filter has no
    // part in this.
    ui->locator().SetValue("jo01ab");
    EXPECT_EQ(store().locator, "JO01ab");
}

TEST_F(SettingsPanelTest, ValidateLocatorShowsTheRuleOverTheField) {
    build(1, kV115);
    load(savedSettings());
    ui->locator().SetValue("jo01");
    EXPECT_TRUE(box->validateLocator());  // no box

    // J is within A to R but S is one past the end, so the second character breaks the rule. The
    // lower-case "jo01" above passed, which shows that case does not matter to the check.
    ui->locator().SetValue("JS01");
    std::vector<ShownBox> seen;
    bool valid = true;
    // The macro answers the modal box that would otherwise wait for a user, and ExpectBox records
    // its caption and text in seen. Starting valid as true makes the false below proof that the
    // call returned a refusal.
    wxTEST_DIALOG(valid = box->validateLocator(), ExpectBox(seen));
    EXPECT_FALSE(valid);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Validation error");
    EXPECT_EQ(seen[0].message, "1st and 2nd characters of locator should be between A and R");
}

// ---- Max run time and repeat rate

TEST_F(SettingsPanelTest, LoadShowsMaxRunTimeInDaysAndRepeatRate) {
    // Days are seconds divided by 86400: 43200 gives 0.5 and 3888000 gives 45. Zero is a valid run
    // time and shows as "0", unlike a negative one, which leaves the field empty.
    const struct {
        int32_t seconds;
        const char* days;
    } cases[] = {{604800, "7"}, {43200, "0.5"}, {0, "0"}, {3888000, "45"}};
    // Variant 2 is needed for the 45-day case. The other boards stop at 30 days, so storing 45
    // there would be refused instead of returning the loaded seconds.
    build(2, kV115);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        WsprSettings saved = savedSettings();
        saved.maxRunTime = c.seconds;
        load(saved);
        EXPECT_EQ(text(ui->maxRunTime()), c.days);
        EXPECT_EQ(text(ui->repeatRate()), "20");
        EXPECT_EQ(store().maxRunTime, c.seconds);  // and back
    }
}

TEST_F(SettingsPanelTest, RunTimeTheDeviceNeverHeldIsAskedFor) {
    // Any negative run time counts as no value, including -86400, which would divide into a whole
    // -1 day. The hint names the limit of the board, so the two variants differ in 45 and 30 days.
    const struct {
        uint32_t variant;
        int32_t seconds;
        const char* hint;
    } cases[] = {
        {2, -1, "The device holds no valid value: enter 0 to 45 days"},  // erased: all bytes FF
        {1, -86400, "The device holds no valid value: enter 0 to 30 days"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        build(c.variant, kV115);
        WsprSettings saved = savedSettings();
        saved.maxRunTime = c.seconds;
        load(saved);
        EXPECT_EQ(text(ui->maxRunTime()), "");
        EXPECT_EQ(ui->maxRunTime().GetHint(), c.hint);
        // Makes its own copy so that the throwing call is storeSettings itself. An empty field
        // must stop the store, because otherwise the invalid number read from the device would be
        // written back to it.
        WsprSettings settings = model->settings();
        EXPECT_THROW(box->storeSettings(settings), std::invalid_argument);  // nothing chosen yet
        ui->maxRunTime().SetValue("7");
        EXPECT_EQ(store().maxRunTime, 604800);

        // The same panel is loaded again, so this also proves that the hint is removed and does
        // not linger from the load before.
        load(savedSettings());  // a device with a run time: no hint
        EXPECT_EQ(text(ui->maxRunTime()), "7");
        EXPECT_EQ(ui->maxRunTime().GetHint(), "");
    }
}

TEST_F(SettingsPanelTest, MaxRunTimeLimitFollowsTheBoard) {
    const struct {
        uint32_t variant;
        float maxDays;
    } cases[] = {{2, 45.0f}, {1, 30.0f}, {3, 30.0f}};
    build(1, kV115);  // the panel exists before the board is known
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        DeviceInfo info = model->info();
        info.hardware.hardwareVariant = c.variant;
        // Changes the board under a panel that was built for variant 1. The loop goes from 45 days
        // down to 30 again, so a limit that could only grow would be caught.
        model->setInfo(info);
        load(savedSettings());
        // The range is read from the validator attached to the control, which stays the owner of
        // it. The cast gives null if the validator is of another type, hence the assertion before
        // it is used. 0, 30 and 45 are exact as floats, so plain equality works.
        auto* validator =
            dynamic_cast<wxFloatingPointValidator<float>*>(ui->maxRunTime().GetValidator());
        ASSERT_NE(validator, nullptr);
        EXPECT_EQ(validator->GetMin(), 0.0f);
        EXPECT_EQ(validator->GetMax(), c.maxDays);
    }
}

TEST_F(SettingsPanelTest, TypedNumbersAreStored) {
    // The seconds are the typed days times 86400: 0.5 gives 43200, and 30 gives 2592000. The 30 is
    // also the highest value this board accepts, so it checks that the limit itself is included.
    const struct {
        const char* maxRunTime;
        const char* repeatRate;
        int32_t seconds;
        uint8_t rate;
    } cases[] = {{"7", "20", 604800, 20}, {"0.5", "1", 43200, 1}, {"30", "50", 2592000, 50}};
    build(1, kV115);
    load(savedSettings());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxRunTime);
        ui->maxRunTime().SetValue(c.maxRunTime);
        ui->repeatRate().SetValue(c.repeatRate);
        const WsprSettings stored = store();
        EXPECT_EQ(stored.maxRunTime, c.seconds);
        EXPECT_EQ(stored.repeatRate, c.rate);
    }
}

TEST_F(SettingsPanelTest, UnreadableNumberThrowsAfterTheFieldsBeforeIt) {
    // The store writes callsign, then run time, then repeat rate, and stops at the first field it
    // cannot accept. An error in the run time therefore leaves the run time unwritten, while an
    // error in the repeat rate comes after it was written.
    const struct {
        const char* maxRunTime;
        const char* repeatRate;
        const char* error;
        bool maxRunTimeWritten;
    } cases[] = {
        {"", "20", "Invalid value for max run time", false},
        {"7", "", "Invalid value for repeat rate", true},
        // Readable, but more than the board or the device takes (300 % would be stored as 44).
        {"31", "20", "Invalid value for max run time", false},
        {"7", "300", "Invalid value for repeat rate", true},
        {"7", "0", "Invalid value for repeat rate", true},
    };
    build(1, kV115);
    load(savedSettings());
    ui->callsign().SetValue("Q1ABD");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ui->maxRunTime().SetValue(c.maxRunTime);
        ui->repeatRate().SetValue(c.repeatRate);
        WsprSettings settings = model->settings();
        // The loaded run time is 604800, the same as the typed "7", so without this marker a
        // written field could not be told from an untouched one. -1 surviving means the store
        // stopped before it.
        settings.maxRunTime = -1;
        try {
            box->storeSettings(settings);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // The record is partly filled when the exception arrives: the callsign is already the new
        // one. A caller that catches the error must not go on to save this record.
        EXPECT_EQ(settings.callsign, "Q1ABD");
        EXPECT_EQ(settings.maxRunTime, c.maxRunTimeWritten ? 604800 : -1);
    }
}

// ---- Band and frequency

TEST_F(SettingsPanelTest, SettingsNeverSavedByThisToolGetANewFrequency) {
    // 14097000 is 20m's lower edge; the Alder board's picks stay within 50 Hz of the centre.
    const struct {
        uint64_t counter;
        bool keeps;
    } cases[] = {{0, false}, {1, false}, {2, true}, {9, true}};
    build(1, kV115);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        WsprSettings saved = savedSettings();
        // The band's edge lies outside the range of the picks, 14097050 to 14097150. A kept
        // frequency can therefore never be mistaken for a new pick, nor the reverse.
        saved.frequency = 14097000;
        saved.changeCounter = c.counter;
        load(saved);
        const uint32_t frequency = store().frequency;
        if (c.keeps) {
            EXPECT_EQ(frequency, 14097000u);
        } else {
            EXPECT_GE(frequency, 14097050u);
            EXPECT_LE(frequency, 14097150u);
        }
        EXPECT_EQ(text(ui->frequencyLine()), std::to_string(frequency) + kPicked);
        EXPECT_EQ(selectedLabel(ui->bands()), "20m / 14 MHz");
    }
}

TEST_F(SettingsPanelTest, TypedFrequencyIsTakenWhenTheFieldLosesFocus) {
    build(2, kV115);
    load(savedSettings());
    // The entry field cannot be used until the controls are enabled, which loading alone does not
    // do in these tests.
    box->enableControls(true);
    ASSERT_TRUE(ui->frequencyField().IsShown());

    // ChangeValue sends no text event, unlike SetValue, so the panel learns of the new text when
    // the focus leaves. The band change awaited below is thus the work of the focus handler.
    ui->frequencyField().ChangeValue("7040150");
    guitest::loseFocus(ui->frequencyField());
    ASSERT_TRUE(guitest::pumpUntil([&] { return ui->bands().bandCode() == 7; }));
    EXPECT_EQ(ui->bands().frequency(), 7040150u);
    EXPECT_EQ(text(ui->frequencyLine()), std::string("7040150") + kPicked);

    // 100 Hz above the end of the 40m band, which is 7040200. The band chosen by the earlier entry
    // stays in force and supplies the limits named in the message.
    ui->frequencyField().ChangeValue("7040300");
    std::vector<ShownBox> seen;
    // Waiting for the box happens inside the macro, since the focus event may be handled later
    // from the event loop. If the macro ended first, the box would open with nothing there to
    // answer it.
    wxTEST_DIALOG(
        {
            guitest::loseFocus(ui->frequencyField());
            EXPECT_TRUE(guitest::pumpUntil([&] { return seen.size() == 1; }));
        },
        ExpectBox(seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message,
              "Not a valid WSPR frequency. Valid frequencies for this band are between 7040000 "
              "and 7040200 Hz.");
    // The refused text is replaced by the last accepted frequency, and the store below finds
    // nothing left to complain about.
    EXPECT_EQ(text(ui->frequencyField()), "7040150");
    EXPECT_EQ(store().frequency, 7040150u);
}

// Enter commits the typed frequency as leaving the field does, and the keyboard stays in the
// field (so the focus change played no part).
TEST_F(SettingsPanelTest, EnterTakesTheTypedFrequency) {
    build(2, kV115);
    load(savedSettings());
    box->enableControls(true);
    wxTextCtrl& field = ui->frequencyField();
    // Simulated keys go to whichever window has the keyboard, so the frame is raised and the focus
    // confirmed before any are sent.
    frame->Raise();
    field.SetFocus();
    ASSERT_TRUE(guitest::pumpUntil([&] { return field.HasFocus(); }));
    wxUIActionSimulator keyboard;

    // With the old digits selected, the first key replaces them. Otherwise the new digits would be
    // added to 14097123.
    field.SelectAll();
    keyboard.Text("7040150");
    // The keys arrive through the event loop, so the text is waited for. Pressing Enter earlier
    // could commit half a number.
    ASSERT_TRUE(guitest::pumpUntil([&] { return text(field) == "7040150"; })) << text(field);
    // The band follows the digits already, before anything is committed.
    EXPECT_EQ(ui->bands().bandCode(), 7);
    keyboard.Char(WXK_RETURN);
    ASSERT_TRUE(guitest::pumpUntil([&] { return ui->bands().bandCode() == 7; }));
    EXPECT_EQ(ui->bands().frequency(), 7040150u);
    EXPECT_TRUE(field.HasFocus());

    // Out of the band: the rule, and the frequency before comes back.
    field.SelectAll();
    keyboard.Text("7040300");
    ASSERT_TRUE(guitest::pumpUntil([&] { return text(field) == "7040300"; })) << text(field);
    std::vector<ShownBox> seen;
    wxTEST_DIALOG(
        {
            keyboard.Char(WXK_RETURN);
            EXPECT_TRUE(guitest::pumpUntil([&] { return seen.size() == 1; }));
        },
        ExpectBox(seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Invalid frequency");
    // The rejected 7040300 gives way to the frequency committed by the first Enter, not to the one
    // that was loaded.
    EXPECT_EQ(text(field), "7040150");
    EXPECT_EQ(ui->bands().frequency(), 7040150u);
}

// The locator field refuses a key that cannot belong where it lands, and says why under the field
// (a bell alone goes unheard); the next key it takes clears the remark.
TEST_F(SettingsPanelTest, LocatorFieldSaysWhyItRefusedAKey) {
    // Each key is judged by the place it would take. In "SO" the S is refused as beyond R, and the
    // O then becomes the first letter. In "S9" both fail and the remark names the 9, the later
    // one. "JO01KX" is full, so even a valid letter is refused.
    const struct {
        const char* before;
        const char* keys;
        const char* after;
        const char* refused;  // the last key refused; nullptr: the remark is gone
    } cases[] = {
        {"", "ZZ", "", "Z"},
        {"", "S9", "", "9"},
        {"", "SO", "O", nullptr},  // O is taken, so the remark about S goes
        {"JO0", "1K", "JO01K", nullptr},
        {"JO01", "9", "JO01", "9"},
        {"JO01KX", "A", "JO01KX", "A"},
    };
    build(1, kV115);
    load(savedSettings());
    box->enableControls(true);
    wxTextCtrl& field = ui->locator();
    frame->Raise();
    field.SetFocus();
    ASSERT_TRUE(guitest::pumpUntil([&] { return field.HasFocus(); }));
    wxUIActionSimulator keyboard;
    // Gives the remark as the user sees it: empty while the label is hidden, and with the line
    // breaks from wrapping turned into spaces, so that comparisons do not depend on the column
    // width.
    const auto remark = [&] {
        std::string shown = text(ui->locatorHint());
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        return ui->locatorHint().IsShown() ? shown : std::string();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " + " + c.keys);
        // A refusal first, so that a remark going away is seen too.
        field.ChangeValue("JO01KX");
        // Keys land at the insertion point. It has to be behind the preset text, or the key would
        // be judged for another place than the one the case means.
        field.SetInsertionPointEnd();
        keyboard.Text("B");
        // rfind with position 0 can match at the start alone, so this asks whether the remark
        // begins with the quoted B. The B is refused because the six places are taken.
        ASSERT_TRUE(guitest::pumpUntil([&] { return remark().rfind("\"B\"", 0) == 0; }));
        field.ChangeValue(c.before);
        field.SetInsertionPointEnd();
        // The two outcomes need different signals to wait for. Accepted keys change the text, but
        // a refused key may leave it as it was, so there the remark is the thing that shows the
        // keys have been handled.
        if (c.refused == nullptr) {
            keyboard.Text(c.keys);
            ASSERT_TRUE(guitest::pumpUntil([&] { return text(field) == c.after; })) << text(field);
            EXPECT_EQ(remark(), "");
        } else {
            const std::string expected =
                std::string("\"") + c.refused +
                "\" does not fit there: a locator is 2 letters A-R, 2 digits, then optionally 2 "
                "letters A-X.";
            // The remark before named B: the new one names the last key refused.
            keyboard.Text(c.keys);
            ASSERT_TRUE(guitest::pumpUntil([&] { return remark() == expected; })) << remark();
            EXPECT_EQ(text(field), c.after);
        }
    }
}

TEST_F(SettingsPanelTest, StoreChecksTheTypedFrequencyFirstAndGoesOn) {
    build(2, kV115);
    load(savedSettings());
    box->enableControls(true);
    ui->frequencyField().ChangeValue("7040300");  // still in the field: no focus change yet
    ui->callsign().SetValue("Q1ABD");
    std::vector<ShownBox> seen;
    WsprSettings stored;
    // The store itself opens the box here, so it runs inside the macro. Unlike an unreadable run
    // time, a refused frequency does not end the store with an exception: the earlier frequency is
    // used and the remaining fields are still taken.
    wxTEST_DIALOG(stored = store(), ExpectBox(seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Invalid frequency");
    EXPECT_EQ(seen[0].message,
              "Not a valid WSPR frequency. Valid frequencies for this band are between 14097000 "
              "and 14097200 Hz.");
    EXPECT_EQ(stored.frequency, 14097123u);
    EXPECT_EQ(stored.callsign, "Q1ABD");

    // An accepted one is stored with the band that holds it.
    ui->frequencyField().ChangeValue("7040150");
    // Outside the macro because an accepted frequency opens no box. The text was set without an
    // event, so it is the store that commits it and moves the band choice to 40m.
    EXPECT_EQ(store().frequency, 7040150u);
    EXPECT_EQ(selectedLabel(ui->bands()), "40m / 7 MHz");
}

// What a band allows follows a typed frequency into another band, as it is typed, when the field
// lost the focus, or when Save was pressed with the text still in it.
TEST_F(SettingsPanelTest, TypedFrequencyInAnotherBandTakesThatBandsLevelsAndData) {
    enum class By { Focus, Save, Typing };
    // The stored numbers are dBm, ten times the base-10 logarithm of the milliwatts: 100 mW is 20
    // and 200 mW is about 23. 6m lacks the 200 mW level, so moving there with 23 loaded ends at
    // 20, while a loaded 20 survives a move to 40m.
    const std::vector<std::string> allLevels{"5 mW", "10 mW", "20 mW", "50 mW", "100 mW", "200 mW"};
    const std::vector<std::string> sixMetres{"5 mW", "10 mW", "20 mW", "50 mW", "100 mW"};
    const struct {
        uint32_t loaded;
        int8_t power;
        const char* typed;
        By by;
        int32_t bandCode;
        std::vector<std::string> levels;
        bool noData;  // the kit was not measured on 6m
        int8_t stored;
    } cases[] = {
        {50294500, 20, "7040150", By::Focus, 7, allLevels, false, 20},
        {50294500, 20, "7040150", By::Save, 7, allLevels, false, 20},
        {50294500, 20, "7040150", By::Typing, 7, allLevels, false, 20},
        {7040100, 23, "50294450", By::Focus, 0, sixMetres, true, 20},
        {7040100, 23, "50294450", By::Save, 0, sixMetres, true, 20},
        {7040100, 23, "50294450", By::Typing, 0, sixMetres, true, 20},
    };
    GUITEST_REQUIRE_DEVICE();
    build(2, kV115);
    connect();  // the no-data notice speaks of the attached board
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.by == By::Save    ? " by save"
                                             : c.by == By::Focus ? " by focus"
                                                                 : " as typed"));
        WsprSettings saved = savedSettings();
        saved.frequency = c.loaded;
        saved.outputPower = c.power;
        // Selects the filter kit, which has data on 40m but none on 6m. The no-data notice must
        // therefore appear or vanish along with the band.
        saved.filterType = 2;
        load(saved);
        box->enableControls(true);
        // Confirms the starting level, so that the 100 mW expected after a move to 6m is known to
        // come from the move and not from the load.
        ASSERT_EQ(selectedLabel(ui->outputPower()), c.power == 23 ? "200 mW" : "100 mW");

        WsprSettings stored;
        if (c.by == By::Typing) {
            // Each prefix of the digits arrives as a text event; the first ones name no band.
            const std::string typed = c.typed;
            // "7040150" arrives as "7", "70", "704" and so on, each with its own text event. The
            // panel has to ignore the short ones without a message box and take up the band once
            // the digits name one.
            for (size_t n = 1; n <= typed.size(); ++n) {
                ui->frequencyField().SetValue(typed.substr(0, n));
            }
        } else {
            // No event is sent, so the band can follow only through the focus change or the store
            // that comes next.
            ui->frequencyField().ChangeValue(c.typed);
        }
        if (c.by == By::Save) {
            stored = store();
        } else if (c.by == By::Focus) {
            guitest::loseFocus(ui->frequencyField());
            ASSERT_TRUE(guitest::pumpUntil([&] { return ui->bands().bandCode() == c.bandCode; }));
        }
        EXPECT_EQ(ui->bands().bandCode(), c.bandCode);
        EXPECT_EQ(itemLabels(ui->outputPower()), c.levels);
        EXPECT_EQ(ui->noDataNotice().IsShown(), c.noData);
        // For typing and focus the controls have been checked before this store, so the store
        // cannot have been what moved the band.
        if (c.by != By::Save) stored = store();
        EXPECT_EQ(stored.frequency, std::stoul(c.typed));
        EXPECT_EQ(stored.outputPower, c.stored);
    }
}

TEST_F(SettingsPanelTest, FrequencyEntryOnlyForTheBirchBoard) {
    const struct {
        uint32_t variant;
        bool on;
        bool fieldShown;
        bool lineShown;
    } cases[] = {
        {2, true, true, false},
        {1, true, false, true},
        // Switched off after a device was shown (a disconnect): the row stays, greyed.
        {2, false, true, false},
        {1, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.variant) + (c.on ? " on" : " off"));
        build(c.variant, kV115);
        load(savedSettings());
        // Enabled first in all cases, so that the cases with the controls off pass through the
        // same change as a disconnect instead of starting out disabled.
        box->enableControls(true);
        box->enableControls(c.on);
        EXPECT_EQ(ui->frequencyField().IsShown(), c.fieldShown);
        EXPECT_EQ(ui->frequencyLine().IsShown(), c.lineShown);
        EXPECT_EQ(ui->frequencyField().IsEnabled(), c.on);
        for (wxWindow* w : std::vector<wxWindow*>{
                 &ui->callsign(), &ui->locator(), &ui->bands(), &ui->filter(), &ui->outputPower(),
                 &ui->reportPower(), &ui->maxRunTime(), &ui->repeatRate()}) {
            EXPECT_EQ(w->IsEnabled(), c.on) << w->GetName();
        }
        // Checked just when switched off. When on, these two boxes also depend on the connection
        // and the firmware, and this test attaches no device.
        if (!c.on) {
            EXPECT_FALSE(ui->cw().IsEnabled());
            EXPECT_FALSE(ui->sixChar().IsEnabled());
        }
    }
}

TEST_F(SettingsPanelTest, BandChoiceMovesTheFrequencyAndTheFilterNotice) {
    GUITEST_REQUIRE_DEVICE();
    build(1, kV115);
    connect();  // the notice speaks of the attached board
    load(savedSettings());
    EXPECT_FALSE(ui->filterNotice().IsShown());  // 20m on the Alder board
    guitest::chooseItem(ui->bands(), "40m / 7 MHz");
    EXPECT_TRUE(ui->filterNotice().IsShown());
    // Choosing a band picks a new frequency in it. 40m is centred on 7040100, and the picks on
    // this board stay within 50 Hz of the centre, which gives the two limits below.
    const uint32_t frequency = store().frequency;
    EXPECT_GE(frequency, 7040050u);
    EXPECT_LE(frequency, 7040150u);
    EXPECT_EQ(text(ui->frequencyLine()), std::to_string(frequency) + kPicked);
}

TEST_F(SettingsPanelTest, SixHundredThirtyMetresRefusedOnOldFirmware) {
    build(1, kV105);
    load(savedSettings());
    std::vector<ShownBox> seen;
    wxTEST_DIALOG(guitest::chooseItem(ui->bands(), "630m / 0.48 MHz"), ExpectBox(seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message,
              "Please update your Varnel firmware to v1.0.6 or later before using the 630m band");
    EXPECT_EQ(selectedLabel(ui->bands()), "20m / 14 MHz");
    // The refusal restores the frequency as well as the band. Choosing 20m again would have picked
    // a new one, and 14097123 would have been lost.
    EXPECT_EQ(store().frequency, 14097123u);
}

TEST_F(SettingsPanelTest, NumbersKeepTheDecimalPointUnderAGermanLocale) {
    CommaLocale german;
    // The locale may not be installed on the machine running the tests. Without it no comma would
    // be produced and the test would prove nothing, so it is skipped.
    if (!german.active()) GTEST_SKIP() << "no de_DE.UTF-8 locale to be had";
    ASSERT_EQ(wxString::Format("%.1f", 0.5), "0,5");  // the locale really is in force
    build(2, kV115);
    WsprSettings saved = savedSettings();
    saved.maxRunTime = 43200;
    load(saved);
    const std::vector<std::string> bands = itemLabels(ui->bands());
    // The last 5 of the 13 labels, from index 8 on, are compared because they are the ones with
    // decimals. The size is asserted first so that begin() + 8 stays within the list.
    ASSERT_EQ(bands.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(bands.begin() + 8, bands.end()),
              (std::vector<std::string>{"60m / 5.2887 MHz", "60m / 5.3662 MHz", "80m / 3.6 MHz",
                                        "160m / 1.8 MHz", "630m / 0.48 MHz"}));
    // Half a day has to be read back with the same decimal sign as it was shown with, otherwise
    // the store below would throw or return another number of seconds.
    EXPECT_EQ(text(ui->maxRunTime()), "0.5");
    EXPECT_EQ(store().maxRunTime, 43200);
}

// ---- Powers and filter

TEST_F(SettingsPanelTest, LoadShowsTheDevicesOutputPowerWhateverBandWasShownBefore) {
    // The levels on offer depend on the band, so the loaded band has to be applied before the
    // power is looked up. Coming from 6m, which has no 200 mW, a loaded 23 would otherwise drop to
    // 100 mW. 15 dBm is about 32 mW and lies 2 dB from both 20 mW and 50 mW, and the lower wins.
    const struct {
        const char* bandBefore;  // chosen by the user before the load
        uint32_t frequency;      // loaded
        int8_t power;            // loaded
        const char* selected;
        int8_t stored;
        const char* notice;  // "" when hidden
    } cases[] = {
        {"6m / 50 MHz", 14097123, 23, "200 mW", 23, ""},
        {"20m / 14 MHz", 14097123, 23, "200 mW", 23, ""},
        {"40m / 7 MHz", 14097123, 7, "5 mW", 7, ""},
        {"6m / 50 MHz", 50294500, 13, "20 mW", 13, ""},
        // 6m reaches 22 dBm at most.
        {"20m / 14 MHz", 50294500, 23, "100 mW", 20,
         "The output power read from the device (200 mW) is not available for this band and "
         "filter type.\n100 mW is selected instead."},
        // Not one of the offered levels: the closest, the lower of two.
        {"20m / 14 MHz", 14097123, 15, "20 mW", 13,
         "The output power read from the device (30 mW) is not available for this band and "
         "filter type.\n20 mW is selected instead."},
        {"6m / 50 MHz", 14097123, -1, "5 mW", 7,
         "The output power read from the device (0.8 mW) is not available for this band and "
         "filter type.\n5 mW is selected instead."},
    };
    build(2, kV115);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bandBefore) + " then " + std::to_string(c.frequency) + " at " +
                     std::to_string(c.power));
        // Brings the panel back to 20m before the user's choice, so that a case does not depend on
        // the band left by the one before.
        load(savedSettings());
        guitest::chooseItem(ui->bands(), c.bandBefore);
        WsprSettings saved = savedSettings();
        saved.frequency = c.frequency;
        saved.outputPower = c.power;
        saved.reportedPower = 40;
        load(saved);
        EXPECT_EQ(selectedLabel(ui->outputPower()), c.selected);
        EXPECT_EQ(ui->powerNotice().IsShown(), *c.notice != '\0');
        if (*c.notice != '\0') {
            // The panel wraps the notice to its column: compared with the breaks as spaces.
            const auto unwrapped = [](wxString text) {
                text.Replace("\n", " ");
                return text;
            };
            // Both sides are unwrapped, since the expected text has a line break of its own
            // between its two sentences.
            EXPECT_EQ(unwrapped(ui->powerNotice().GetLabelText()), unwrapped(c.notice));
        }
        const WsprSettings stored = store();
        EXPECT_EQ(stored.outputPower, c.stored);
        EXPECT_EQ(stored.frequency, c.frequency);
    }
}

TEST_F(SettingsPanelTest, PowerNoticeGoesWhenTheUserChoosesOrTheDeviceGoes) {
    build(2, kV115);
    WsprSettings onSixMetres = savedSettings();
    // 6m with the 200 mW of the base record: that level is not offered there, so each load raises
    // the notice.
    onSixMetres.frequency = 50294500;
    const struct {
        const char* action;
        std::function<void(BoxWSPRSettingsTestAccess&)> act;
    } cases[] = {
        {"power", [](auto& ui) { guitest::chooseItem(ui.outputPower(), "50 mW"); }},
        {"band", [](auto& ui) { guitest::chooseItem(ui.bands(), "10m / 28 MHz"); }},
        {"filter", [](auto& ui) { guitest::chooseItem(ui.filter(), "TARNWICK LPF kit"); }},
        {"disconnect", [](auto& ui) { ui.b.enableControls(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // Loading again in each round puts back the band, the power and the notice that the
        // previous action changed. The disconnect comes last because it leaves the controls
        // disabled.
        load(onSixMetres);
        ASSERT_TRUE(ui->powerNotice().IsShown());
        c.act(*ui);
        EXPECT_FALSE(ui->powerNotice().IsShown());
    }
}

TEST_F(SettingsPanelTest, ReportedPowerLoadsAndStoresAgainstTheOutputPower) {
    // A reported power equal to the output power is shown as following it, even where the level
    // has an entry of its own. 40 dBm is 10 W and is listed, but 42 is not, so it falls back to
    // the output power and is stored as 23.
    const struct {
        int8_t output;
        int8_t reported;
        const char* outputLabel;
        const char* reportLabel;
        int8_t stored;
    } cases[] = {
        {23, 23, "200 mW", kSameAsOutput, 23}, {23, 40, "200 mW", "10 W", 40},
        {23, 42, "200 mW", kSameAsOutput, 23},  // not a listed value
        {13, 13, "20 mW", kSameAsOutput, 13},  {13, 23, "20 mW", "200 mW", 23},
    };
    build(1, kV115);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.output) + " / " + std::to_string(c.reported));
        WsprSettings saved = savedSettings();
        saved.outputPower = c.output;
        saved.reportedPower = c.reported;
        load(saved);
        EXPECT_EQ(selectedLabel(ui->outputPower()), c.outputLabel);
        EXPECT_EQ(selectedLabel(ui->reportPower()), c.reportLabel);
        const WsprSettings stored = store();
        EXPECT_EQ(stored.outputPower, c.output);
        EXPECT_EQ(stored.reportedPower, c.stored);
    }
}

TEST_F(SettingsPanelTest, PaBiasFollowsTheChosenOutputPower) {
    build(1, kV115);
    load(savedSettings());
    // The Alder board's measurements on 20 m, at the loaded 14,097,123 Hz.
    EXPECT_EQ(toSave().paBias, 420);  // 200 mW
    // A choice of power leaves the frequency alone, so the lower bias comes from the power and not
    // from another place in the band. Choosing a band would have picked a new frequency.
    guitest::chooseItem(ui->outputPower(), "5 mW");
    const WsprSettings stored = toSave();
    EXPECT_EQ(stored.outputPower, 7);
    EXPECT_EQ(stored.frequency, 14097123u);
    EXPECT_EQ(stored.paBias, 19);
}

TEST_F(SettingsPanelTest, KitWithoutDataOnTheBandFallsBackToDirectOutput) {
    GUITEST_REQUIRE_DEVICE();
    build(2, kV115);
    connect();
    WsprSettings saved = savedSettings();
    saved.frequency = 50294500;  // 6m: the kit was never measured there
    saved.filterType = 2;
    load(saved);
    EXPECT_EQ(selectedLabel(ui->filter()), "TARNWICK LPF kit");
    EXPECT_TRUE(ui->noDataNotice().IsShown());
    EXPECT_EQ(text(ui->noDataNotice()),
              "No data available for this band and filter type.\nDefaulting to no filter "
              "compensation.");
    // Remembered so that the list can be compared with the one without a filter. They must be
    // equal, because a kit without data on the band is treated as no filter at all.
    const std::vector<std::string> withKit = itemLabels(ui->outputPower());

    guitest::chooseItem(ui->filter(), "None");
    EXPECT_FALSE(ui->noDataNotice().IsShown());
    EXPECT_EQ(itemLabels(ui->outputPower()), withKit);
    // 6m reaches 22 dBm at most.
    EXPECT_EQ(withKit, (std::vector<std::string>{"5 mW", "10 mW", "20 mW", "50 mW", "100 mW"}));

    guitest::chooseItem(ui->filter(), "TARNWICK LPF kit");
    EXPECT_TRUE(ui->noDataNotice().IsShown());
    guitest::chooseItem(ui->bands(), "20m / 14 MHz");  // measured with the kit
    EXPECT_FALSE(ui->noDataNotice().IsShown());
    // The filter choice itself survived the bands and notices: the fallback affects what is
    // offered and not what the user selected.
    EXPECT_EQ(store().filterType, 2);
}

// ---- CW identification

TEST_F(SettingsPanelTest, CwBoxOnLoadNeedsFirmwareWithCwIdent) {
    const struct {
        FirmwareVersion firmware;
        bool ticked;
    } cases[] = {{kV106, true}, {kV105, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware.toString());
        build(1, c.firmware);
        WsprSettings saved = savedSettings();
        // 50 Hz below the lower edge of 20m, 14097000 - 50. A frequency other than 0 is what marks
        // the ident as on, so supporting firmware shows the box ticked.
        saved.cwIdentFrequency = 14096950;
        saved.cwCallsign = "Q1ABC";
        load(saved);
        EXPECT_EQ(ui->cw().IsChecked(), c.ticked);
        // The label stays neutral for the old firmware too, as no device is attached here. The
        // request for an update appears with a connection, which the next test covers.
        EXPECT_EQ(ui->cw().GetLabelText(), "Enable (only use if absolutely necessary)");
        EXPECT_EQ(text(ui->cwCallsign()), "Q1ABC");
        EXPECT_EQ(ui->cwCallsign().IsShown(), c.ticked);
    }
}

TEST_F(SettingsPanelTest, CwBoxConnectedToOldFirmwareAsksForAnUpdate) {
    GUITEST_REQUIRE_DEVICE();
    const struct {
        FirmwareVersion firmware;
        bool ticked;
        const char* label;
    } cases[] = {
        {kV106, true, "Enable (only use if absolutely necessary)"},
        {kV105, false, "unsupported - firmware update needed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware.toString());
        build(1, c.firmware);
        connect();
        WsprSettings saved = savedSettings();
        saved.cwIdentFrequency = 14096950;
        saved.cwCallsign = "Q1ABC";
        load(saved);
        // Enabling the controls must not enable the CW box on firmware that lacks the feature, so
        // the expectation below follows the firmware and not this call.
        box->enableControls(true);
        EXPECT_EQ(ui->cw().IsChecked(), c.ticked);
        EXPECT_EQ(ui->cw().GetLabelText(), c.label);
        EXPECT_EQ(ui->cw().IsEnabled(), c.ticked);
        EXPECT_EQ(ui->cwCallsign().IsShown(), c.ticked);
        EXPECT_EQ(ui->cwCallsign().IsEnabled(), c.ticked);
    }
}

TEST_F(SettingsPanelTest, TickingCwExplainsItAndShowsTheCallsignField) {
    GUITEST_REQUIRE_DEVICE();
    build(1, kV115);
    connect();
    load(savedSettings());
    box->enableControls(true);
    ASSERT_TRUE(ui->cw().IsEnabled());
    EXPECT_FALSE(ui->cwCallsign().IsShown());

    std::vector<ShownBox> seen;
    // The explanation opens from within the click, so the click has to run inside the macro.
    // ExpectBoxIcon also makes the icon available in seen, which is compared further down.
    wxTEST_DIALOG(guitest::click(ui->cw(), true), ExpectBoxIcon(seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "CW callsign");
    EXPECT_EQ(seen[0].message,
              "The CW callsign feature transmits your callsign in morse code at the end of each "
              "WSPR message, 50 Hz below the WSPR band.\n\nUses:\n1) To identify your "
              "transmission where the standard WSPR protocol will not suffice (such as a "
              "callsign that does not follow the format required by WSPR).\n2) To meet "
              "regulatory requirements in some countries.\n\nWe do not recommend use of CW "
              "identification unless it is actually necessary.");
    EXPECT_EQ(seen[0].style, wxICON_INFORMATION);
    EXPECT_TRUE(ui->cwCallsign().IsShown());
    EXPECT_TRUE(ui->cwCallsign().IsEnabled());
    // The field stops the user at 12 characters.
    ui->cwCallsign().SetFocus();
    ASSERT_TRUE(guitest::pumpUntil([&] { return ui->cwCallsign().HasFocus(); }));
    wxUIActionSimulator typist;
    // 14 characters are typed and the last two, k and l, are dropped. The text stays in lower
    // case, because the callsign is normalised when it is stored and not as it is typed.
    typist.Text("q1abcdefghijkl");
    ASSERT_TRUE(guitest::pumpUntil([&] { return text(ui->cwCallsign()) == "q1abcdefghij"; }))
        << text(ui->cwCallsign());

    guitest::click(ui->cw(), false);  // no box
    EXPECT_FALSE(ui->cwCallsign().IsShown());
}

TEST_F(SettingsPanelTest, CwIdentFrequencyIsSavedOnlyWhenTickedWithACallsign) {
    const struct {
        bool ticked;
        const char* typed;
        const char* callsign;
        uint32_t frequency;
    } cases[] = {
        {true, "q1abc", "Q1ABC", 14096950},  // 50 Hz below 20m
        {false, "q1abc", "Q1ABC", 0},        // the callsign is kept
        {false, "", "", 0},
    };
    build(1, kV115);
    load(savedSettings());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ticked ? "ticked " : "unticked ") + c.typed);
        // Setting a check box from code sends no click event, so the explanation box does not open
        // here and the callsign can be set without a user's click.
        ui->cw().SetValue(c.ticked);
        ui->cwCallsign().SetValue(c.typed);
        // Needs toSave() rather than store(), because the refusal of an empty CW callsign below is
        // raised on this path as SaveRefused.
        const WsprSettings stored = toSave();
        EXPECT_EQ(stored.cwCallsign, c.callsign);
        EXPECT_EQ(stored.cwIdentFrequency, c.frequency);
    }
    // Ticked without a callsign the ident would be off without a word: the save is refused.
    ui->cw().SetValue(true);
    ui->cwCallsign().SetValue("");
    try {
        toSave();
        ADD_FAILURE() << "saved";
    } catch (const SaveRefused& refused) {
        // The exception carries which check failed beside its text, so both are compared. That is
        // why it is caught by hand instead of through EXPECT_THROW.
        EXPECT_EQ(refused.check, SaveCheck::CwCallsign);
        EXPECT_STREQ(refused.what(), "The CW callsign is empty: enter one or turn CW ident off.");
    }
}

// ---- Message types and the 6-character option

struct NoteCase {
    const char* callsign;
    const char* locator;
    bool sixChar;
    const char* note;
    bool link;
    // Whether the 6-character box is visible. It is hidden for a 4-character locator, where there
    // is nothing to choose, and for a compound callsign, which uses extended WSPR regardless of
    // the tick.
    bool sixCharShown;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter in its
// output, instead of printing the bytes of the struct. It must stay in the namespace of NoteCase
// to be found.
void PrintTo(const NoteCase& c, std::ostream* os) {
    *os << c.callsign << " " << c.locator << (c.sixChar ? " ticked" : "");
}

// Adds the parameter to the panel fixture, so each NoteCase gets a fresh panel, model and device,
// unlike the looped cases elsewhere.
class MessageTypeNoteTest : public SettingsPanelTest,
                            public testing::WithParamInterface<NoteCase> {};

TEST_P(MessageTypeNoteTest, ConnectedWithExtendedWsprFirmware) {
    GUITEST_REQUIRE_DEVICE();
    const NoteCase& c = GetParam();
    build(1, kV115);
    connect();
    load(savedSettings());
    box->enableControls(true);
    // The box can only be clicked while shown: with a standard callsign and a long locator.
    ui->locator().SetValue("JO01AB");
    guitest::click(ui->sixChar(), c.sixChar);
    ui->callsign().SetValue(c.callsign);
    ui->locator().SetValue(c.locator);
    // Compared without unwrapping, so the line breaks, and the space before the one in the
    // compound-callsign note, are part of what is expected.
    EXPECT_EQ(text(ui->note()), c.note);
    EXPECT_TRUE(ui->note().IsShown());
    EXPECT_EQ(ui->extendedLink().IsShown(), c.link);
    EXPECT_EQ(ui->sixChar().IsShown(), c.sixCharShown);
    EXPECT_TRUE(ui->sixChar().IsEnabled());
    EXPECT_EQ(ui->sixChar().GetLabelText(), "Transmit 6 character locator");
    EXPECT_EQ(store().options, c.sixChar ? 1 : 0);  // stored even while hidden
}

// Reading the rows: a standard callsign needs both the tick and a 6-character locator for types 1
// and 3. The tick alone, or the long locator alone, stays with type 1 and says why. A slash gives
// types 2 and 3. An invalid callsign replaces the note altogether, but leaves the box visible.
INSTANTIATE_TEST_SUITE_P(
    Notes, MessageTypeNoteTest,
    testing::Values(
        NoteCase{"Q1ABC", "JO01", true,
                 "Will use standard WSPR (type 1 messages).\nTo use extended WSPR, enter a 6 "
                 "character locator.",
                 false, false},
        NoteCase{"Q1ABC", "JO01AB", true, "Will use extended WSPR (type 1 & 3 messages).", true,
                 true},
        NoteCase{"Q1ABC", "JO01AB", false,
                 "Will use standard WSPR (type 1 messages).\nThe transmitted locator will be "
                 "limited to 4 characters.",
                 false, true},
        NoteCase{"Q1ABC", "JO01", false, "Will use standard WSPR (type 1 messages).", false, false},
        NoteCase{"q1abc/p", "JO01AB", true,
                 "Will use extended WSPR (type 2 & 3 messages), \ndue to the compound callsign.",
                 true, false},
        NoteCase{"Q1ABCD", "JO01AB", false, "Callsign is not valid", false, true}));

TEST_F(SettingsPanelTest, OldFirmwareAsksForAnUpdateInsteadOfANote) {
    GUITEST_REQUIRE_DEVICE();
    build(1, kV114);
    connect();
    load(savedSettings());
    box->enableControls(true);
    // A standard, an invalid and a compound callsign all give the same text, so the firmware is
    // judged before the callsign.
    for (const char* callsign : {"Q1ABC", "Q1ABCD", "Q1ABC/P"}) {
        SCOPED_TRACE(callsign);
        ui->callsign().SetValue(callsign);
        ui->locator().SetValue("JO01AB");
        EXPECT_EQ(text(ui->note()), "Extended WSPR unsupported, update firmware");
        EXPECT_TRUE(ui->note().IsShown());
        EXPECT_FALSE(ui->extendedLink().IsShown());
        EXPECT_FALSE(ui->sixChar().IsShown());
        EXPECT_FALSE(ui->sixChar().IsEnabled());
    }
}

TEST_F(SettingsPanelTest, NoteHiddenWithoutAConnection) {
    build(1, kV115);
    load(savedSettings());
    box->enableControls(true);
    // The firmware supports extended WSPR and the controls are enabled, so the missing connection
    // is the one thing left that hides the note.
    EXPECT_FALSE(ui->note().IsShown());
    EXPECT_FALSE(ui->sixChar().IsShown());
}

// ---- What receivers will show

// The line as the user reads it: nothing while hidden, and a wrapped text as one line.
std::string readOnScreen(const wxStaticText& line) {
    // The label keeps its last text while hidden, so visibility has to be asked first. Otherwise
    // stale text would count as shown.
    if (!line.IsShown()) return "";
    std::string shown = text(line);
    for (char& c : shown) {
        if (c == '\n') c = ' ';
    }
    return shown;
}

TEST_F(SettingsPanelTest, ReceiverPreviewFollowsEdits) {
    GUITEST_REQUIRE_DEVICE();
    build(1, kV115);
    connect();
    load(savedSettings());  // Q1ABC, JO01, 200 mW reported as the output power
    box->enableControls(true);
    // The steps build on each other: each starts from the fields the previous one left. The tick
    // and the 10 W set early are why the short locator still gives a type 3 message and the power
    // 40. Moving or inserting a step changes what the later ones must expect.
    const struct {
        const char* edit;
        std::function<void()> apply;
        const char* lines;    // "" for none shown
        const char* remarks;  // "" for none shown
    } steps[] = {
        {"loaded", [] {}, "Receivers will show:     Q1ABC JO01 23", ""},
        {"6-character locator", [&] { ui->locator().SetValue("jo01ab"); },
         "Receivers will show:     Q1ABC JO01 23", ""},
        {"option ticked", [&] { guitest::click(ui->sixChar(), true); },
         "Receivers will show:     Q1ABC JO01 23     <Q1ABC> JO01AB 23", ""},
        {"reported power", [&] { guitest::chooseItem(ui->reportPower(), "10 W"); },
         "Receivers will show:     Q1ABC JO01 40     <Q1ABC> JO01AB 40", ""},
        {"compound callsign", [&] { ui->callsign().SetValue("q1abc/p"); },
         "Receivers will show:     Q1ABC/P 40     <Q1ABC/P> JO01AB 40", ""},
        {"locator half typed", [&] { ui->locator().SetValue("JO0"); },
         "Receivers will show:", "Locator should be 4 or 6 characters long: \"JO0\"."},
        {"4-character locator", [&] { ui->locator().SetValue("JO01"); },
         "Receivers will show:     Q1ABC/P 40     <Q1ABC/P> JO01MM 40",
         "The type 3 message carries a 6-character locator: JO01 is sent as JO01MM, the middle "
         "of the square."},
        {"callsign refused", [&] { ui->callsign().SetValue("Q1ABCD"); }, "", ""},
        {"same as output",
         [&] {
             // Two edits in one step. The locator is still JO01, so with the standard callsign
             // back the type 3 message disappears even though the box stays ticked, and the
             // reported power returns to 23.
             ui->callsign().SetValue("Q1ABC");
             guitest::chooseItem(ui->reportPower(), kSameAsOutput);
         },
         "Receivers will show:     Q1ABC JO01 23", ""},
        {"output power", [&] { guitest::chooseItem(ui->outputPower(), "20 mW"); },
         "Receivers will show:     Q1ABC JO01 13", ""},
        {"space in callsign", [&] { ui->callsign().SetValue("Q1A B"); },
         "Receivers will show:     Q1A JO01 13",
         "The callsign \"Q1A B\" holds a space, and receivers split messages at spaces: they show "
         "it as \"Q1A\"."},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.edit);
        step.apply();
        EXPECT_EQ(readOnScreen(ui->receiverLines()), step.lines);
        EXPECT_EQ(readOnScreen(ui->receiverRemarks()), step.remarks);
    }
    // A long remark wraps within the notes' column rather than widening the window.
    EXPECT_LE(ui->receiverRemarks().GetBestSize().x, ui->notesWidth());
    // The last step's remark is long enough to need a break. Without this check the width test
    // above could also pass on a remark that was short.
    EXPECT_NE(text(ui->receiverRemarks()).find('\n'), std::string::npos);

    // The device goes: the lines spoke of what it would send.
    model->setConnection(nullptr);
    // Comes after the connection is cleared from the model, the same order as the main window
    // uses, so the panel refreshes itself knowing that the device is gone.
    box->enableControls(false);
    EXPECT_FALSE(ui->receiverLines().IsShown());
    EXPECT_FALSE(ui->receiverRemarks().IsShown());
}

TEST_F(SettingsPanelTest, ReceiverPreviewOfFirmwareWithoutExtendedWspr) {
    GUITEST_REQUIRE_DEVICE();
    build(1, kV114);
    connect();
    WsprSettings saved = savedSettings();
    saved.locator = "JO01AB";
    saved.options = 1;  // ticked on a device that cannot send type 3
    load(saved);
    box->enableControls(true);
    // The 6-character locator is cut to JO01 and no type 3 message follows, although the option is
    // ticked.
    EXPECT_EQ(readOnScreen(ui->receiverLines()), "Receivers will show:     Q1ABC JO01 23");
    ui->callsign().SetValue("Q1ABC/P");  // such firmware takes no compound callsign
    EXPECT_EQ(readOnScreen(ui->receiverLines()), "");
}

// ---- Statistics link

TEST_F(SettingsPanelTest, StatisticsLinkOfTheSavedCallsign) {
    // Keys computed independently of the program (Python hashlib and base64).
    const std::string base = statisticsBaseAddress;
    // The band in the address is the whole megahertz of the frequency: 14097123 gives 14 and
    // 7040100 gives 7. The first and third cases share a key, so the key does not depend on the
    // frequency. The slash of a compound callsign is percent-encoded as %2F.
    const struct {
        uint64_t deviceId;
        const char* callsign;
        uint64_t counter;
        uint32_t frequency;
        std::string address;
    } cases[] = {
        {258, "Q1ABC", 2, 14097123,
         base + "wspr/tx/?callsign=Q1ABC&band=14&key=AQIBAv78AUWVkDj2YNTffzwTHis"},
        {0x123456789ABC, "Q1ABC/P", 7, 14097123,
         base + "wspr/tx/?callsign=Q1ABC%2FP&band=14&key=BbyaeFY0EgcD2biT17fCgBHCL_Ejv8eL"},
        {258, "Q1ABC", 2, 7040100,
         base + "wspr/tx/?callsign=Q1ABC&band=7&key=AQIBAv78AUWVkDj2YNTffzwTHis"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callsign);
        // The device id goes into the model at construction, so each case needs its own panel.
        build(1, kV115, c.deviceId);
        WsprSettings saved = savedSettings();
        saved.callsign = c.callsign;
        saved.changeCounter = c.counter;
        saved.frequency = c.frequency;
        load(saved);
        EXPECT_TRUE(ui->statsField().IsShown());
        EXPECT_TRUE(ui->openButton().IsShown());
        EXPECT_FALSE(ui->statsMessage().IsShown());
        EXPECT_EQ(text(ui->statsField()), c.address);
        EXPECT_EQ(ui->statsAddress(), c.address);  // what the button opens
    }
}

TEST_F(SettingsPanelTest, EditedCallsignHidesTheLinkUntilSaved) {
    build(1, kV115);
    load(savedSettings());
    const std::string link = ui->statsAddress();
    // The typed text is compared as it stands. "q1abc" and "Q1ABC " would be saved as the same
    // callsign, yet they hide the link until the field matches exactly.
    for (const char* typed : {"Q1AB", "Q1ABD", "q1abc", "Q1ABC "}) {
        SCOPED_TRACE(typed);
        ui->callsign().SetValue(typed);
        EXPECT_TRUE(ui->statsMessage().IsShown());
        EXPECT_EQ(text(ui->statsMessage()), "Save settings to device to get new stats link");
        EXPECT_FALSE(ui->statsField().IsShown());
        EXPECT_FALSE(ui->openButton().IsShown());
    }
    ui->callsign().SetValue("Q1ABC");
    EXPECT_FALSE(ui->statsMessage().IsShown());
    EXPECT_TRUE(ui->statsField().IsShown());
    EXPECT_EQ(text(ui->statsField()), link);

    // After a save of the new callsign the main window refreshes the link.
    ui->callsign().SetValue("Q1ABD");
    // The link is made from the settings in the model, so they must be updated before the refresh.
    // Besides the callsign, the counter moves from 2 to 3.
    model->setSettings(toSave());
    box->refreshStatsLink();
    EXPECT_TRUE(ui->statsField().IsShown());
    EXPECT_NE(text(ui->statsField()), link);
    EXPECT_NE(text(ui->statsField()).find("callsign=Q1ABD"), std::string::npos);
}

TEST_F(SettingsPanelTest, ConnectedDeviceWithoutASavedCallsignLinksTheBaseAddress) {
    GUITEST_REQUIRE_DEVICE();
    build(1, kV115);
    connect();
    WsprSettings saved = savedSettings();
    // With no callsign there is nothing to build a personal address from, and the panel offers the
    // start page while a device is attached.
    saved.callsign.clear();
    load(saved);
    EXPECT_TRUE(ui->statsField().IsShown());
    EXPECT_TRUE(ui->openButton().IsShown());
    EXPECT_EQ(text(ui->statsField()), statisticsBaseAddress);
}

TEST_F(SettingsPanelTest, ConnectedDeviceWithoutIdIsReported) {
    GUITEST_REQUIRE_DEVICE();
    // An id of 0 stands for a missing one. The callsign alone does not make a link, so the field
    // and its button give way to the message.
    build(1, kV115, 0);
    connect();
    load(savedSettings());
    EXPECT_TRUE(ui->statsMessage().IsShown());
    EXPECT_EQ(text(ui->statsMessage()), "Error - missing ID. Contact Tarnwick for help.");
    EXPECT_FALSE(ui->statsField().IsShown());
    EXPECT_FALSE(ui->openButton().IsShown());
}

// ---- Layout

TEST_F(SettingsPanelTest, EachChangeLaysThePanelOutOnce) {
    // Every change below refreshes several rows; laying the panel out after each of them would
    // make the window jump and flicker while the user types.
    const struct {
        // Each change acts on the panel as the previous ones left it. All are made through calls
        // that return after the panel has reacted, so the layout passes can be counted without
        // pumping events.
        const char* change;
        std::function<void()> make;
    } cases[] = {
        {"load", [this] { load(savedSettings()); }},
        {"callsign keystroke", [this] { ui->callsign().AppendText("X"); }},
        {"locator keystroke", [this] { ui->locator().AppendText("A"); }},
        {"band choice", [this] { guitest::chooseItem(ui->bands(), "40m / 7 MHz"); }},
        {"filter choice", [this] { guitest::chooseItem(ui->filter(), 0); }},
        {"power choice", [this] { guitest::chooseItem(ui->outputPower(), 0); }},
        {"typed frequency",
         [this] {
             ui->frequencyField().ChangeValue("50294500");
             // An Enter event built by hand and processed at once. It commits the typed frequency
             // without a focus change or simulated keys, either of which would depend on the event
             // loop.
             wxCommandEvent enter(wxEVT_TEXT_ENTER, ui->frequencyField().GetId());
             ui->frequencyField().GetEventHandler()->ProcessEvent(enter);
         }},
        {"6-character tick", [this] { guitest::click(ui->sixChar(), true); }},
        {"CW untick", [this] { guitest::click(ui->cw(), false); }},
        {"controls enabled", [this] { box->enableControls(true); }},
        {"controls disabled", [this] { box->enableControls(false); }},
        {"statistics link", [this] { box->refreshStatsLink(); }},
    };
    build(2, kV115);
    load(savedSettings());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const int before = ui->layoutPasses();
        c.make();
        // The difference must be exactly 1: none would leave rows at their old positions, and more
        // would make the window flicker.
        EXPECT_EQ(ui->layoutPasses() - before, 1);
    }
}

// ---- Without a device

// Nothing the panel shows before the first connect or after a disconnect may read as a device's:
// no notes on its board, messages or data, no power level it never reported, no link that is no
// device's page.
void expectNothingOfADevice(BoxWSPRSettingsTestAccess& ui) {
    // Holds just what is hidden in both situations without a device. The address field and its
    // button are left to the callers, because they vanish on a fresh panel but may stay after a
    // disconnect.
    EXPECT_FALSE(ui.note().IsShown());
    EXPECT_FALSE(ui.receiverLines().IsShown());
    EXPECT_FALSE(ui.receiverRemarks().IsShown());
    EXPECT_FALSE(ui.extendedLink().IsShown());
    EXPECT_FALSE(ui.filterNotice().IsShown());
    EXPECT_FALSE(ui.noDataNotice().IsShown());
    EXPECT_FALSE(ui.sixChar().IsShown());
    EXPECT_FALSE(ui.statsMessage().IsShown());
}

TEST_F(SettingsPanelTest, FreshPanelShowsNothingOfADevice) {
    // The main window's model before any connect: no board, no firmware, no id.
    model = std::make_shared<DeviceModel>();
    // Set up by hand because build() makes a model that already knows a board, a firmware and an
    // id. The members are filled as build() would fill them, so TearDown works unchanged.
    box = new Box_WSPRSettings(frame, model, {statisticsBaseAddress, locatorLookupAddress});
    ui = std::make_unique<BoxWSPRSettingsTestAccess>(*box);
    box->enableControls(false);

    expectNothingOfADevice(*ui);
    // No level may be preselected, since it would read as a value reported by a device.
    EXPECT_EQ(selectedLabel(ui->outputPower()), "");
    EXPECT_EQ(selectedLabel(ui->bands()), "");
    // The bare base address is no device's page.
    EXPECT_FALSE(ui->statsField().IsShown());
    EXPECT_FALSE(ui->openButton().IsShown());
}

TEST_F(SettingsPanelTest, DisconnectHidesWhatBelongedToTheDevice) {
    GUITEST_REQUIRE_DEVICE();
    const struct {
        uint64_t deviceId;
        bool linkKept;  // the page of the device last seen stays useful
    } cases[] = {{258, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId);
        // Variant 2 on 6m with the kit is a combination that shows the filter notice and the
        // no-data notice together, so the disconnect has as much as possible to hide.
        build(2, kV115, c.deviceId);
        connect();
        WsprSettings saved = savedSettings();
        saved.locator = "JO01AB";
        saved.options = 1;           // extended WSPR, with its note and link
        saved.frequency = 50294500;  // 6m, which the kit's data lacks
        saved.filterType = 2;
        saved.outputPower = 20;  // within 6m's range
        load(saved);
        box->enableControls(true);
        // These assertions make the test meaningful: something that never appeared could not show
        // that the disconnect hides it.
        ASSERT_TRUE(ui->note().IsShown());
        ASSERT_TRUE(ui->extendedLink().IsShown());
        ASSERT_TRUE(ui->filterNotice().IsShown());
        ASSERT_TRUE(ui->noDataNotice().IsShown());
        ASSERT_EQ(ui->statsMessage().IsShown(), c.deviceId == 0);  // "missing ID"

        // What the main window does when the device goes.
        model->setConnection(nullptr);
        box->enableControls(false);
        expectNothingOfADevice(*ui);
        // A device with an id leaves its link behind, and one without never had a link to keep.
        EXPECT_EQ(ui->statsField().IsShown(), c.linkKept);
        EXPECT_EQ(ui->openButton().IsShown(), c.linkKept);
        // What the user had in the fields stays for the next connect to replace.
        EXPECT_EQ(text(ui->callsign()), "Q1ABC");
        // Unlike the fresh panel, which has no level selected, this one keeps the 100 mW loaded as
        // 20 dBm, because the device did report it.
        EXPECT_EQ(selectedLabel(ui->outputPower()), "100 mW");
    }
}

}  // namespace
