/*
 * Checks a lookup that turns measured points of frequency, power, bias and drive strength into a
 * bias or into the lowest or highest power. The tests climb from the bare interpolation, through
 * index levels filled with a few round numbers, to the built-in tables and the functions that take
 * a device. Each index fixture fills a fresh index in SetUp, and its tests query that index
 * through makeQuery. The table tests walk all points of a set and compare counts and end points
 * with figures written out here, so a changed table needs its figures changed too. Lookups that
 * must fail go through expectNoData, which checks both the exception and its text.
 */
#include "pabias/pa_bias.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using PaBias::DataPoint;
using PaBias::error_NoData;
using PaBias::Query;
using PaBias::QueryKind;

// The tests take variant 1 as Alder, and the other values they try (0, 2, 3 and the largest) as
// Birch.
constexpr uint32_t kAlder = 1;
constexpr uint32_t kBirch = 2;
// For Birch, 0 and 2 both pick the kit's table and 1 picks the direct one; 3 is tried too and
// behaves like 1. Alder gives the same answers for all of them.
constexpr int32_t kFixedFilter = 0;
constexpr int32_t kNoFilter = 1;
constexpr int32_t kFilterKit = 2;

// NaN compares false with every number, so it has no place in a sorted table: neither below,
// between nor above the keys.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Leaves the filter type and the hardware as Query sets them up. Tests that ask PaBias::data()
// fill in both afterwards, because there they choose the table. The power may be left out for the
// kinds that ignore it.
Query makeQuery(QueryKind kind, double frequencyHz, double powerDbm = 0.0) {
    Query query;
    query.kind = kind;
    query.frequency = frequencyHz;
    query.power = powerDbm;
    return query;
}

DeviceInfo device(uint32_t hardwareVariant) {
    DeviceInfo info;
    info.hardware.hardwareVariant = hardwareVariant;
    return info;
}

// Runs the lookup and expects error_NoData with the text the user may end up reading.
void expectNoData(const std::function<double()>& lookup) {
    // An exception of another type is not caught here; it leaves the helper and gtest reports it
    // as a failure of the test.
    try {
        const double value = lookup();
        // Printing the value shows which point or series answered when nothing should have.
        ADD_FAILURE() << "expected error_NoData, got " << value;
    } catch (const error_NoData& e) {
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(e.what(), "no data found");
    }
}

// ---- Interpolation

TEST(PaBiasInterpolate, LinearBetweenHeldOutsideWhicheverPointComesFirst) {
    // First row: 15 is halfway from 13 to 17, so 82 + 0.5 * (138 - 82) = 110. Last row: -12.5 is
    // three quarters of the way from -20 to -10, so -1 + 0.75 * 2 = 0.5.
    const struct {
        double x0, y0, x1, y1, x, expected;
    } cases[] = {
        {13, 82, 17, 138, 15, 110},
        {13, 82, 17, 138, 13, 82},
        {13, 82, 17, 138, 17, 138},
        {13, 82, 17, 138, 10, 82},   // held below, not extrapolated
        {13, 82, 17, 138, 20, 138},  // held above
        {0, 0, 4, 8, 1, 2},          // a quarter of the way, not the midpoint
        {0, 10, 10, 0, 2.5, 7.5},    // falling line
        {-20, -1, -10, 1, -12.5, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x0 << ", " << c.y0 << ") (" << c.x1 << ", "
                                        << c.y1 << ") at " << c.x);
        EXPECT_DOUBLE_EQ(PaBias::interpolate(c.x0, c.y0, c.x1, c.y1, c.x), c.expected);
        // The same two points swapped. The result must not depend on the order, also where the
        // value is held at an end: at 10 the answer stays 82 although the point at 13 is now the
        // second.
        EXPECT_DOUBLE_EQ(PaBias::interpolate(c.x1, c.y1, c.x0, c.y0, c.x), c.expected);
    }
}

