#pragma once
// Picks a random transmit frequency inside a band, so that beacons set up with the same band do
// not all sit on the same spot. The Birch board (hardware variant 2) spreads wider and is steered
// away from the busy middle of a band by the built-in occupancy list; every other board picks
// uniformly within centre +/- 50 Hz.
//
// The program has one picker (instance()), seeded from the wall clock when the program starts.
// It is used only on the GUI thread, so it has no lock; a picker of one's own (a test, another
// thread) is constructed with an explicit seed.

#include <chrono>
#include <cstdint>
#include <random>

#include "settings/band_occupancy.h"

class DeviceModel;

// How far apart, in Hz, the random frequencies of a band may lie: picks fall within
// centre +/- width/2. The Birch board spreads wider the lower the band; a centre that is not
// exactly a band's centre, 30 MHz and up, or any other board gets 100.
uint32_t spreadWidth(uint32_t hardwareVariant, uint64_t centreHz);

class FrequencyPicker {
public:
    // The program's picker, seeded with clockSeed(now) and holding the built-in occupancy list.
    static FrequencyPicker& instance();

    explicit FrequencyPicker(uint32_t seed, BandOccupancy occupancy = BandOccupancy());

    // The wall-clock time in nanoseconds since 1970, counted in whole microseconds, low 32 bits.
    static uint32_t clockSeed(std::chrono::system_clock::time_point now);

    // Restarts the generator: the same seed gives the same picks again.
    void seed(uint32_t value) { generator_.seed(value); }

    // A frequency for a band of this board, in Hz; 0 when centreHz is not exactly a band centre.
    // Variant 2 uses the weighted pick and falls back to the uniform one when that finds nothing.
    uint64_t pick(uint32_t hardwareVariant, uint64_t centreHz);
    // The same, for the board last read from the device.
    uint64_t pick(const DeviceModel& model, uint64_t centreHz);

    // Uniform within centre +/- spreadWidth/2; 0 for a centre that is not a band's.
    uint64_t pickUniform(uint32_t hardwareVariant, uint64_t centreHz);
    // The Birch board's pick: a uniform candidate is kept with chance 1 - 0.95 * occupancy, up to
    // 1000 candidates; 0 when none was kept or the band has no occupancy records.
    uint64_t pickWeighted(uint64_t centreHz);

    const BandOccupancy& occupancy() const { return occupancy_; }

    static constexpr int kMaxWeightedTries = 1000;

private:
    uint64_t uniformAround(uint64_t centreHz, uint32_t width);

    std::mt19937 generator_;
    BandOccupancy occupancy_;
};
