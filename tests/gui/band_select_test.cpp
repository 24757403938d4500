/*
 * Tests of a band selector and the row that shows its frequency, run on a plain panel. The fixture
 * makes a model for a board variant and a firmware version, then the controls and the row on top
 * of it. A test then sets a frequency, chooses an item or types into the field, calls the row's
 * handlers itself and checks selection, frequency, texts and message boxes. build() has to come
 * first, since the control pointers are null until then, and the list stays empty until populate()
 * or load() has run.
 */
#include "widgets/band_select.h"

#include <gtest/gtest.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "gui/dialog_expect.h"
#include "gui/gui_test_support.h"
#include "gui/settings_test_support.h"
#include "settings/frequency_picker.h"

namespace {

using guitest::ExpectBox;
using guitest::ExpectBoxIcon;
using guitest::itemLabels;
using guitest::selectedLabel;
using guitest::ShownBox;
using Labels = std::vector<std::string>;

// One patch below the v1.0.6 that the 630m message asks for, so the refusal tests run at the edge.
constexpr FirmwareVersion kV105{1, 0, 5, 20170120};
// The default for build(); new enough that typing 475600 is accepted without a box.
constexpr FirmwareVersion kV115 = FirmwareVersion::V115;

// Compared as a whole, so order counts. 60m is in the list twice, told apart by the frequency in
// the label. The test of the other boards appends this list to its own, so a change here affects
// both.
const Labels kAlderBands{"20m / 14 MHz",     "30m / 10 MHz",  "40m / 7 MHz",    "60m / 5.2887 MHz",
                         "60m / 5.3662 MHz", "80m / 3.6 MHz", "160m / 1.8 MHz", "630m / 0.48 MHz"};

// A band selector with the frequency row's controls, as the settings panel lays them out.
class BandSelectTest : public guitest::FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        // The picker is a shared instance. Seeding it before each test makes the draws repeat from
        // run to run, whichever tests ran earlier.
        FrequencyPicker::instance().seed(20240229);
    }

    // May be called several times in one test: each call points the members at fresh controls on a
    // new panel, while the earlier panel stays a child of the frame.
    void build(uint32_t variant, const FirmwareVersion& firmware = kV115) {
        model = guitest::makeModel(variant, firmware);
        panel = new wxPanel(frame);
        bands = new Ctl_BandSelect(panel, wxID_ANY, model);
        line = new wxStaticText(panel, wxID_ANY, wxEmptyString);
        field = new wxTextCtrl(panel, wxID_ANY);
        notice = new wxStaticText(panel, wxID_ANY, "External lowpass filter required");
        // The callback only counts, in place of a real layout. On a second build() the new row is
        // constructed before the assignment destroys the old one.
        row = std::make_unique<FrequencyRow>(bands, line, field, notice, [this] { ++relayouts; });
    }

    // What the panel does with loaded settings.
    void load(uint64_t hz) {
        // The list has to be filled before setFrequency() can find an item to select, and the
        // refresh comes last so that the line and the field show the frequency just set.
        bands->populate();
        bands->setFrequency(hz);
        row->refreshDisplay();
    }

    // Subtracts the smaller from the larger because the values are unsigned: 14097050 against a
    // centre of 14097100 gives 50 instead of wrapping round. Needs a filled list, since
    // currentBand() is null on an empty one.
    uint64_t distanceFromCentre(uint64_t hz) const {
        const Band* band = bands->currentBand();
        return hz > band->centreHz ? hz - band->centreHz : band->centreHz - hz;
    }

    std::shared_ptr<DeviceModel> model;
    // The panel belongs to the frame and the controls to the panel, as wxWidgets parents delete
    // their children; these pointers own nothing.
    wxPanel* panel = nullptr;
    Ctl_BandSelect* bands = nullptr;
    wxStaticText* line = nullptr;
    wxTextCtrl* field = nullptr;
    wxStaticText* notice = nullptr;
    std::unique_ptr<FrequencyRow> row;
    // Not reset by build(), so a test compares it with zero after a single build or with a value
    // noted earlier.
    int relayouts = 0;
};

// ---- Band list

TEST_F(BandSelectTest, AlderBoardListsTwentyMetresDownTo630) {
    build(1);
    bands->populate();
    EXPECT_EQ(itemLabels(*bands), kAlderBands);
}

