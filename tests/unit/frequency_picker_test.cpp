#include "settings/frequency_picker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include "jobs/device_model.h"
#include "settings/band_occupancy.h"
#include "settings/band_table.h"

namespace {

constexpr uint64_t k20m = 14097100;
constexpr uint64_t k40m = 7040100;

// ---- Spread width

struct SpreadCase {
    int32_t code;
    uint32_t birchWidth;
};

// The Birch board's width per band; every other board spreads 100 Hz on every band.
const SpreadCase kSpreads[] = {
    {12, 169}, {11, 166}, {10, 162}, {8, 159}, {9, 159}, {7, 155}, {6, 149},
    {5, 141},  {4, 133},  {3, 127},  {2, 120}, {1, 113}, {0, 100},
};

TEST(SpreadWidth, PerBandAndBoard) {
    for (const SpreadCase& c : kSpreads) {
        const uint64_t centre = BandTable::instance().bandByCode(c.code)->centreHz;
        EXPECT_EQ(spreadWidth(2, centre), c.birchWidth) << "code " << c.code;
        for (uint32_t variant : {0u, 1u, 3u}) {
            EXPECT_EQ(spreadWidth(variant, centre), 100u) << "code " << c.code << " v" << variant;
        }
    }
}

TEST(SpreadWidth, OnlyAnExactCentreSpreadsWider) {
    for (uint64_t notACentre : {k20m - 1, k20m + 5, uint64_t{475705}, uint64_t{0}}) {
        EXPECT_EQ(spreadWidth(2, notACentre), 100u) << notACentre;
    }
}

// ---- The built-in occupancy list

TEST(OccupancyList, ShapeOfTheRecords) {
    ASSERT_EQ(kBandOccupancyRecordCount, 874u);
    const BandTable& table = BandTable::instance();
    std::map<uint64_t, size_t> perBand;  // keyed by centre, 0 for outside every band
    for (size_t i = 0; i < kBandOccupancyRecordCount; ++i) {
        const OccupancyRecord& r = kBandOccupancyRecords[i];
        EXPECT_EQ(r.frequencyHz % 5, 0u) << "record " << i;
        EXPECT_TRUE(std::isfinite(r.weight) && r.weight >= 0) << "record " << i;
        if (i > 0) {
            EXPECT_LT(kBandOccupancyRecords[i - 1].frequencyHz, r.frequencyHz) << "record " << i;
        }
        const Band* band = table.bandContaining(r.frequencyHz);
        ++perBand[band == nullptr ? 0 : band->centreHz];
    }
    for (const Band& band : table.bands()) {
        // Sorted and unique, so 41 in a 200 Hz window means one on every 5 Hz step.
        EXPECT_EQ(perBand[band.centreHz], 41u) << bandLabel(band);
    }
    EXPECT_EQ(perBand[0], 341u);
}

TEST(OccupancyList, FixedRowsAndLargestWeights) {
    const BandOccupancy occupancy;
    const BandOccupancy::BandWeights* twenty = occupancy.band(k20m);
    ASSERT_NE(twenty, nullptr);
    EXPECT_EQ(twenty->byFrequency.at(14097000), 217.0);
    EXPECT_EQ(twenty->byFrequency.at(14097100), 867.566666666667);
    EXPECT_EQ(twenty->byFrequency.at(14097200), 200.766666666667);
    EXPECT_EQ(twenty->largest, 867.566666666667);
    ASSERT_NE(occupancy.band(k40m), nullptr);
    EXPECT_EQ(occupancy.band(k40m)->largest, 1025.91666666667);
    ASSERT_NE(occupancy.band(24926100), nullptr);
    EXPECT_EQ(occupancy.band(24926100)->largest, 3.6);
}

TEST(OccupancyList, EveryBandIsBusiestAtItsCentre) {
    // The Birch board's pick relies on this to move beacons off the crowded middle.
    const BandOccupancy occupancy;
    for (const Band& band : BandTable::instance().bands()) {
        EXPECT_EQ(occupancy.weight(band.centreHz, band.centreHz), 1.0) << bandLabel(band);
        EXPECT_LT(occupancy.weight(band.centreHz, band.lowestHz()), 0.5) << bandLabel(band);
        EXPECT_LT(occupancy.weight(band.centreHz, band.highestHz()), 0.5) << bandLabel(band);
    }
    ASSERT_NE(occupancy.band(BandOccupancy::kOutsideBands), nullptr);
    EXPECT_EQ(occupancy.band(BandOccupancy::kOutsideBands)->byFrequency.size(), 341u);
}

// ---- Building occupancy from a list

TEST(BandOccupancyWeights, RelativeToTheBandsLargestAndZeroWhenAbsent) {
    const OccupancyRecord records[] = {
        {14097050, 10.0}, {14097100, 40.0}, {14097150, 0.0}, {7040100, 3.0}, {14000000, 500.0}};
    const BandOccupancy occupancy(records, std::size(records));
    EXPECT_EQ(occupancy.weight(k20m, 14097100), 1.0);
    EXPECT_EQ(occupancy.weight(k20m, 14097050), 0.25);
    EXPECT_EQ(occupancy.weight(k20m, 14097150), 0.0);
    // A record outside every band neither joins a band nor raises a band's largest weight.
    EXPECT_EQ(occupancy.band(k20m)->byFrequency.size(), 3u);
    EXPECT_EQ(occupancy.band(BandOccupancy::kOutsideBands)->byFrequency.size(), 1u);
    EXPECT_EQ(occupancy.weight(k40m, 7040100), 1.0);
    // No record, a frequency of another band, no such band, a band without records.
    EXPECT_EQ(occupancy.weight(k20m, 14097055), 0.0);
    EXPECT_EQ(occupancy.weight(k20m, 7040100), 0.0);
    EXPECT_EQ(occupancy.weight(14097101, 14097100), 0.0);
    EXPECT_EQ(occupancy.band(10140200), nullptr);
    EXPECT_EQ(occupancy.weight(10140200, 10140200), 0.0);
}

TEST(BandOccupancyWeights, AllZeroBandGivesZeroNotNaN) {
    const OccupancyRecord records[] = {{14097095, 0.0}, {14097100, 0.0}};
    const BandOccupancy occupancy(records, std::size(records));
    EXPECT_EQ(occupancy.weight(k20m, 14097100), 0.0);
}

TEST(BandOccupancyWeights, RejectsListsThatWouldGiveBadWeights) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<OccupancyRecord>> bad = {
        {{14097100, 1.0}, {14097103, 1.0}},  // not on a 5 Hz step
        {{14097100, -1.0}},
        {{14097100, nan}},
        {{14097100, inf}},
        {{14097100, 1.0}, {14097105, 2.0}, {14097100, 3.0}},  // the same frequency twice
        {{14000000, 1.0}, {14000000, 1.0}},                   // twice, outside every band
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_THROW(BandOccupancy(bad[i].data(), bad[i].size()), std::invalid_argument)
            << "case " << i;
    }
}

