/*
 * Checks the band table against a hand-written copy of its 13 rows, then the firmware rule that
 * decides which bands a device can use. The expected rows serve three ways: as the reference for
 * the table's order, as parameters for the per-band tests, and as the labels expected under a
 * comma-decimal locale. Lookups are tried from both sides: each row must lead back to one and the
 * same record, while values just outside a window or the code range must give a null pointer. The
 * support tests pair a band code with a firmware version, including builds dated just before a
 * release.
 */
#include "settings/band_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "comma_locale.h"

namespace {

// ---- The table itself: every band's fields, derived values, label and lookups

struct BandRow {
    int32_t code;
    int32_t metres;
    uint64_t centreHz;
    // Both limits belong to the band and lie 100 Hz either side of the centre: 14097100 gives
    // 14097000 to 14097200.
    uint64_t lowestHz;
    uint64_t highestHz;
    const char* label;
    // Cut off, not rounded: 24926100 Hz gives 24 although the label says 25 MHz, and 475700 Hz
    // gives 0.
    uint32_t wholeMegahertz;
};

// GoogleTest finds this overload by the argument's type and prints the label when a row's test
// fails, instead of the struct's raw bytes.
void PrintTo(const BandRow& row, std::ostream* os) { *os << row.label; }

// In table order, which is also the order the band list shows.
const BandRow kBandRows[] = {
    {0, 6, 50294500, 50294400, 50294600, "6m / 50 MHz", 50},
    {1, 10, 28126100, 28126000, 28126200, "10m / 28 MHz", 28},
    {2, 12, 24926100, 24926000, 24926200, "12m / 25 MHz", 24},
    {3, 15, 21096100, 21096000, 21096200, "15m / 21 MHz", 21},
    {4, 17, 18106100, 18106000, 18106200, "17m / 18 MHz", 18},
    {5, 20, 14097100, 14097000, 14097200, "20m / 14 MHz", 14},
    {6, 30, 10140200, 10140100, 10140300, "30m / 10 MHz", 10},
    {7, 40, 7040100, 7040000, 7040200, "40m / 7 MHz", 7},
    {8, 60, 5288700, 5288600, 5288800, "60m / 5.2887 MHz", 5},
    {9, 60, 5366200, 5366100, 5366300, "60m / 5.3662 MHz", 5},
    {10, 80, 3570100, 3570000, 3570200, "80m / 3.6 MHz", 3},
    {11, 160, 1838100, 1838000, 1838200, "160m / 1.8 MHz", 1},
    {12, 630, 475700, 475600, 475800, "630m / 0.48 MHz", 0},
};

TEST(BandTableOrder, ThirteenBandsFromHighestToLowest) {
    const auto& bands = BandTable::instance().bands();
    // Must stop the test on a mismatch, because the loop below indexes kBandRows by the table's
    // size.
    ASSERT_EQ(bands.size(), std::size(kBandRows));
    for (size_t i = 0; i < bands.size(); ++i) {
        EXPECT_EQ(bands[i].code, kBandRows[i].code) << "position " << i;
        EXPECT_EQ(bands[i].centreHz, kBandRows[i].centreHz) << "position " << i;
    }
}

class BandTableRow : public testing::TestWithParam<BandRow> {};

TEST_P(BandTableRow, FieldsDerivedValuesAndLabel) {
    const BandRow& row = GetParam();
    const Band* band = BandTable::instance().bandByCode(row.code);
    // An ASSERT, since the lines below dereference the pointer; an EXPECT would carry on and crash
    // on null.
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->code, row.code);
    EXPECT_EQ(band->metres, row.metres);
    EXPECT_EQ(band->centreHz, row.centreHz);
    EXPECT_EQ(band->lowestHz(), row.lowestHz);
    EXPECT_EQ(band->highestHz(), row.highestHz);
    EXPECT_EQ(band->wholeMegahertz(), row.wholeMegahertz);
    EXPECT_EQ(bandLabel(*band), row.label);
}

TEST_P(BandTableRow, EveryLookupFindsTheSameRecord) {
    const BandRow& row = GetParam();
    const BandTable& table = BandTable::instance();
    const Band* band = table.bandByCode(row.code);
    ASSERT_NE(band, nullptr);
    // The selector keeps these pointers: they must be the table's own records.
    EXPECT_EQ(band, &table.bands()[static_cast<size_t>(row.code)]);
    EXPECT_EQ(table.bandByCentre(row.centreHz), band);
    EXPECT_EQ(table.bandContaining(row.centreHz), band);
    EXPECT_EQ(table.bandContaining(row.lowestHz), band);
    EXPECT_EQ(table.bandContaining(row.highestHz), band);
    // One hertz beyond either limit is already outside; no neighbouring window begins there.
    EXPECT_EQ(table.bandContaining(row.lowestHz - 1), nullptr);
    EXPECT_EQ(table.bandContaining(row.highestHz + 1), nullptr);
    // Only the exact centre names a band by centre, not its neighbours inside the window.
    EXPECT_EQ(table.bandByCentre(row.centreHz - 1), nullptr);
    EXPECT_EQ(table.bandByCentre(row.centreHz + 1), nullptr);
}

TEST(BandLabel, KeepsTheDecimalPointUnderAGermanLocale) {
    CommaLocale german;
    // The locale is a matter of the machine, so its absence skips the test rather than failing it.
    if (!german.active()) GTEST_SKIP() << "no de_DE.UTF-8 locale to be had";
    char check[8];
    std::snprintf(check, sizeof check, "%.1f", 0.5);
    ASSERT_STREQ(check, "0,5");  // the locale really is in force
    for (const BandRow& row : kBandRows) {
        EXPECT_EQ(bandLabel(*BandTable::instance().bandByCode(row.code)), row.label);
    }
}