TEST_F(BandSelectTest, OtherBoardsListAllThirteenBandsHighestFirst) {
    for (uint32_t variant : {2u, 3u}) {
        SCOPED_TRACE(variant);
        build(variant);
        bands->populate();
        // Five higher bands in front of the shared eight make the thirteen.
        Labels expected{"6m / 50 MHz", "10m / 28 MHz", "12m / 25 MHz", "15m / 21 MHz",
                        "17m / 18 MHz"};
        expected.insert(expected.end(), kAlderBands.begin(), kAlderBands.end());
        EXPECT_EQ(itemLabels(*bands), expected);
    }
}

TEST_F(BandSelectTest, EmptyListHasNoBandAndNoFrequency) {
    build(1);
    EXPECT_EQ(bands->GetCount(), 0u);
    EXPECT_EQ(bands->currentBand(), nullptr);
    // The same code as with 20m as current band on the Alder board, so it can't tell an empty list
    // from 20m; a null currentBand() can.
    EXPECT_EQ(bands->bandCode(), 5);
    EXPECT_EQ(bands->frequency(), 0u);
    // 14097100 is the centre of 20m, yet the answer depends on the listed bands, and none are
    // listed yet.
    EXPECT_FALSE(bands->hasBandFor(14097100));
}

TEST_F(BandSelectTest, PopulateSelectsTheBandOfTheStoredFrequency) {
    build(1);
    EXPECT_EQ(bands->currentBand(), nullptr);
    bands->populate();  // the frequency is 20m's centre from construction
    EXPECT_EQ(selectedLabel(*bands), "20m / 14 MHz");
    EXPECT_EQ(bands->frequency(), 14097100u);
}

TEST_F(BandSelectTest, FrequencySelectsTheBandThatHoldsIt) {
    build(2);
    bands->populate();
    // Both limits belong to the band: 14097000 and 14097200 select 20m, while 1 Hz further out on
    // either side selects nothing.
    const struct {
        uint64_t hz;
        const char* band;  // "" for none
    } cases[] = {
        {14097000, "20m / 14 MHz"},
        {14097200, "20m / 14 MHz"},
        {14096999, ""},
        {14097201, ""},
        {5288700, "60m / 5.2887 MHz"},
        {5366200, "60m / 5.3662 MHz"},
        {475600, "630m / 0.48 MHz"},
        {50294600, "6m / 50 MHz"},
    };
    // One selector serves all cases in turn, so 14096999, coming after a 20m case, also shows that
    // an old selection is cleared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        bands->setFrequency(c.hz);
        EXPECT_EQ(selectedLabel(*bands), c.band);
        EXPECT_EQ(bands->hasBandFor(c.hz), *c.band != '\0');
    }
}

TEST_F(BandSelectTest, AlderBoardHasNoBandAboveTwentyMetres) {
    build(1);
    bands->populate();
    bands->setFrequency(50294500);
    EXPECT_EQ(bands->GetSelection(), wxNOT_FOUND);
    EXPECT_FALSE(bands->hasBandFor(50294500));
    // Without a selection the first listed band counts, and the frequency moves into it.
    EXPECT_EQ(bands->bandCode(), 5);
    EXPECT_EQ(bands->currentBand()->metres, 20);
    EXPECT_TRUE(bands->currentBand()->contains(bands->frequency()));
}

// ---- Random frequency

TEST_F(BandSelectTest, ChoosingAnotherBandDrawsAFrequencyInsideIt) {
    // Half of 155 Hz is 77.5, so a whole number of hertz lies at most 77 from the centre.
    const struct {
        uint32_t variant;
        uint64_t halfSpread;
    } cases[] = {{1, 50}, {2, 77}};  // 40m on the Birch board spreads 155 Hz
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        build(c.variant);
        load(14097100);
        guitest::chooseItem(*bands, "40m / 7 MHz");
        const uint64_t hz = bands->frequency();
        EXPECT_LE(distanceFromCentre(hz), c.halfSpread) << hz;
        EXPECT_EQ(bands->frequency(), hz);  // drawn once, then kept
    }
}