// ---- Picks

// Picks counted per frequency.
std::map<uint64_t, int> histogram(int draws, const std::function<uint64_t()>& pick) {
    std::map<uint64_t, int> counts;
    for (int i = 0; i < draws; ++i) {
        ++counts[pick()];
    }
    return counts;
}

uint32_t halfSpread(uint32_t variant, int32_t code) {
    if (variant != 2) {
        return 50;
    }
    for (const SpreadCase& c : kSpreads) {
        if (c.code == code) {
            return c.birchWidth / 2;
        }
    }
    ADD_FAILURE() << "no spread for code " << code;
    return 0;
}

// Every pick inside centre +/- half the spread, and both ends reached.
void expectSpread(const std::map<uint64_t, int>& counts, uint64_t centre, uint32_t half,
                  const char* what) {
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.begin()->first, centre - half) << what << " " << centre;
    EXPECT_EQ(counts.rbegin()->first, centre + half) << what << " " << centre;
}

TEST(UniformPick, StaysWithinTheSpreadOfEveryBandAndReachesBothEnds) {
    FrequencyPicker picker(20170130);
    for (uint32_t variant : {1u, 2u}) {
        for (const Band& band : BandTable::instance().bands()) {
            const auto counts =
                histogram(5000, [&] { return picker.pickUniform(variant, band.centreHz); });
            expectSpread(counts, band.centreHz, halfSpread(variant, band.code),
                         variant == 1 ? "variant 1" : "variant 2");
        }
    }
}