// With equal x the slope would divide by zero, so the mean of the two y values is expected: (2 +
// 4) / 2 = 3. The x asked for lies below, at and above 5 to show that holding at an end does not
// come first.
TEST(PaBiasInterpolate, SameXGivesTheMeanWhateverXIs) {
    for (double x : {-100.0, 4.0, 5.0, 6.0, 1e9}) {
        SCOPED_TRACE(x);
        EXPECT_DOUBLE_EQ(PaBias::interpolate(5, 2, 5, 4, x), 3);
        EXPECT_DOUBLE_EQ(PaBias::interpolate(5, 4, 5, 2, x), 3);
    }
}

// ---- Index levels on a small tree

// Two 40 m measurements at code 3, and one at code 0 that sits between them: were the code-0
// series ever selected, the 15 dBm answer would be 500.
class PaBiasIndex : public testing::Test {
protected:
    // gtest builds a new fixture object for each test, so points added by one test are not seen by
    // the next.
    void SetUp() override {
        index.add(DataPoint(7040100, 13, 82, 3));
        index.add(DataPoint(7040100, 17, 138, 3));
        index.add(DataPoint(7040100, 15, 500, 0));
    }

    // Counts by visiting, so the code-0 point is included although lookups pass it over. After
    // SetUp the count is therefore 3.
    size_t pointCount() const {
        size_t count = 0;
        index.forEachPoint([&count](const DataPoint&) { ++count; });
        return count;
    }

    PaBias::DataIndex_Band index;
};

TEST_F(PaBiasIndex, BiasInterpolatedOverPowerAndHeldBeyondTheEnds) {
    // At 14 dBm, a quarter of the way from 13 to 17, the bias is 82 + 0.25 * 56 = 96. At 10 and 20
    // dBm the end values are held.
    const struct {
        double power, bias;
    } cases[] = {{15, 110}, {13, 82}, {17, 138}, {10, 82}, {20, 138}, {14, 96}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.power);
        EXPECT_DOUBLE_EQ(index.lookup(makeQuery(QueryKind::Bias, 7040100, c.power)), c.bias);
    }
}

TEST_F(PaBiasIndex, PowerKindsGiveTheLowestAndHighestMeasuredPower) {
    // The query's power plays no part in these.
    EXPECT_DOUBLE_EQ(index.lookup(makeQuery(QueryKind::MinPower, 7040100, 99)), 13);
    // A NaN power would make a bias query fail, so getting 17 shows that this kind does not look
    // at it.
    EXPECT_DOUBLE_EQ(index.lookup(makeQuery(QueryKind::MaxPower, 7040100, kNaN)), 17);
}

TEST_F(PaBiasIndex, NaNPowerHasNoNeighbours) {
    // Unlike 10 or 20 dBm, which are held at an end, a NaN must not slip through as "below the
    // first" or "above the last" point.
    expectNoData([&] { return index.lookup(makeQuery(QueryKind::Bias, 7040100, kNaN)); });
}

TEST_F(PaBiasIndex, BandWithoutMeasurementsHasNoData) {
    expectNoData([&] { return index.lookup(makeQuery(QueryKind::Bias, 14097100, 15)); });
    // One hertz below the 7000000 that still answers further down, so this pins the lower edge of
    // the band.
    expectNoData([&] { return index.lookup(makeQuery(QueryKind::MaxPower, 6999999)); });
    // Another frequency in the same band takes the band's one series as it is.
    EXPECT_DOUBLE_EQ(index.lookup(makeQuery(QueryKind::Bias, 7000000, 15)), 110);
}

TEST_F(PaBiasIndex, SecondPointWithTheSameKeysReplacesTheFirst) {
    index.add(DataPoint(7040100, 13, 90, 3));
    // Still 3: the new point took the place of the old one instead of standing beside it.
    EXPECT_EQ(pointCount(), 3u);
    EXPECT_DOUBLE_EQ(index.lookup(makeQuery(QueryKind::Bias, 7040100, 13)), 90);
    // Halfway between the new 90 and the old 138: (90 + 138) / 2 = 114. With the replaced 82 it
    // would be 110.
    EXPECT_DOUBLE_EQ(index.lookup(makeQuery(QueryKind::Bias, 7040100, 15)), 114);
}