TEST_F(BandSelectTest, PicksStayWithinTheBoardsSpread) {
    // The spread depends on the band as well as the board: 70 Hz either side for 20m here, against
    // 77 for 40m in the test above.
    const struct {
        uint32_t variant;
        uint64_t centre;
        uint64_t halfSpread;
    } cases[] = {{1, 14097100, 50}, {1, 475700, 50}, {2, 14097100, 70}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.variant) + " " + std::to_string(c.centre));
        build(c.variant);
        load(c.centre);
        uint64_t widest = 0;
        for (int i = 0; i < 300; ++i) {
            bands->pickRandomFrequency();
            const uint64_t distance = distanceFromCentre(bands->frequency());
            ASSERT_LE(distance, c.halfSpread);
            // Staying within the limit would also hold for picks that never leave the centre, so
            // the widest distance is kept for the check after the loop.
            widest = std::max(widest, distance);
        }
        // The Birch board really uses its wider spread.
        if (c.halfSpread > 50) {
            EXPECT_GT(widest, 50u);
        }
    }
}

// ---- Frequency row: display

TEST_F(BandSelectTest, DisplayShowsTheFrequencyInTheLineAndTheField) {
    build(2);
    // 23 Hz off the centre, so showing the band's centre instead would fail.
    load(14097123);
    EXPECT_EQ(guitest::text(*line), "14097123Hz  (picked randomly within band)");
    EXPECT_EQ(guitest::text(*field), "14097123");
    EXPECT_GT(relayouts, 0);
}

TEST_F(BandSelectTest, ExternalFilterNoticeOnlyHiddenForTheAlderBoardsFilteredBands) {
    GUITEST_REQUIRE_DEVICE();
    const struct {
        uint32_t variant;
        uint64_t hz;
        bool connected;
        bool shown;
    } cases[] = {
        {1, 14097100, true, false},
        {1, 10140200, true, false},
        {1, 7040100, true, true},
        {1, 475700, true, true},
        {2, 14097100, true, true},
        {2, 10140200, true, true},
        {2, 7040100, true, true},
        {2, 28126100, true, true},
        // The notice speaks of the attached board: without one it says nothing.
        {1, 7040100, false, false},
        {2, 28126100, false, false},
    };
    const SimulatedDevice device;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.variant) + " " + std::to_string(c.hz) +
                     (c.connected ? " connected" : ""));
        build(c.variant);
        // Connected before load(), whose refresh is the last update of the row before the notice
        // is checked.
        if (c.connected) model->setConnection(device.connect());
        load(c.hz);
        EXPECT_EQ(notice->IsShown(), c.shown);
        model->setConnection(nullptr);  // the port is free for the next case
    }
}

// ---- Frequency row: typed frequency

struct EntryCase {
    const char* typed;
    bool rejected;
    // The frequency after the entry; for a rejected text, the 14097123 loaded before it.
    uint64_t frequency;
    const char* band;
    bool bandChanged;  // what manualEntry answers
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its typed text,
// quoted so that the empty one is visible.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }

class FrequencyEntryTest : public BandSelectTest, public testing::WithParamInterface<EntryCase> {};

TEST_P(FrequencyEntryTest, AcceptedInAListedBandOtherwiseRejected) {
    const EntryCase& c = GetParam();
    build(2);
    load(14097123);
    // ChangeValue() sends no text event, unlike SetValue(), so the entry is handled by the
    // manualEntry() call alone.
    field->ChangeValue(c.typed);
    std::vector<ShownBox> seen;
    // Starts as the opposite of the expected answer, so the check can't pass unless manualEntry()
    // has set it.
    bool bandChanged = !c.bandChanged;
    if (c.rejected) {
        wxTEST_DIALOG(bandChanged = row->manualEntry(), ExpectBox(seen));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].caption, "Invalid frequency");
        // The limits are those of the band selected before the typing, 20m, even when the text is
        // near another band, such as 7040300.
        EXPECT_EQ(seen[0].message,
                  "Not a valid WSPR frequency. Valid frequencies for this band are between "
                  "14097000 and 14097200 Hz.");
        EXPECT_EQ(seen[0].style, wxOK | wxICON_ERROR);
    } else {
        bandChanged = row->manualEntry();  // a box here fails the test
    }
    EXPECT_EQ(bandChanged, c.bandChanged);
    EXPECT_EQ(bands->frequency(), c.frequency);
    EXPECT_EQ(selectedLabel(*bands), c.band);
    // A rejected text is replaced by the stored frequency.
    EXPECT_EQ(guitest::text(*field), std::to_string(c.frequency));
    EXPECT_EQ(guitest::text(*line),
              std::to_string(c.frequency) + "Hz  (picked randomly within band)");
}

