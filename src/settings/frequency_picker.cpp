#include "settings/frequency_picker.h"

#include <utility>

#include "devicelink/boards.h"
#include "jobs/device_model.h"

namespace {

// Built while the program starts, like the band table, so that the first pick on the GUI thread
// does not pay for filling the occupancy maps.
[[maybe_unused]] const FrequencyPicker& startUpPicker = FrequencyPicker::instance();

}  // namespace

uint32_t spreadWidth(uint32_t hardwareVariant, uint64_t centreHz) {
    if (hardwareVariant == kBirchBoard && centreHz < 30000000 &&
        BandTable::instance().bandByCentre(centreHz) != nullptr) {
        return static_cast<uint32_t>(170 - static_cast<double>(centreHz) * 0.000002);
    }
    return 100;
}

FrequencyPicker& FrequencyPicker::instance() {
    static FrequencyPicker picker(clockSeed(std::chrono::system_clock::now()));
    return picker;
}

FrequencyPicker::FrequencyPicker(uint32_t seed, BandOccupancy occupancy)
    : generator_(seed), occupancy_(std::move(occupancy)) {}

uint32_t FrequencyPicker::clockSeed(std::chrono::system_clock::time_point now) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(micros) * 1000);
}

uint64_t FrequencyPicker::pick(uint32_t hardwareVariant, uint64_t centreHz) {
    if (hardwareVariant == kBirchBoard) {
        const uint64_t picked = pickWeighted(centreHz);
        if (picked != 0) {
            return picked;
        }
    }
    return pickUniform(hardwareVariant, centreHz);
}

uint64_t FrequencyPicker::pick(const DeviceModel& model, uint64_t centreHz) {
    return pick(model.info().hardware.hardwareVariant, centreHz);
}

uint64_t FrequencyPicker::pickUniform(uint32_t hardwareVariant, uint64_t centreHz) {
    if (BandTable::instance().bandByCentre(centreHz) == nullptr) {
        return 0;
    }
    return uniformAround(centreHz, spreadWidth(hardwareVariant, centreHz));
}

uint64_t FrequencyPicker::pickWeighted(uint64_t centreHz) {
    if (occupancy_.band(centreHz) == nullptr ||
        BandTable::instance().bandByCentre(centreHz) == nullptr) {
        return 0;
    }
    const uint32_t width = spreadWidth(kBirchBoard, centreHz);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    for (int attempt = 0; attempt < kMaxWeightedTries; ++attempt) {
        const uint64_t candidate = uniformAround(centreHz, width);
        // Nearest 5 Hz step. A whole number of Hz divided by 5 never ends in exactly one half, so
        // rounding to nearest needs no tie rule and stays in integers.
        const uint64_t step = BandOccupancy::kStepHz;
        const uint64_t key = (candidate + step / 2) / step * step;
        // Even the busiest step keeps a 5% chance, so a pick always comes quickly.
        const double keep = 1 - 0.95 * occupancy_.weight(centreHz, key);
        if (keep > chance(generator_)) {
            return candidate;
        }
    }
    return 0;
}

uint64_t FrequencyPicker::uniformAround(uint64_t centreHz, uint32_t width) {
    const int64_t half = width / 2;
    std::uniform_int_distribution<int64_t> offset(-half, half);
    return static_cast<uint64_t>(static_cast<int64_t>(centreHz) + offset(generator_));
}