INSTANTIATE_TEST_SUITE_P(AllBands, BandTableRow, testing::ValuesIn(kBandRows),
                         [](const testing::TestParamInfo<BandRow>& info) {
                             // The code keeps test names unique and free of the blanks and slashes
                             // in the labels; metres would not do, as codes 8 and 9 are both 60m.
                             return "Code" + std::to_string(info.param.code);
                         });

// Compares addresses, not contents: pointers to records taken through one call must match those
// taken through another.
TEST(BandTableInstance, OneTableForTheProgram) {
    EXPECT_EQ(&BandTable::instance(), &BandTable::instance());
}

// ---- Membership at the edges

struct MembershipCase {
    uint64_t frequencyHz;
    int32_t code;  // -1: in no band
};

// The two 60m windows are separate, so 5288801 and 5366099, just inside the gap between them,
// belong to no band. Zero and the largest uint64_t would expose a limit check whose unsigned
// arithmetic wraps: the maximum plus 100 comes out as 99.
TEST(BandContaining, EdgesAndGaps) {
    const MembershipCase cases[] = {
        {14097000, 5},  {14097200, 5},  {14097100, 5},
        {14096999, -1}, {14097201, -1}, {5288700, 8},
        {5366200, 9},   {5288801, -1},  {5366099, -1},
        {475600, 12},   {475800, 12},   {475599, -1},
        {475801, -1},   {0, -1},        {std::numeric_limits<uint64_t>::max(), -1},
    };
    for (const MembershipCase& c : cases) {
        const Band* band = BandTable::instance().bandContaining(c.frequencyHz);
        if (c.code < 0) {
            EXPECT_EQ(band, nullptr) << c.frequencyHz;
        } else {
            // Ends the whole test at the first missing band, leaving later cases unchecked,
            // because the next lines dereference it.
            ASSERT_NE(band, nullptr) << c.frequencyHz;
            EXPECT_EQ(band->code, c.code) << c.frequencyHz;
            EXPECT_TRUE(band->contains(c.frequencyHz)) << c.frequencyHz;
        }
    }
}

TEST(BandLookups, UnknownValuesFindNothing) {
    const BandTable& table = BandTable::instance();
    // Valid codes run from 0 to 12, so -1 and 13 are the nearest misses on each side.
    for (int32_t code : {-1, 13, 100, std::numeric_limits<int32_t>::min()}) {
        EXPECT_EQ(table.bandByCode(code), nullptr) << code;
    }
    // 14097000 lies inside the 20m window and 50294501 inside the 6m one, yet neither is a centre.
    // The explicit uint64_t gives the braced list the single element type a range-for needs.
    for (uint64_t centre :
         {uint64_t{0}, uint64_t{14097000}, uint64_t{14000000}, uint64_t{50294501}}) {
        EXPECT_EQ(table.bandByCentre(centre), nullptr) << centre;
    }
}

// ---- Firmware support

FirmwareVersion dayBefore(FirmwareVersion v) {
    // Works on the by-value copy, so the shared release constants stay as they are. The date is a
    // plain number: taking one from the first of a month gives no calendar day, but still a
    // smaller value, which is all the comparison needs.
    --v.buildDate;
    return v;
}

struct SupportCase {
    const char* name;
    int32_t code;
    FirmwareVersion firmware;
    bool supported;
};

void PrintTo(const SupportCase& c, std::ostream* os) {
    *os << c.name << " on " << c.firmware.toString();
}

class SupportsBand : public testing::TestWithParam<SupportCase> {};

TEST_P(SupportsBand, NeedsTheReleaseThatBroughtTheBand) {
    EXPECT_EQ(supportsBand(GetParam().firmware, GetParam().code), GetParam().supported);
}

// The 1.0.5 case carries a build date far in the future to show that the version number outranks
// the date. Names repeat between cases, so they appear only in the printed parameter and
// GoogleTest numbers the tests itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, SupportsBand,
    testing::Values(
        // 630m came with 1.0.6; a 1.0.6 built a day early is an older firmware.
        SupportCase{"630m", 12, FirmwareVersion::V106, true},
        SupportCase{"630m", 12, dayBefore(FirmwareVersion::V106), false},
        SupportCase{"630m", 12, FirmwareVersion{1, 0, 5, 20991231}, false},
        SupportCase{"630m", 12, FirmwareVersion::V110, true},
        // 20m (14.1 MHz) and 60m lie below 15 MHz: every firmware has them.
        SupportCase{"20m", 5, FirmwareVersion{}, true},
        SupportCase{"20m", 5, dayBefore(FirmwareVersion::V106), true},
        SupportCase{"60m", 8, FirmwareVersion{}, true},
        // Everything above 15 MHz came with 1.1.0; 1.0.6 is not enough.
        SupportCase{"17m", 4, FirmwareVersion::V110, true},
        SupportCase{"17m", 4, dayBefore(FirmwareVersion::V110), false},
        SupportCase{"17m", 4, FirmwareVersion::V106, false},
        SupportCase{"6m", 0, FirmwareVersion::V110, true},
        SupportCase{"6m", 0, dayBefore(FirmwareVersion::V110), false},
        SupportCase{"6m", 0, FirmwareVersion::V115, true}));

// Unlike bandByCode, which answers an unknown code with null, supportsBand throws, so a bad code
// cannot pass for an unsupported band.
TEST(SupportsBandCode, UnknownCodeIsAnError) {
    for (int32_t code : {-1, 13}) {
        EXPECT_THROW(supportsBand(FirmwareVersion::V115, code), std::invalid_argument) << code;
    }
}

}  // namespace