TEST(UniformPick, EveryFrequencyAboutEquallyOften) {
    FrequencyPicker picker(7);
    for (uint32_t variant : {1u, 2u}) {
        const uint32_t half = halfSpread(variant, 5);
        const int values = static_cast<int>(2 * half + 1);
        const int expected = 2000;
        const auto counts =
            histogram(values * expected, [&] { return picker.pickUniform(variant, k20m); });
        ASSERT_EQ(counts.size(), static_cast<size_t>(values)) << "variant " << variant;
        double chiSquare = 0;
        for (const auto& [frequency, count] : counts) {
            // About 45 either way is one standard deviation; these bounds are over 6.
            EXPECT_GT(count, expected * 0.85) << frequency;
            EXPECT_LT(count, expected * 1.15) << frequency;
            chiSquare += double(count - expected) * (count - expected) / expected;
        }
        // values - 1 degrees of freedom: mean 100 or 140, standard deviation 14 or 17.
        EXPECT_LT(chiSquare, 2.0 * values) << "variant " << variant;
    }
}

TEST(Pick, ZeroForACentreThatIsNotABand) {
    FrequencyPicker picker(1);
    for (uint64_t centre : {uint64_t{0}, k20m - 1, k20m + 100, uint64_t{30000000}}) {
        for (uint32_t variant : {0u, 1u, 2u}) {
            EXPECT_EQ(picker.pick(variant, centre), 0u) << centre << " v" << variant;
            EXPECT_EQ(picker.pickUniform(variant, centre), 0u) << centre << " v" << variant;
        }
        EXPECT_EQ(picker.pickWeighted(centre), 0u) << centre;
    }
}

TEST(WeightedPick, StaysWithinTheBirchSpreadOfEveryBand) {
    FrequencyPicker picker(20170605);
    for (const Band& band : BandTable::instance().bands()) {
        const auto counts = histogram(5000, [&] { return picker.pick(2, band.centreHz); });
        expectSpread(counts, band.centreHz, halfSpread(2, band.code), "weighted");
    }
}

TEST(WeightedPick, AvoidsTheBusyCentreOf20m) {
    FrequencyPicker picker(42);
    const auto counts = histogram(200000, [&] { return picker.pick(2, k20m); });
    const auto at = [&](uint64_t f) {
        const auto it = counts.find(f);
        return it == counts.end() ? 0 : it->second;
    };
    // The centre keeps 5% of its candidates, the quiet ends more than half of theirs; even
    // against the noise of a few hundred picks the centre is far below either end.
    EXPECT_LT(at(k20m) * 4, at(k20m - 70)) << at(k20m) << " vs " << at(k20m - 70);
    EXPECT_LT(at(k20m) * 4, at(k20m + 70)) << at(k20m) << " vs " << at(k20m + 70);
    EXPECT_GT(at(k20m), 0);
}

// One busy step at the centre of 20m, one half as busy 50 Hz below, nothing recorded elsewhere:
// the rate at which each frequency comes up shows which step it was judged by and how strongly.
class WeightedPickSteps : public testing::Test {
protected:
    static constexpr OccupancyRecord kRecords[] = {{14097050, 20.0}, {14097100, 40.0}};
    FrequencyPicker picker{99, BandOccupancy(kRecords, std::size(kRecords))};
};

