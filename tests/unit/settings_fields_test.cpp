/*
 * Checks the conversions between the text or choices a user sees and the values kept in the
 * settings, in both directions, along with the rules for which filters and power levels are
 * offered. Most tests walk a table of inputs and put the current one in SCOPED_TRACE, so that a
 * failure names its case. Refusal comes in two forms: the run time and repeat rate readers throw
 * std::invalid_argument, whose text errorOf turns into a string to compare, while
 * frequencyFromText returns false and leaves its result alone. The tests share nothing but the
 * version constants, so they can run in any order.
 */
#include "settings/settings_fields.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

constexpr FirmwareVersion kV105{1, 0, 5, 20170120};
constexpr FirmwareVersion kV106 = FirmwareVersion::V106;
// Board 2 is offered {2} for this version and {1, 2} for V113, so the version check has to tell
// these two apart.
constexpr FirmwareVersion kV113Early{1, 1, 3, 20171011};
constexpr FirmwareVersion kV113 = FirmwareVersion::V113;

// Runs the call and hands back the exception's text. An empty string means that nothing was
// thrown, so comparing with a message also fails when bad input is accepted. Any other exception
// type passes through and fails the test.
template <typename F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(MaxRunTimeField, DaysTextToSeconds) {
    // A day is 86400 s, so "0.5" gives 43200. The fraction of a second is dropped: "5.78704e-05"
    // is 5.00000256 s and gives 5. The top case is 24855 * 86400 = 2147472000, just under the
    // 32-bit maximum of 2147483647.
    const struct {
        const char* text;
        int32_t seconds;
    } cases[] = {
        {"7", 604800},
        {"0.5", 43200},
        {"0,5", 43200},  // the user's decimal comma
        {"0", 0},
        {"45", 3888000},
        {".25", 21600},
        {"1.", 86400},
        {"0.001", 86},          // 86.4 s truncated toward zero
        {"24855", 2147472000},  // the last whole day within 32 bits
        {"1e1", 864000},
        {"5.78704e-05", 5},  // how 5 s is written
        {"1.15741E-05", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(maxRunTimeFromText(c.text), c.seconds);
    }
}

TEST(MaxRunTimeField, UnreadableTextIsRejected) {
    // A sign is refused in front of the number though an exponent may have one, and nothing may
    // follow the number. "24856" is well formed but makes 2147558400 s, which does not fit in 32
    // bits.
    for (const char* text :
         {"", " ", "abc", "7days", "1.2.3", "1,2.3", ".", "-1", "+1", "e3", "1e", "1e+", "1e3x",
          "1e-3-", "nan", "inf", "24856", "99999999999999999999"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorOf([&] { maxRunTimeFromText(text); }), "Invalid value for max run time");
    }
}

TEST(MaxRunTimeField, LongerThanTheBoardTakesIsRejected) {
    // The second argument is the limit in days, and the limit itself is allowed. "30.0001" is
    // refused for being 8.64 s over it.
    EXPECT_EQ(maxRunTimeFromText("30", 30), 2592000);
    EXPECT_EQ(maxRunTimeFromText("45", 45), 3888000);
    for (const char* text : {"30.0001", "31", "45"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorOf([&] { maxRunTimeFromText(text, 30); }), "Invalid value for max run time");
    }
}

TEST(MaxRunTimeField, SecondsToDaysText) {
    const struct {
        int32_t seconds;
        const char* text;
    } cases[] = {
        {604800, "7"},   {43200, "0.5"},     {0, "0"},
        {3888000, "45"}, {86, "0.00099537"},  // six significant digits, trailing zero dropped
        {-1, ""},        {-86400, ""},        // no run time: an erased device reads -1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(maxRunTimeText(c.seconds), c.text);
    }
}

// Whatever the field was given on a load must save again, however short the time: the short
// ones are written with an exponent.
TEST(MaxRunTimeField, EveryLoadedTextReadsBackWithinASecond) {
    // Reading back may lose a second, because the text is rounded and the seconds are then
    // truncated: 86 is written "0.00099537", which is 85.999968 s and reads as 85.
    for (int32_t seconds : {0, 1, 2, 5, 8, 9, 86, 43200, 604800, 3888000, 2147472000}) {
        SCOPED_TRACE(seconds);
        const int32_t back = maxRunTimeFromText(maxRunTimeText(seconds));
        EXPECT_LE(back, seconds);
        // The integer division allows nothing extra below 100000 s; for 2147472000 it allows 21474
        // s more.
        EXPECT_GE(back, seconds - 1 - seconds / 100000);  // six significant digits
    }
}

TEST(RepeatRateField, TextToLowEightBits) {
    const struct {
        const char* text;
        uint8_t value;
    } cases[] = {{"1", 1}, {"50", 50}, {"007", 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(repeatRateFromText(c.text), c.value);
    }
    // Out of range too: 300 would otherwise reach the device as 44, and 256 as 0.
    for (const char* text : {"", " 5", "5 ", "5%", "2.5", "x", "99999999999999999999", "0", "51",
                             "256", "300", "-1"}) {
        // 0 and 51 lie just outside the range whose ends, 1 and 50, are accepted above.
        SCOPED_TRACE(text);
        EXPECT_EQ(errorOf([&] { repeatRateFromText(text); }), "Invalid value for repeat rate");
    }
}

TEST(FrequencyField, OnlyWholeHertz) {
    uint64_t hz = 1;
    EXPECT_TRUE(frequencyFromText("7040150", hz));
    EXPECT_EQ(hz, 7040150u);
    EXPECT_TRUE(frequencyFromText("0", hz));
    EXPECT_EQ(hz, 0u);
    for (const char* text : {"", "-1", "+7040150", " 7040150", "7040150 ", "7,040,150", "7040150.0",
                             "abc", "99999999999999999999"}) {
        SCOPED_TRACE(text);
        // Set again for each text, so that a value written by a failed call would show up.
        hz = 123;
        EXPECT_FALSE(frequencyFromText(text, hz));
        EXPECT_EQ(hz, 123u);
    }
}

TEST(LocatorToStore, FirstTwoCharactersUpperCased) {
    // Characters after the second keep their case, and text shorter than two characters must be
    // handled as well.
    const struct {
        const char* text;
        const char* stored;
    } cases[] = {{"jo01ab", "JO01ab"}, {"JO01", "JO01"}, {"j", "J"}, {"", ""}, {"jO01", "JO01"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(locatorToStore(c.text), c.stored);
    }
}

TEST(ExternalFilterNotice, OnlyTheAlderBoardFilters20And30Metres) {
    for (const Band& band : BandTable::instance().bands()) {
        SCOPED_TRACE(bandLabel(band));
        // Worked out from the band's metres, and over the whole band table, so a band added later
        // is covered too.
        EXPECT_EQ(externalFilterRequired(1, band.code), band.metres != 20 && band.metres != 30);
        EXPECT_TRUE(externalFilterRequired(2, band.code));
    }
}

TEST(CwIdentField, TickedOnLoadNeedsFirmwareFrequencyAndCallsign) {
    WsprSettings s;
    s.cwIdentFrequency = 14096950;
    s.cwCallsign = "Q1ABC";
    EXPECT_TRUE(cwIdentTickedOnLoad(kV106, s));
    EXPECT_FALSE(cwIdentTickedOnLoad(kV105, s));
    // Each copy takes away one condition from settings that pass, so a failure points at that
    // condition.
    WsprSettings noFrequency = s;
    noFrequency.cwIdentFrequency = 0;
    EXPECT_FALSE(cwIdentTickedOnLoad(kV106, noFrequency));
    WsprSettings noCallsign = s;
    noCallsign.cwCallsign.clear();
    EXPECT_FALSE(cwIdentTickedOnLoad(kV106, noCallsign));
}

TEST(CwIdentField, FrequencyToStore) {
    const Band* band20 = BandTable::instance().bandByCode(5);
    const Band* band630 = BandTable::instance().bandByCode(12);
    EXPECT_EQ(cwIdentFrequencyToStore(true, "Q1ABC", band20), 14096950u);
    EXPECT_EQ(cwIdentFrequencyToStore(true, "Q1ABC", band630), 475550u);
    // Zero stands for no CW ident: it is stored when the box is not ticked, the callsign is empty
    // or there is no band, and the load test above reads it back as not ticked.
    EXPECT_EQ(cwIdentFrequencyToStore(false, "Q1ABC", band20), 0u);
    EXPECT_EQ(cwIdentFrequencyToStore(true, "", band20), 0u);
    EXPECT_EQ(cwIdentFrequencyToStore(true, "Q1ABC", nullptr), 0u);
}

TEST(FilterTypeChoice, OfferedByBoardAndFirmware) {
    using V = std::vector<int32_t>;
    EXPECT_EQ(offeredFilterTypes(1, kV113), V{0});
    EXPECT_EQ(offeredFilterTypes(1, kV105), V{0});
    // The extra parentheses keep the macro from splitting the braces at their comma.
    EXPECT_EQ(offeredFilterTypes(2, kV113), (V{1, 2}));
    EXPECT_EQ(offeredFilterTypes(2, kV113Early), V{2});
    EXPECT_EQ(offeredFilterTypes(3, kV113), (V{1, 2}));  // any other board is a Birch
}

TEST(FilterTypeChoice, SelectedForLoadedType) {
    // Board 1 selects 0 whatever was loaded. Board 2 turns 0 into 2 and keeps any other value,
    // even the unknown 7, so that it is not silently changed.
    const struct {
        uint32_t variant;
        int32_t loaded;
        int32_t selected;
    } cases[] = {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {2, 0, 2}, {2, 1, 1}, {2, 2, 2}, {2, 7, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.variant) + ": " + std::to_string(c.loaded));
        EXPECT_EQ(filterTypeToSelect(c.variant, c.loaded), c.selected);
    }
}

TEST(OutputPowerChoice, LevelsWithinLimitsBoundsIncluded) {
    using V = std::vector<uint8_t>;
    EXPECT_EQ(outputPowerLevelsWithin(7, 23), (V{7, 10, 13, 17, 20, 23}));
    EXPECT_EQ(outputPowerLevelsWithin(10, 20), (V{10, 13, 17, 20}));
    // The limits need not be levels themselves: nothing lies between 7.5 and 9, so the list is
    // empty.
    EXPECT_EQ(outputPowerLevelsWithin(7.5, 9), V{});
    EXPECT_EQ(outputPowerLevelsWithin(-3, 7), V{7});
    EXPECT_EQ(outputPowerLevelsWithin(24, 30), V{});
}

TEST(OutputPowerChoice, NearestLevelPrefersTheLowerOfTwo) {
    const std::vector<uint8_t> sixMetres{7, 10, 13, 17, 20};
    // The result is an index into the list, not a power: 16 is 1 away from 17 and 3 away from 13,
    // so index 3. Values beyond either end take the end level, and an empty list gives -1.
    const struct {
        std::vector<uint8_t> levels;
        int dBm;
        int index;
    } cases[] = {
        {sixMetres, 23, 4},  {sixMetres, 13, 2}, {sixMetres, 15, 2},  // 13 and 17 equally close
        {sixMetres, 16, 3},  {sixMetres, -1, 0}, {sixMetres, 127, 4},
        {{10, 13}, -128, 0}, {{}, 13, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dBm);
        EXPECT_EQ(nearestOutputPowerLevel(c.levels, c.dBm), c.index);
    }
}

TEST(ReportedPowerChoice, ListAndMapping) {
    EXPECT_EQ(reportPowerValues(), (std::vector<uint8_t>{255, 0, 3, 7, 10, 13, 17, 20, 23, 27, 30,
                                                         33, 37, 40, 43, 47, 50, 53, 57}));
    // A reported power equal to the output power is shown as "same", and "same" is stored as the
    // output power itself, so an explicit 23 with 23 dBm output comes back as "same".
    EXPECT_EQ(reportPowerToSelect(23, 23), kReportSameAsOutput);
    EXPECT_EQ(reportPowerToSelect(40, 23), 40);
    EXPECT_EQ(reportedPowerToStore(kReportSameAsOutput, 23), 23);
    EXPECT_EQ(reportedPowerToStore(40, 23), 40);
}

}  // namespace
