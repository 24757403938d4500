/*
 * Checks three drop-down selectors for what they offer, which entry is selected and what value
 * they answer. The filter type cases run as a parameterised test: a model built from board variant
 * and firmware decides the entries, then a loaded value picks one. The two power selectors are
 * built in their fixtures' SetUp, and tables of cases run in a loop against one selector. Label
 * and value are checked separately because a selector still answers a value when nothing is
 * selected.
 */
#include "widgets/power_select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gui_test_support.h"
#include "gui/settings_test_support.h"

namespace {

using guitest::itemLabels;
using guitest::selectedLabel;
using Labels = std::vector<std::string>;

// With variant 2, these two versions give only the kit, while V113 gives both types. kV113Early
// keeps the case just below that boundary covered.
constexpr FirmwareVersion kV112{1, 1, 2, 20171009};
constexpr FirmwareVersion kV113Early{1, 1, 3, 20171011};
constexpr FirmwareVersion kV113 = FirmwareVersion::V113;

// ---- Filter type

struct FilterCase {
    uint32_t variant;
    FirmwareVersion firmware;
    Labels items;
    int32_t loaded;
    // Differs from loaded when the loaded type is replaced or not offered: variant 2 with V113
    // turns 0 into 2, and 7 into 1.
    int32_t filterType;    // what the selector then answers
    std::string selected;  // "" for no selection
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FilterCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << "variant " << c.variant << " firmware " << c.firmware.toString() << " loaded "
        << c.loaded;
}

class BiasSelectTest : public guitest::FrameFixture,
                       public testing::WithParamInterface<FilterCase> {};

TEST_P(BiasSelectTest, OffersTheBoardsTypesAndSelectsTheLoadedOne) {
    const FilterCase& c = GetParam();
    // The parent window deletes its children in wxWidgets, so the test does not delete the
    // selector.
    auto* select = new Ctl_BiasSelect(frame, wxID_ANY, guitest::makeModel(c.variant, c.firmware));
    // Must come before selectFilterType, as the list has no entries until it is populated.
    select->populate();
    select->selectFilterType(c.loaded);
    EXPECT_EQ(itemLabels(*select), c.items);
    // Only the label tells a real choice from the fallback: on variant 2 with V113, loading 1 and
    // loading 7 both answer 1, but 7 leaves no selection.
    EXPECT_EQ(selectedLabel(*select), c.selected);
    EXPECT_EQ(select->filterType(), c.filterType);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BiasSelectTest,
    testing::Values(
        // The Alder board has one choice, type 0, whatever the settings held.
        FilterCase{1, kV113, {"None"}, 0, 0, "None"}, FilterCase{1, kV113, {"None"}, 1, 0, "None"},
        FilterCase{1, kV113, {"None"}, 2, 0, "None"},
        // A Birch board whose firmware stores the filter type: direct output or the kit; 0 (what
        // a load gives without the variable) means the kit.
        FilterCase{2, kV113, {"None", "TARNWICK LPF kit"}, 0, 2, "TARNWICK LPF kit"},
        FilterCase{2, kV113, {"None", "TARNWICK LPF kit"}, 1, 1, "None"},
        FilterCase{2, kV113, {"None", "TARNWICK LPF kit"}, 2, 2, "TARNWICK LPF kit"},
        // A type not offered leaves no selection; the first listed type answers.
        FilterCase{2, kV113, {"None", "TARNWICK LPF kit"}, 7, 1, ""},
        // Older firmware: only the kit.
        FilterCase{2, kV113Early, {"TARNWICK LPF kit"}, 0, 2, "TARNWICK LPF kit"},
        FilterCase{2, kV112, {"TARNWICK LPF kit"}, 1, 2, ""},
        // Any board other than the Alder counts as a Birch.
        FilterCase{3, kV113, {"None", "TARNWICK LPF kit"}, 0, 2, "TARNWICK LPF kit"}));

class BiasSelectEmpty : public guitest::FrameFixture {};

TEST_F(BiasSelectEmpty, AnswersZeroBeforePopulate) {
    auto* select = new Ctl_BiasSelect(frame, wxID_ANY, guitest::makeModel(2, kV113));
    EXPECT_EQ(select->GetCount(), 0u);
    EXPECT_EQ(select->filterType(), 0);
}

// ---- Output power

class OutputPowerSelectTest : public guitest::FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        select = new Ctl_OutputPowerSelect(frame, wxID_ANY);
    }

    Ctl_OutputPowerSelect* select = nullptr;
};