TEST_F(PaBiasIndex, NaNPowerPointIsRefusedAndNothingIsLost) {
    // At a frequency the band already holds, and at a new one, where a half-filed point would
    // leave an empty frequency behind that hides the band's series.
    for (uint64_t hz : {7040100ull, 7100000ull}) {
        SCOPED_TRACE(hz);
        // The refusal has to come before anything is stored at any level, since the checks below
        // expect the index unchanged after the exception.
        EXPECT_THROW(index.add(DataPoint(hz, kNaN, 1, 3)), std::invalid_argument);
        EXPECT_EQ(pointCount(), 3u);
        // At 7100000 Hz there is no measurement, so the 110 comes from the band's series at
        // 7040100 Hz. An empty entry left at 7100000 would be found first and have nothing to
        // give.
        EXPECT_DOUBLE_EQ(index.lookup(makeQuery(QueryKind::Bias, hz, 15)), 110);
    }
}

// Two frequencies with different power ranges: 1000 Hz measured from 10 to 20 dBm (biases 100
// and 200), 2000 Hz from 12 to 22 dBm (biases 300 and 500).
class PaBiasFrequencyIndex : public testing::Test {
protected:
    // The power ranges are shifted against each other on purpose: each frequency has to be
    // answered from its own points first, and the two answers are then interpolated over
    // frequency.
    void SetUp() override {
        index.add(DataPoint(1000, 10, 100, 3));
        index.add(DataPoint(1000, 20, 200, 3));
        index.add(DataPoint(2000, 12, 300, 3));
        index.add(DataPoint(2000, 22, 500, 3));
    }

    PaBias::DataIndex_Frequency index;
};

TEST_F(PaBiasFrequencyIndex, EveryKindInterpolatedOverFrequencyAndHeldBeyondTheEnds) {
    // The lowest powers are 10 and 12 dBm, so 1500 Hz gives 11. The highest are 20 and 22 dBm, so
    // 1250 Hz, a quarter of the way, gives 20 + 0.25 * 2 = 20.5.
    const struct {
        QueryKind kind;
        double frequency, power, expected;
    } cases[] = {
        {QueryKind::MinPower, 1500, 0, 11},
        {QueryKind::MaxPower, 1500, 0, 21},
        {QueryKind::MaxPower, 1250, 0, 20.5},
        // At 15 dBm: 150 at 1000 Hz, 360 at 2000 Hz.
        {QueryKind::Bias, 1500, 15, 255},
        {QueryKind::MinPower, 500, 0, 10},
        {QueryKind::MinPower, 0, 0, 10},
        {QueryKind::MaxPower, 5000, 0, 22},
        // The frequency counts in whole hertz: 1000.9 Hz is the 1000 Hz row, not a bit past it.
        {QueryKind::MinPower, 1000.9, 0, 10},
        // Far outside the range of the key: clamped, then held like any other.
        {QueryKind::MinPower, -1e30, 0, 10},
        {QueryKind::MaxPower, 1e30, 0, 22},
        {QueryKind::MaxPower, std::numeric_limits<double>::infinity(), 0, 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " at "
                                        << c.frequency << " Hz, " << c.power << " dBm");
        EXPECT_DOUBLE_EQ(index.lookup(makeQuery(c.kind, c.frequency, c.power)), c.expected);
    }
}

TEST_F(PaBiasFrequencyIndex, NaNFrequencyHasNoData) {
    // Infinity is clamped to the end of the key range and answered, but NaN has no nearer end, so
    // it must fail before it is turned into a whole number of hertz.
    expectNoData([&] { return index.lookup(makeQuery(QueryKind::MaxPower, kNaN)); });
}

