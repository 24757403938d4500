#pragma once
// How busy each 5 Hz step of each band is, so that the frequency picker can steer a Birch board's
// random transmit frequency away from crowded spots. Built from a flat list of records
// (frequency, weight); each record goes to the first band whose window holds it. Records outside
// every band are kept under band key 0 and never looked at: the list carries them, the picker has
// no use for them.

#include <cstddef>
#include <cstdint>
#include <map>

#include "settings/band_table.h"

struct OccupancyRecord {
    uint64_t frequencyHz;
    double weight;
};
// The built-in list is 16 bytes a record, frequency then weight.
static_assert(sizeof(OccupancyRecord) == 16, "an occupancy record is a u64 and a double");

// The built-in list, sorted by frequency with no frequency twice (band_occupancy_data.cpp).
extern const OccupancyRecord kBandOccupancyRecords[];
extern const size_t kBandOccupancyRecordCount;

class BandOccupancy {
public:
    // Band key of the records that lie in no band.
    static constexpr uint64_t kOutsideBands = 0;
    // Occupancy is kept per 5 Hz step.
    static constexpr uint64_t kStepHz = 5;

    struct BandWeights {
        std::map<uint64_t, double> byFrequency;
        double largest = 0;
    };

    // Throws std::invalid_argument, naming the record, for a frequency that is not a multiple of
    // the step or appears twice, or a weight that is negative or not finite: such a list would
    // give weights outside 0..1 or depend on which duplicate came first.
    BandOccupancy(const OccupancyRecord* records, size_t count,
                  const BandTable& table = BandTable::instance());
    // The built-in list.
    BandOccupancy();

    // The band's records, keyed by band centre (or kOutsideBands); nullptr when the list had none.
    const BandWeights* band(uint64_t centreHz) const;

    // The record's weight relative to the band's largest, 0 to 1; 0 when there is no record at
    // that frequency, no band with that centre, or the band's weights are all 0.
    double weight(uint64_t centreHz, uint64_t frequencyHz) const;

private:
    std::map<uint64_t, BandWeights> bands_;
};
