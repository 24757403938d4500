#include "pabias/pa_bias.h"

#include <cmath>
#include <limits>
#include <utility>

namespace PaBias {

DataPoint::DataPoint(uint64_t frequency, double power, uint16_t bias, uint8_t driveStrength)
    : frequency(frequency), power(power), bias(bias), driveStrength(driveStrength) {}

double interpolate(double x0, double y0, double x1, double y1, double x) {
    const double d = x1 - x0;
    if (d == 0.0) return (y0 + y1) / 2;
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    if (x < x0) return y0;
    if (x > x1) return y1;
    const double t = std::fabs((x - x0) / d);
    return t * y1 + (1 - t) * y0;
}

double DataIndex_Power::lookup(const Query& query) const {
    const Map& points = children_.map();
    switch (query.kind) {
        case QueryKind::MinPower:
            if (points.empty()) throw error_NoData();
            return points.begin()->first;
        case QueryKind::MaxPower:
            if (points.empty()) throw error_NoData();
            return points.rbegin()->first;
        default:
            return InterpolatingDataIndex_impl::lookup(query);
    }
}

namespace {

// Converting a double outside the integer's range is undefined, so a frequency nobody transmits
// on (negative, or beyond 2^64 Hz) is clamped first, and then answered like any other frequency
// outside the tables.
unsigned long long wholeHertz(double frequency) {
    if (std::isnan(frequency)) throw error_NoData();
    if (frequency <= 0.0) return 0;
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (frequency >= kTwoTo64) return std::numeric_limits<unsigned long long>::max();
    return static_cast<unsigned long long>(frequency);
}

unsigned char bandNumber(unsigned long long frequencyHz) {
    // Whole megahertz in one byte, as Band::wholeMegahertz; every band the device transmits on
    // lies below 256 MHz.
    return static_cast<unsigned char>(frequencyHz / 1000000);
}

}  // namespace

unsigned long long DataIndex_Frequency::queryKey(const Query& query) const {
    return wholeHertz(query.frequency);
}

unsigned char DataIndex_Band::pointKey(const DataPoint& point) const {
    return bandNumber(point.frequency);
}

unsigned char DataIndex_Band::queryKey(const Query& query) const {
    return bandNumber(wholeHertz(query.frequency));
}

double Data::lookup(const Query& query) const {
    if (query.hardware.isAlderHardware()) return alder_.lookup(query);
    if (query.filterType == 0 || query.filterType == 2) {
        try {
            return birchLpfKit_.lookup(query);
        } catch (const error_NoData&) {
            // The kit was not measured on this band: the unfiltered output is the best guess.
        }
    }
    return birchDirect_.lookup(query);
}

bool Data::hasData(Query query) const {
    query.kind = QueryKind::MaxPower;
    if (query.hardware.isAlderHardware()) return true;
    if (query.filterType != 0 && query.filterType != 2) return true;
    try {
        birchLpfKit_.lookup(query);
        return true;
    } catch (const error_NoData&) {
        return false;
    }
}

const Data& data() {
    static const Data instance;
    return instance;
}

namespace {

// Builds the tables during static initialisation, before the application object exists, so the
// first settings shown do not pay for it; data() still builds them first for any static
// initialiser elsewhere that asks earlier.
[[maybe_unused]] const Data& kBuiltAtStartup = data();

Query makeQuery(const DeviceInfo& info, QueryKind kind, int32_t filterType, uint64_t frequencyHz) {
    Query query;
    query.kind = kind;
    query.filterType = filterType;
    query.hardware = info.hardware;
    query.firmwareVersion = info.firmwareVersion;
    query.frequency = static_cast<double>(frequencyHz);
    return query;
}

}  // namespace

int32_t roundBias(double bias) { return static_cast<int32_t>(std::lround(bias)); }

double roundPower(double powerDbm) { return std::round(powerDbm); }

int32_t getBias(const DeviceInfo& info, int32_t filterType, uint64_t frequencyHz, double powerDbm) {
    Query query = makeQuery(info, QueryKind::Bias, filterType, frequencyHz);
    query.power = powerDbm;
    return roundBias(data().lookup(query));
}

double getMinPower(const DeviceInfo& info, int32_t filterType, uint64_t frequencyHz) {
    return roundPower(data().lookup(makeQuery(info, QueryKind::MinPower, filterType, frequencyHz)));
}

double getMaxPower(const DeviceInfo& info, int32_t filterType, uint64_t frequencyHz) {
    return roundPower(data().lookup(makeQuery(info, QueryKind::MaxPower, filterType, frequencyHz)));
}

bool hasData(const DeviceInfo& info, int32_t filterType, uint64_t frequencyHz) {
    return data().hasData(makeQuery(info, QueryKind::MaxPower, filterType, frequencyHz));
}

}  // namespace PaBias