TEST(PaBiasEmptyIndex, EveryLevelAndKindThrowsNoData) {
    PaBias::DataIndex_Power power;
    PaBias::DataIndex_Frequency frequency;
    PaBias::DataIndex_DriveStrength driveStrength;
    PaBias::DataIndex_Band band;
    // Called through the base class, as an outer level would see them: an empty level has to
    // throw, not return a zero that could pass for a bias.
    const PaBias::DataIndex* levels[] = {&power, &frequency, &driveStrength, &band};
    for (size_t i = 0; i < std::size(levels); ++i) {
        for (QueryKind kind : {QueryKind::Bias, QueryKind::MinPower, QueryKind::MaxPower}) {
            SCOPED_TRACE(testing::Message()
                         << "level " << i << ", kind " << static_cast<int>(kind));
            expectNoData([&] { return levels[i]->lookup(makeQuery(kind, 14097100, 20)); });
        }
    }
}

TEST(PaBiasEmptyIndex, DriveStrengthLevelAnswersOnlyForCode3) {
    PaBias::DataIndex_DriveStrength index;
    index.add(DataPoint(14097100, 20, 227, 0));
    // The index is not empty here, yet it has no series at code 3, which counts as no data.
    expectNoData([&] { return index.lookup(makeQuery(QueryKind::Bias, 14097100, 20)); });
    index.add(DataPoint(14097100, 20, 228, 3));
    // 228 is the code-3 point alone. An answer of 227, or something between the two, would mean
    // that the code-0 series took part.
    EXPECT_DOUBLE_EQ(index.lookup(makeQuery(QueryKind::Bias, 14097100, 20)), 228);
}

// ---- The measured tables: a slip in copying them shows up here

struct DataSetCase {
    // Also used as the last part of the test's name, so it must be unique in the list and hold
    // nothing but letters, digits and underscores, as gtest demands.
    const char* name;
    std::function<std::unique_ptr<PaBias::DataIndex>()> build;
    // Visits every point of the set built above.
    std::function<void(const PaBias::DataIndex&, const std::function<void(const DataPoint&)>&)>
        visit;
    // Must equal the sum of the counts in series, for example 9 frequencies * 6 points = 54 for
    // Alder.
    size_t points;
    // Per frequency: how many points, the lowest and the highest power.
    struct Series {
        uint64_t frequency;
        size_t points;
        double lowestPower, highestPower;
    };
    std::vector<Series> series;
};

// gtest finds this through the namespace of DataSetCase and uses it in its messages; otherwise it
// would print the bytes of the struct.
void PrintTo(const DataSetCase& c, std::ostream* os) { *os << c.name; }

// Captures the type of a set in two functions, so that sets of different types fit in one list of
// test parameters.
template <typename Set>
DataSetCase dataSet(const char* name, size_t points, std::vector<DataSetCase::Series> series) {
    return {name, [] { return std::make_unique<Set>(); },
            [](const PaBias::DataIndex& set, const std::function<void(const DataPoint&)>& f) {
                // The cast down holds only for an object made by the build function of the same
                // case. Pairing visit with another case's set would be undefined behaviour.
                static_cast<const Set&>(set).forEachPoint(f);
            },
            points, std::move(series)};
}

class PaBiasDataSet : public testing::TestWithParam<DataSetCase> {};

TEST_P(PaBiasDataSet, PointCountsFirstAndLastRowsOfEveryFrequency) {
    const DataSetCase& c = GetParam();
    const auto set = c.build();
    // The vectors keep the order of the visit. That makes front() and back() below a check of the
    // order by power as well as of the values.
    std::map<uint64_t, std::vector<DataPoint>> byFrequency;
    size_t total = 0;
    c.visit(*set, [&](const DataPoint& p) {
        ++total;
        EXPECT_EQ(p.driveStrength, 3) << p.frequency << " Hz, " << p.power << " dBm";
        byFrequency[p.frequency].push_back(p);
    });
    EXPECT_EQ(total, c.points);
    // With the sizes equal and each expected frequency found below, the set can hold no frequency
    // that is missing from the list.
    ASSERT_EQ(byFrequency.size(), c.series.size());
    for (const auto& expected : c.series) {
        SCOPED_TRACE(expected.frequency);
        // Has to stop the test when it fails: operator[] on the next line would add an empty
        // vector, and front() of that is undefined.
        ASSERT_EQ(byFrequency.count(expected.frequency), 1u);
        const auto& points = byFrequency[expected.frequency];
        EXPECT_EQ(points.size(), expected.points);
        EXPECT_DOUBLE_EQ(points.front().power, expected.lowestPower);
        EXPECT_DOUBLE_EQ(points.back().power, expected.highestPower);
    }
}

