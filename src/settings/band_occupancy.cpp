/*
 * Files a flat list of weighted frequencies into one map per band at construction, then answers
 * lookups from those maps. The constructor checks each record and tracks the largest weight of its
 * band. weight() scales by that maximum only when asked, because it is not final until the last
 * record is in.
 */
#include "settings/band_occupancy.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void rejectRecord(size_t index, uint64_t frequencyHz, const char* why) {
    throw std::invalid_argument("Occupancy record " + std::to_string(index) + " (" +
                                std::to_string(frequencyHz) + " Hz): " + why);
}

}  // namespace

BandOccupancy::BandOccupancy(const OccupancyRecord* records, size_t count, const BandTable& table) {
    for (size_t i = 0; i < count; ++i) {
        const OccupancyRecord& record = records[i];
        if (record.frequencyHz % kStepHz != 0) {
            rejectRecord(i, record.frequencyHz, "frequency is not a multiple of 5 Hz");
        }
        // NaN compares false with everything, so the sign test alone would let it through.
        if (!std::isfinite(record.weight) || record.weight < 0) {
            rejectRecord(i, record.frequencyHz, "weight is negative or not a number");
        }
        const Band* owner = table.bandContaining(record.frequencyHz);
        BandWeights& weights = bands_[owner == nullptr ? kOutsideBands : owner->centreHz];
        // A given frequency maps to the same band each time, so this per-band check catches
        // duplicates across the whole list.
        if (!weights.byFrequency.emplace(record.frequencyHz, record.weight).second) {
            rejectRecord(i, record.frequencyHz, "frequency appears twice");
        }
        if (record.weight > weights.largest) {
            weights.largest = record.weight;
        }
    }
}

BandOccupancy::BandOccupancy() : BandOccupancy(kBandOccupancyRecords, kBandOccupancyRecordCount) {}

const BandOccupancy::BandWeights* BandOccupancy::band(uint64_t centreHz) const {
    const auto it = bands_.find(centreHz);
    return it == bands_.end() ? nullptr : &it->second;
}

double BandOccupancy::weight(uint64_t centreHz, uint64_t frequencyHz) const {
    const BandWeights* weights = band(centreHz);
    // Dividing by a largest weight of 0 would give NaN. Otherwise weights 2 and 8 come back as
    // 0.25 and 1.
    if (weights == nullptr || weights->largest <= 0) {
        return 0;
    }
    const auto it = weights->byFrequency.find(frequencyHz);
    return it == weights->byFrequency.end() ? 0 : it->second / weights->largest;
}