TEST_F(OutputPowerSelectTest, OffersEveryLevelUntilTheFirstRange) {
    EXPECT_EQ(itemLabels(*select), (Labels{"5 mW", "10 mW", "20 mW", "50 mW", "100 mW", "200 mW"}));
    EXPECT_EQ(select->power(), 23);
}

// Levels are compared in dBm: the labels from 5 mW to 200 mW stand for 7, 10, 13, 17, 20 and 23. A
// minimum of 10.5 therefore drops 10 mW, and 7.5 to 9 falls between two levels and empties the
// list, where power() still answers 23.
TEST_F(OutputPowerSelectTest, RangeKeepsTheChosenLevelOrFallsToTheHighest) {
    const struct {
        int chosen;
        double min;
        double max;
        Labels offered;
        int power;
        std::string selected;
    } cases[] = {
        {23, 10, 20, {"10 mW", "20 mW", "50 mW", "100 mW"}, 20, "100 mW"},
        {13, 10, 20, {"10 mW", "20 mW", "50 mW", "100 mW"}, 13, "20 mW"},
        {7, 7, 7, {"5 mW"}, 7, "5 mW"},  // bounds included
        {10, 10.5, 23, {"20 mW", "50 mW", "100 mW", "200 mW"}, 23, "200 mW"},
        {13, 7.5, 9, {}, 23, ""},  // nothing reachable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.chosen) + " in " + std::to_string(c.min) + ".." +
                     std::to_string(c.max));
        // Brings back the full list that the previous case narrowed, so that the chosen level can
        // be selected.
        select->setRange(7, 23);
        select->selectPower(c.chosen);
        ASSERT_EQ(select->power(), c.chosen);
        select->setRange(c.min, c.max);
        EXPECT_EQ(itemLabels(*select), c.offered);
        EXPECT_EQ(select->power(), c.power);
        EXPECT_EQ(selectedLabel(*select), c.selected);
    }
}

TEST_F(OutputPowerSelectTest, LevelNotOfferedClearsTheSelection) {
    select->setRange(10, 17);
    // Starts from a real selection, so the next call has something to clear.
    select->selectPower(10);
    select->selectPower(23);
    EXPECT_EQ(select->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(select->power(), 17);  // the highest offered
}

// ---- Reported power

class ReportPowerSelectTest : public guitest::FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        select = new Ctl_ReportPowerSelect(frame, wxID_ANY);
    }

    Ctl_ReportPowerSelect* select = nullptr;
};

TEST_F(ReportPowerSelectTest, OutputPowerThenOneMilliwattToFiveHundredWatts) {
    EXPECT_EQ(itemLabels(*select),
              (Labels{"Varnel output power (no external amplifier)", "1 mW", "2 mW", "5 mW",
                      "10 mW", "20 mW", "50 mW", "100 mW", "200 mW", "500 mW", "1 W", "2 W", "5 W",
                      "10 W", "20 W", "50 W", "100 W", "200 W", "500 W"}));
}

TEST_F(ReportPowerSelectTest, SelectsTheValueOrFallsBackToOutputPower) {
    const struct {
        // 0 is a real level, 1 mW, so it cannot stand for "no amplifier"; 255 does that.
        int dBm;
        std::string selected;
        int power;
    } cases[] = {
        {255, "Varnel output power (no external amplifier)", 255},
        {40, "10 W", 40},
        {0, "1 mW", 0},
        {57, "500 W", 57},
        {42, "Varnel output power (no external amplifier)", 255},  // not listed
        {40 + 256, "10 W", 40},                                    // low 8 bits
        {-1, "Varnel output power (no external amplifier)", 255},  // 0xFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dBm);
        // Moves off the output power entry, so a case expecting that entry cannot pass merely
        // because it was already selected. The value 296 is 0x128, whose low byte 0x28 is 40,
        // hence 10 W.
        select->selectPower(10);  // something else first
        select->selectPower(c.dBm);
        EXPECT_EQ(selectedLabel(*select), c.selected);
        EXPECT_EQ(select->power(), c.power);
    }
}

TEST_F(ReportPowerSelectTest, NoSelectionMeansOutputPower) {
    // Clears the selection directly, a state that selectPower does not leave in the cases above,
    // since unlisted values select the first entry.
    select->SetSelection(wxNOT_FOUND);
    EXPECT_EQ(select->power(), 255);
}

}  // namespace