TEST_P(PaBiasDataSet, PowerRisesStrictlyWithBiasInEverySeries) {
    const DataSetCase& c = GetParam();
    const auto set = c.build();
    // Points into the vector below, which is filled completely before the loop starts; adding
    // points later could move them and leave this dangling.
    const DataPoint* previous = nullptr;
    std::vector<DataPoint> points;
    c.visit(*set, [&](const DataPoint& p) { points.push_back(p); });
    // Points come in frequency order, and in power order within a frequency.
    for (const DataPoint& p : points) {
        EXPECT_LE(p.bias, 950) << p.frequency << " Hz, " << p.power << " dBm";
        // The first row of a frequency has nothing to be compared with, because the bias starts
        // low again there.
        if (previous && previous->frequency == p.frequency) {
            // Equal biases fail too. Since the rows come in order of power, this catches a
            // mistyped bias as well as two powers that were swapped.
            EXPECT_GT(p.bias, previous->bias)
                << p.frequency << " Hz: " << previous->power << " dBm at bias " << previous->bias
                << ", " << p.power << " dBm at bias " << p.bias;
        }
        previous = &p;
    }
}

// The last argument turns the case's name into the end of the test's name, such as
// All/PaBiasDataSet.PowerRisesStrictlyWithBiasInEverySeries/Alder.
INSTANTIATE_TEST_SUITE_P(
    All, PaBiasDataSet,
    testing::Values(dataSet<PaBias::Data_Alder>("Alder", 54,
                                                {{475700, 6, 7, 23},
                                                 {1000000, 6, 7, 23},
                                                 {1838100, 6, 7, 23},
                                                 {3594100, 6, 7, 23},
                                                 {5288700, 6, 7, 23},
                                                 {7040100, 6, 7, 23},
                                                 {10140200, 6, 7, 23},
                                                 {14000800, 6, 7, 23},
                                                 {14097100, 6, 7, 23}}),
                    dataSet<PaBias::Data_Birch_Direct>("BirchDirect", 310,
                                                       {{475700, 27, 1.36, 24.28},
                                                        {1838100, 28, 6.42, 26.12},
                                                        {3594100, 28, 6.68, 26.58},
                                                        {5288700, 28, 6.62, 26.89},
                                                        {7040100, 28, 6.53, 27.12},
                                                        {10140200, 27, 6.08, 27.13},
                                                        {14097100, 26, 5.31, 26.92},
                                                        {18106100, 25, 4.53, 26.51},
                                                        {21096100, 24, 3.60, 26.07},
                                                        {24926100, 24, 2.46, 25.40},
                                                        {28126100, 23, 1.62, 24.92},
                                                        {50294500, 22, -2.69, 21.62}}),
                    dataSet<PaBias::Data_Birch_LpfKit>("BirchLpfKit", 227,
                                                       {{1838100, 27, 6.08, 27.23},
                                                        {3594100, 27, 6.79, 26.78},
                                                        {7040100, 27, 6.12, 26.54},
                                                        {10140200, 25, 5.92, 26.44},
                                                        {14097100, 24, 4.97, 26.38},
                                                        {18106100, 25, 4.80, 25.19},
                                                        {21096100, 25, 4.40, 25.15},
                                                        {24926100, 24, 2.64, 24.04},
                                                        {28126100, 23, 2.26, 23.25}})),
    [](const testing::TestParamInfo<DataSetCase>& info) { return std::string(info.param.name); });

// ---- The entry points over the built-in tables