TEST_F(WeightedPickSteps, EachFrequencyTakesTheWeightOfItsNearestStep) {
    const auto counts = histogram(300000, [&] { return picker.pickWeighted(k20m); });
    // Frequencies judged by no record are kept every time: they set the scale.
    double free = 0;
    int freeFrequencies = 0;
    for (const auto& [frequency, count] : counts) {
        const int64_t offset = static_cast<int64_t>(frequency) - static_cast<int64_t>(k20m);
        if (std::abs(offset) > 2 && std::abs(offset + 50) > 2) {
            free += count;
            ++freeFrequencies;
        }
    }
    ASSERT_EQ(freeFrequencies, 141 - 2 * 5);
    free /= freeFrequencies;
    const auto rate = [&](uint64_t f) { return counts.count(f) ? counts.at(f) / free : 0.0; };
    // Weight 40 of a largest 40: kept 5% of the time, for 2 Hz on either side of the step.
    for (int64_t offset = -2; offset <= 2; ++offset) {
        EXPECT_GT(rate(k20m + offset), 0.025) << offset;
        EXPECT_LT(rate(k20m + offset), 0.1) << offset;
    }
    // Weight 20: half as busy, kept 1 - 0.95 / 2 = 52.5% of the time.
    for (int64_t offset = -52; offset <= -48; ++offset) {
        EXPECT_GT(rate(k20m + offset), 0.4) << offset;
        EXPECT_LT(rate(k20m + offset), 0.65) << offset;
    }
    // 3 Hz off a step is nearer the next one, which has no record.
    for (uint64_t f : {k20m - 3, k20m + 3, k20m - 53, k20m - 47}) {
        EXPECT_GT(rate(f), 0.85) << f;
    }
}

TEST_F(WeightedPickSteps, BandWithoutRecordsFallsBackToTheUniformBirchSpread) {
    EXPECT_EQ(picker.pickWeighted(k40m), 0u);
    const auto counts = histogram(5000, [&] { return picker.pick(2, k40m); });
    expectSpread(counts, k40m, 77, "fallback");
}

// ---- Seeding and the device model

std::vector<uint64_t> picks(FrequencyPicker& picker, uint32_t variant, int n) {
    std::vector<uint64_t> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(picker.pick(variant, k20m));
    }
    return out;
}

TEST(PickerSeed, SameSeedSamePicks) {
    FrequencyPicker picker(5);
    const auto first = picks(picker, 2, 50);
    picks(picker, 2, 17);
    picker.seed(5);
    EXPECT_EQ(picks(picker, 2, 50), first);
    picker.seed(6);
    EXPECT_NE(picks(picker, 2, 50), first);
}

TEST(PickerSeed, ClockSeedIsWholeMicrosecondsInNanosecondsLow32Bits) {
    using std::chrono::nanoseconds;
    struct Case {
        int64_t sinceEpochNs;
        uint32_t seed;
    };
    const Case cases[] = {
        {0, 0},
        {1500, 1000},  // below a microsecond is dropped before scaling
        {4294967296, 4294967000u},
        {4294968296, 704},  // 2^32 + 1000 wraps
        // 2017-01-30 12:00:00.123456789 UTC
        {1485777600123456789, static_cast<uint32_t>(1485777600123456000u)},
    };
    for (const Case& c : cases) {
        const std::chrono::system_clock::time_point t(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                nanoseconds(c.sinceEpochNs)));
        EXPECT_EQ(FrequencyPicker::clockSeed(t), c.seed) << c.sinceEpochNs;
    }
}

TEST(PickerInstance, OneForTheProgramWithTheBuiltInList) {
    FrequencyPicker& picker = FrequencyPicker::instance();
    EXPECT_EQ(&picker, &FrequencyPicker::instance());
    ASSERT_NE(picker.occupancy().band(k20m), nullptr);
    EXPECT_EQ(picker.occupancy().band(k20m)->largest, 867.566666666667);
}

TEST(PickerDeviceModel, UsesTheBoardLastReadFromTheDevice) {
    for (uint32_t variant : {1u, 2u}) {
        DeviceModel model;
        DeviceInfo info;
        info.hardware.hardwareVariant = variant;
        model.setInfo(info);
        FrequencyPicker byModel(11);
        FrequencyPicker byVariant(11);
        std::vector<uint64_t> fromModel;
        for (int i = 0; i < 200; ++i) {
            fromModel.push_back(byModel.pick(model, k20m));
        }
        EXPECT_EQ(fromModel, picks(byVariant, variant, 200)) << "variant " << variant;
    }
}

}  // namespace