// The accepted entries cover a move to another band, the upper limit of 20m and the unchanged
// value. The last rejected one has twenty digits and exceeds the largest uint64_t, about 1.8e19.
INSTANTIATE_TEST_SUITE_P(
    OnTwentyMetres, FrequencyEntryTest,
    testing::Values(EntryCase{"7040150", false, 7040150, "40m / 7 MHz", true},
                    EntryCase{"14097200", false, 14097200, "20m / 14 MHz", false},
                    EntryCase{"475600", false, 475600, "630m / 0.48 MHz", true},
                    EntryCase{"14097123", false, 14097123, "20m / 14 MHz", false},
                    EntryCase{"7040300", true, 14097123, "20m / 14 MHz", false},
                    EntryCase{"14097201", true, 14097123, "20m / 14 MHz", false},
                    EntryCase{"0", true, 14097123, "20m / 14 MHz", false},
                    EntryCase{"", true, 14097123, "20m / 14 MHz", false},
                    EntryCase{"abc", true, 14097123, "20m / 14 MHz", false},
                    EntryCase{"99999999999999999999", true, 14097123, "20m / 14 MHz", false}));

TEST_F(BandSelectTest, UnchangedFrequencyIsLeftAlone) {
    build(2);
    load(14097123);
    // load() has already caused relayouts, so the count is compared with this value and not with
    // zero.
    const int before = relayouts;
    row->manualEntry();
    EXPECT_EQ(relayouts, before);  // not even a refresh
}

// ---- 630m

TEST_F(BandSelectTest, SixHundredThirtyMetresNeedsFirmware106) {
    build(1, kV105);
    WsprSettings saved;
    // Differs from the 20m loaded below, so the result shows which of the two a refused choice
    // falls back to.
    saved.frequency = 7040100;  // the settings last read from the device: 40m
    model->setSettings(saved);
    load(14097100);  // since then the user moved to 20m

    std::vector<ShownBox> seen;
    wxTEST_DIALOG(
        {
            guitest::chooseItem(*bands, "630m / 0.48 MHz");
            row->bandChanged();
        },
        ExpectBoxIcon(seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Firmware update needed");
    EXPECT_EQ(seen[0].message,
              "Please update your Varnel firmware to v1.0.6 or later before using the 630m band");
    EXPECT_EQ(seen[0].style, wxICON_WARNING);
    // A refused choice goes back to the saved settings, 40m, and not to the 20m in use just before
    // it.
    EXPECT_EQ(selectedLabel(*bands), "40m / 7 MHz");
    EXPECT_EQ(bands->frequency(), 7040100u);
    EXPECT_EQ(guitest::text(*line), "7040100Hz  (picked randomly within band)");
}

TEST_F(BandSelectTest, TypedSixHundredThirtyMetresNeedsFirmware106Too) {
    // The other board variant: the firmware limit holds there too.
    build(2, kV105);
    load(14097123);
    field->ChangeValue("475600");
    std::vector<ShownBox> seen;
    bool bandChanged = true;
    wxTEST_DIALOG(bandChanged = row->manualEntry(), ExpectBox(seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message,
              "Please update your Varnel firmware to v1.0.6 or later before using the 630m band");
    EXPECT_FALSE(bandChanged);
    // What was there before the typing stays, and the field shows it again.
    EXPECT_EQ(selectedLabel(*bands), "20m / 14 MHz");
    // Unlike a refused choice from the list, a refused entry keeps the frequency that was in use.
    EXPECT_EQ(bands->frequency(), 14097123u);
    EXPECT_EQ(guitest::text(*field), "14097123");
}

TEST_F(BandSelectTest, SixHundredThirtyMetresWithFirmware106) {
    // The lowest version the message allows, so this and the 1.0.5 tests enclose the limit.
    build(1, FirmwareVersion::V106);
    load(14097100);
    guitest::chooseItem(*bands, "630m / 0.48 MHz");
    row->bandChanged();  // no box
    EXPECT_EQ(selectedLabel(*bands), "630m / 0.48 MHz");
    // The frequency is drawn at random, so only its distance is checked, and the expected line
    // below is built from the value drawn.
    EXPECT_LE(distanceFromCentre(bands->frequency()), 50u);
    EXPECT_EQ(guitest::text(*line),
              std::to_string(bands->frequency()) + "Hz  (picked randomly within band)");
}

}  // namespace