struct EntryCase {
    const char* name;
    uint32_t hardwareVariant;
    int32_t filterType;
    uint64_t frequencyHz;
    QueryKind kind;
    double powerDbm;  // for QueryKind::Bias
    // What the lookup gives, to two decimals. Kept beside the rounded figure so that a small shift
    // in a table shows even where the rounded result stays the same.
    double unrounded;
    double rounded;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class PaBiasEntryPoint : public testing::TestWithParam<EntryCase> {};

TEST_P(PaBiasEntryPoint, LookupAndRoundedResult) {
    const EntryCase& c = GetParam();
    // The largest uint64_t has no exact double and becomes 2^64, one past the range of the key.
    // The row for the top of the key range relies on that being clamped.
    Query query = makeQuery(c.kind, static_cast<double>(c.frequencyHz), c.powerDbm);
    query.filterType = c.filterType;
    query.hardware.hardwareVariant = c.hardwareVariant;
    // The figures are given to two decimals.
    EXPECT_NEAR(PaBias::data().lookup(query), c.unrounded, 0.005);

    // The same question again through the functions that take a device; these give the rounded
    // figure.
    const DeviceInfo info = device(c.hardwareVariant);
    switch (c.kind) {
        case QueryKind::Bias:
            EXPECT_EQ(PaBias::getBias(info, c.filterType, c.frequencyHz, c.powerDbm),
                      static_cast<int32_t>(c.rounded));
            break;
        case QueryKind::MinPower:
            EXPECT_EQ(PaBias::getMinPower(info, c.filterType, c.frequencyHz), c.rounded);
            break;
        case QueryKind::MaxPower:
            EXPECT_EQ(PaBias::getMaxPower(info, c.filterType, c.frequencyHz), c.rounded);
            break;
    }
}

constexpr QueryKind kBias = QueryKind::Bias;
constexpr QueryKind kMin = QueryKind::MinPower;
constexpr QueryKind kMax = QueryKind::MaxPower;

// The rows for 14095600 and 14097100 Hz show how the Birch tables differ. Direct interpolates over
// frequency and gives 227.70 and 227.71; the kit has one series per band and gives 210.98 for
// both. At 60 m and 630 m the kit has no series and the direct table answers. A bias at 23 dBm on
// 6 m is held at the top point, 21.62 dBm, which gives 650.
const EntryCase kEntryCases[] = {
    {"AlderTabulated", kAlder, kFixedFilter, 7040100, kBias, 23, 287, 287},
    {"AlderLowestPointIsZero", kAlder, kFixedFilter, 1838100, kBias, 7, 0, 0},
    {"AlderBetweenFrequencies", kAlder, kFixedFilter, 5000000, kBias, 20, 187.91, 188},
    {"AlderBetweenThe20mRows", kAlder, kFixedFilter, 14050000, kBias, 23, 417.07, 417},
    {"AlderBetweenPowers", kAlder, kFixedFilter, 475700, kBias, 21.5, 592, 592},
    {"AlderHeldAboveLastFrequency", kAlder, kFixedFilter, 28126100, kBias, 23, 420, 420},
    {"AlderHeldBelowFirstFrequency", kAlder, kFixedFilter, 0, kBias, 23, 900, 900},
    {"Alder80mSettingsFrequency", kAlder, kFixedFilter, 3570100, kBias, 23, 241.56, 242},
    {"Alder60mSecondFrequency", kAlder, kFixedFilter, 5366200, kBias, 23, 274.58, 275},
    {"BirchDirect20m", kBirch, kNoFilter, 14097100, kBias, 20, 227.71, 228},
    {"BirchDirectBetweenFrequencies", kBirch, kNoFilter, 14095600, kBias, 20, 227.70, 228},
    {"BirchKit20m", kBirch, kFilterKit, 14097100, kBias, 20, 210.98, 211},
    {"BirchFixedFilterUsesKit", kBirch, kFixedFilter, 14097100, kBias, 20, 210.98, 211},
    {"BirchKitOneSeriesPerBand", kBirch, kFilterKit, 14095600, kBias, 20, 210.98, 211},
    {"BirchKit60mFallsBackToDirect", kBirch, kFilterKit, 5288700, kBias, 20, 154.50, 155},
    {"BirchKit630mFallsBackToDirect", kBirch, kFilterKit, 475700, kBias, 23, 345.54, 346},
    {"BirchDirect6mMin", kBirch, kNoFilter, 50294500, kMin, 0, -2.69, -3},
    {"BirchDirect6mMax", kBirch, kNoFilter, 50294500, kMax, 0, 21.62, 22},
    {"BirchDirect6mHeldAtTopPoint", kBirch, kNoFilter, 50294500, kBias, 23, 650, 650},
    {"BirchDirect40m7dBm", kBirch, kNoFilter, 7040100, kBias, 7, 3.82, 4},
    {"BirchDirect40mBelowFirstPoint", kBirch, kNoFilter, 7040100, kBias, 5, 0, 0},
    {"BirchKit10mMin", kBirch, kFilterKit, 28126100, kMin, 0, 2.26, 2},
    {"BirchKit10mMax", kBirch, kFilterKit, 28126100, kMax, 0, 23.25, 23},
    {"BirchKit10m23dBm", kBirch, kFilterKit, 28126100, kBias, 23, 602.94, 603},
    {"BirchDirect10m23dBm", kBirch, kNoFilter, 28126100, kBias, 23, 491.38, 491},
    {"BirchDirect80mSettingsFrequency", kBirch, kNoFilter, 3570100, kBias, 20, 145.92, 146},
    {"BirchKit80mSettingsFrequency", kBirch, kFilterKit, 3570100, kBias, 20, 146.77, 147},
    {"BirchKit60mSecondFrequency", kBirch, kFilterKit, 5366200, kBias, 20, 155.04, 155},
    {"BirchDirectHeldAtTheTopOfTheKeyRange", kBirch, kNoFilter,
     std::numeric_limits<uint64_t>::max(), kMax, 0, 21.62, 22},
};

INSTANTIATE_TEST_SUITE_P(Tables, PaBiasEntryPoint, testing::ValuesIn(kEntryCases),
                         [](const testing::TestParamInfo<EntryCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(PaBiasEntryPoints, AlderAnswersAllSixPowerLevelsAtEveryFrequency) {
    // Includes frequencies between the rows (12000000) and above the last one (50294500). Since
    // each Alder series runs from 7 to 23 dBm, interpolating or holding gives the same two ends.
    for (uint64_t hz : {475700ull, 1000000ull, 1838100ull, 3570100ull, 5366200ull, 7040100ull,
                        12000000ull, 14097100ull, 50294500ull}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(PaBias::getMinPower(device(kAlder), kFixedFilter, hz), 7);
        EXPECT_EQ(PaBias::getMaxPower(device(kAlder), kFixedFilter, hz), 23);
    }
}

TEST(PaBiasEntryPoints, AlderGivesTheSameAnswerWhateverTheFilterType) {
    for (uint64_t hz : {475700ull, 5288700ull, 10140200ull, 14097100ull, 28126100ull}) {
        // 3 and -1 are not among the named filter types; they must neither fail nor change the
        // answer.
        for (int32_t filter : {kNoFilter, kFilterKit, 3, -1}) {
            SCOPED_TRACE(testing::Message() << hz << " Hz, filter type " << filter);
            for (double dbm : {7.0, 15.5, 23.0}) {
                EXPECT_EQ(PaBias::getBias(device(kAlder), filter, hz, dbm),
                          PaBias::getBias(device(kAlder), kFixedFilter, hz, dbm));
            }
            EXPECT_EQ(PaBias::getMinPower(device(kAlder), filter, hz), 7);
            EXPECT_EQ(PaBias::getMaxPower(device(kAlder), filter, hz), 23);
        }
    }
}

TEST(PaBiasEntryPoints, EveryVariantButAlderIsBirch) {
    // 20 m at 20 dBm: Alder 242, Birch 228 direct and 211 with the kit.
    ASSERT_EQ(PaBias::getBias(device(kAlder), kNoFilter, 14097100, 20), 242);
    for (uint32_t variant : {0u, 2u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(variant);
        EXPECT_EQ(PaBias::getBias(device(variant), kNoFilter, 14097100, 20), 228);
        EXPECT_EQ(PaBias::getBias(device(variant), kFilterKit, 14097100, 20), 211);
        EXPECT_EQ(PaBias::getMaxPower(device(variant), kNoFilter, 50294500), 22);
        // Alder would answer true here, so this also shows which table the variant was given.
        EXPECT_FALSE(PaBias::hasData(device(variant), kFilterKit, 5288700));
    }
}

TEST(PaBiasEntryPoints, HasDataIsFalseOnlyForBirchWithTheKitOnAnUnmeasuredBand) {
    // False does not mean that a lookup fails: Birch with the kit at 5288700 Hz still gets a bias
    // from the direct table. It says that the kit itself was not measured on that band. The fixed
    // filter counts as the kit, and filter type 3 as direct.
    const struct {
        uint32_t variant;
        int32_t filterType;
        uint64_t frequencyHz;
        bool expected;
    } cases[] = {
        {kBirch, kFilterKit, 5288700, false},
        {kBirch, kFilterKit, 475700, false},
        {kBirch, kFilterKit, 50294500, false},
        {kBirch, kFixedFilter, 5366200, false},
        {kBirch, kFilterKit, 14097100, true},
        {kBirch, kFixedFilter, 3570100, true},
        {kBirch, kNoFilter, 5288700, true},
        {kBirch, kNoFilter, 50294500, true},
        {kBirch, 3, 475700, true},
        {kAlder, kFilterKit, 5288700, true},
        {kAlder, kFixedFilter, 50294500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "variant " << c.variant << ", filter type "
                                        << c.filterType << ", " << c.frequencyHz << " Hz");
        EXPECT_EQ(PaBias::hasData(device(c.variant), c.filterType, c.frequencyHz), c.expected);
    }
}

TEST(PaBiasEntryPoints, HasDataAsksForTheRangeWhateverTheQueryKind) {
    // A bias query with no usable power would find nothing; hasData must not be misled by it.
    Query query = makeQuery(QueryKind::Bias, 14097100, kNaN);
    query.hardware.hardwareVariant = kBirch;
    query.filterType = kFilterKit;
    EXPECT_TRUE(PaBias::data().hasData(query));
    // The same query moved to 60 m, where the kit has no series, so the true above did not come
    // from ignoring the frequency.
    query.frequency = 5288700;
    EXPECT_FALSE(PaBias::data().hasData(query));
}

TEST(PaBiasEntryPoints, PowerThatIsNotANumberThrowsNoData) {
    for (uint32_t variant : {kAlder, kBirch}) {
        for (int32_t filter : {kFixedFilter, kNoFilter, kFilterKit}) {
            SCOPED_TRACE(testing::Message() << "variant " << variant << ", filter " << filter);
            // The exception must come through getBias itself; a NaN that reached the rounding
            // would have no whole number to become.
            expectNoData([&] {
                return static_cast<double>(
                    PaBias::getBias(device(variant), filter, 14097100, kNaN));
            });
        }
    }
}

TEST(PaBiasEntryPoints, RoundingIsHalfAwayFromZero) {
    // The halves 2.5 and -2.5 go to 3 and -3, where rounding to even would give 2 and -2. If -0.4
    // comes out as negative zero the check still holds, as it compares equal to 0.
    const struct {
        double value, rounded;
    } cases[] = {
        {187.91, 188}, {187.49, 187}, {2.5, 3}, {-2.5, -3}, {-2.69, -3}, {0.4, 0}, {-0.4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(PaBias::roundBias(c.value), static_cast<int32_t>(c.rounded));
        EXPECT_EQ(PaBias::roundPower(c.value), c.rounded);
    }
}

}  // namespace
