#pragma once
// The PA bias model. The settings editor never asks the user for the PA bias number the device
// stores with its WSPR settings: it derives it from the hardware variant, the filter type, the
// transmit frequency and the chosen output power by interpolating in tables measured on real
// boards. The same tables say which output powers a frequency can reach and whether the
// low-pass filter kit was measured on a band.
//
// The tables are trees of index levels. An interpolating level (frequency, power) finds the two
// keys around the query and interpolates linearly between their values, holding the edge value
// beyond the first and last key; an exact-match level (band, drive strength) answers only for a
// key it holds. A level that cannot answer throws error_NoData.
//
// The program holds one Data for its whole run; it is filled once, before any thread starts, and
// only read afterwards, on the GUI thread.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "devicelink/firmware_version.h"
#include "devicelink/messages.h"

namespace PaBias {

// One measurement: at `frequency`, bias setting `bias` with drive strength `driveStrength`
// produced `power`.
struct DataPoint {
    uint64_t frequency = 0;  // Hz
    double power = 0.0;      // dBm
    uint16_t bias = 0;
    uint8_t driveStrength = 3;

    // Only the power level makes default points, and overwrites them at once.
    DataPoint() = default;
    DataPoint(uint64_t frequency, double power, uint16_t bias, uint8_t driveStrength);
};

enum class QueryKind : int32_t {
    Bias = 0,      // PA bias for `frequency` and `power`
    MinPower = 1,  // lowest tabulated output power at `frequency`
    MaxPower = 2,  // highest tabulated output power at `frequency`
};

struct Query {
    QueryKind kind = QueryKind::Bias;
    int32_t filterType = 0;           // 0 = fixed (Alder), 1 = no filter, 2 = low-pass filter kit
    HardwareInfo hardware;            // hardwareVariant 1 = Alder; any other value is a Birch board
    FirmwareVersion firmwareVersion;  // carried along; the lookup does not depend on it
    double frequency = 0.0;           // Hz
    double power = 0.0;               // dBm, read only for QueryKind::Bias
};

class error_NoData : public std::runtime_error {
public:
    error_NoData() : std::runtime_error("no data found") {}
};

// Linear interpolation through (x0, y0) and (x1, y1) at x, holding the nearer end's y outside
// [x0, x1]: a measurement table says nothing beyond its last row, so it is never extrapolated.
// Two points at the same x give the mean of their ys whatever x is.
double interpolate(double x0, double y0, double x1, double y1, double x);

class DataIndex {
public:
    DataIndex() = default;
    DataIndex(const DataIndex&) = delete;
    DataIndex& operator=(const DataIndex&) = delete;

    // Throws error_NoData when this level holds nothing that answers the query.
    virtual double lookup(const Query& query) const = 0;
    // Of two points with the same keys at every level, the later one stays.
    virtual void add(const DataPoint& point) = 0;
    virtual ~DataIndex() = default;
};

namespace detail {

// What a level does with its children, for both kinds of child: another index level, or the
// data point at the bottom of the tree.
inline void addTo(DataIndex& child, const DataPoint& point) { child.add(point); }
inline void addTo(DataPoint& child, const DataPoint& point) { child = point; }

inline double valueOf(const DataIndex& child, const Query& query) { return child.lookup(query); }
inline double valueOf(const DataPoint& child, const Query& query) {
    return query.kind == QueryKind::Bias ? static_cast<double>(child.bias) : child.power;
}

template <typename Child, typename Visitor>
void visitPoints(const Child& child, Visitor& visit) {
    if constexpr (std::is_same_v<Child, DataPoint>) {
        visit(child);
    } else {
        child.forEachPoint(visit);
    }
}

// The owned children of an index level by key, and how a point is filed among them.
template <typename Key, typename Child>
class ChildMap {
public:
    using Map = std::map<Key, std::unique_ptr<Child>>;

    void add(Key key, const DataPoint& point) {
        if constexpr (std::is_floating_point_v<Key>) {
            // A NaN key would break the map's ordering and lose points silently.
            if (key != key) throw std::invalid_argument("a data point's power is not a number");
        }
        const auto [it, created] = children_.try_emplace(key);
        try {
            if (created) it->second = std::make_unique<Child>();
            addTo(*it->second, point);
        } catch (...) {
            // An empty child left behind would answer "no data" for its whole key range.
            if (created) children_.erase(it);
            throw;
        }
    }

    const Map& map() const { return children_; }

    template <typename Visitor>
    void forEachPoint(Visitor& visit) const {
        for (const auto& entry : children_) visitPoints(*entry.second, visit);
    }

private:
    Map children_;
};

}  // namespace detail

template <typename Key, typename Child>
class InterpolatingDataIndex_impl : public DataIndex {
public:
    double lookup(const Query& query) const override {
        const Key k = queryKey(query);
        const typename Map::value_type* lower = nullptr;
        const typename Map::value_type* upper = nullptr;
        // The map is in key order. A key that compares unordered (a NaN power) finds no
        // neighbour and so no data.
        for (const auto& entry : children_.map()) {
            if (entry.first <= k) lower = &entry;
            if (entry.first >= k && !upper) upper = &entry;
        }
        if (!lower && !upper) throw error_NoData();
        if (!lower) lower = upper;
        if (!upper) upper = lower;
        const double upperValue = detail::valueOf(*upper->second, query);
        if (upper == lower) return upperValue;
        const double lowerValue = detail::valueOf(*lower->second, query);
        return interpolate(static_cast<double>(lower->first), lowerValue,
                           static_cast<double>(upper->first), upperValue, static_cast<double>(k));
    }

    void add(const DataPoint& point) override { children_.add(pointKey(point), point); }

    virtual Key pointKey(const DataPoint& point) const = 0;
    virtual Key queryKey(const Query& query) const = 0;

    // Every point held below this level, in key order at each level; for checking the tables.
    template <typename Visitor>
    void forEachPoint(Visitor&& visit) const {
        children_.forEachPoint(visit);
    }

protected:
    using Map = typename detail::ChildMap<Key, Child>::Map;
    detail::ChildMap<Key, Child> children_;
};

template <typename Key, typename Child>
class DiscreteDataIndex_impl : public DataIndex {
public:
    double lookup(const Query& query) const override {
        const auto it = children_.map().find(queryKey(query));
        if (it == children_.map().end()) throw error_NoData();
        return detail::valueOf(*it->second, query);
    }

    void add(const DataPoint& point) override { children_.add(pointKey(point), point); }

    virtual Key pointKey(const DataPoint& point) const = 0;
    virtual Key queryKey(const Query& query) const = 0;

    template <typename Visitor>
    void forEachPoint(Visitor&& visit) const {
        children_.forEachPoint(visit);
    }

protected:
    detail::ChildMap<Key, Child> children_;
};

// Output power in dBm, one data point per key.
class DataIndex_Power : public InterpolatingDataIndex_impl<double, DataPoint> {
public:
    // The power kinds answer with the lowest or highest power measured; a bias query
    // interpolates over power.
    double lookup(const Query& query) const override;
    double pointKey(const DataPoint& point) const override { return point.power; }
    double queryKey(const Query& query) const override { return query.power; }
};

// Frequency in Hz. Between two measured frequencies even the power range is interpolated.
class DataIndex_Frequency
    : public InterpolatingDataIndex_impl<unsigned long long, DataIndex_Power> {
public:
    unsigned long long pointKey(const DataPoint& point) const override { return point.frequency; }
    // The query's frequency truncated to whole Hz. Out of range values are clamped to the ends
    // of the key range; NaN throws error_NoData.
    unsigned long long queryKey(const Query& query) const override;
};

// Drive-strength code. Measurements exist at codes 3 and 0, but the device always transmits
// with code 3, so that is the only one a query asks for.
class DataIndex_DriveStrength : public DiscreteDataIndex_impl<unsigned char, DataIndex_Frequency> {
public:
    unsigned char pointKey(const DataPoint& point) const override { return point.driveStrength; }
    unsigned char queryKey(const Query&) const override { return 3; }
};

// Band number: whole megahertz of the frequency in 8 bits, like Band::wholeMegahertz. The
// filter kit was measured on one frequency per band, and that series serves the whole band.
class DataIndex_Band : public DiscreteDataIndex_impl<unsigned char, DataIndex_DriveStrength> {
public:
    unsigned char pointKey(const DataPoint& point) const override;
    // NaN throws error_NoData.
    unsigned char queryKey(const Query& query) const override;
};

// The three measured data sets; their constructors add every point.
class Data_Alder : public DataIndex_Frequency {
public:
    Data_Alder();
};

class Data_Birch_Direct : public DataIndex_DriveStrength {
public:
    Data_Birch_Direct();
};

class Data_Birch_LpfKit : public DataIndex_Band {
public:
    Data_Birch_LpfKit();
};

class Data {
public:
    Data() = default;
    virtual ~Data() = default;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    // Alder hardware has its own set. A Birch board with the filter kit (or the fixed filter
    // type) uses the kit's measurements where the band has them and the direct ones elsewhere;
    // any other filter type uses the direct ones. Throws error_NoData.
    double lookup(const Query& query) const;
    // Whether the answer for this query comes from measurements of the chosen filter: false only
    // for a Birch board with the kit on a band the kit was not measured on. The query's kind is
    // not used (the copy asks for MaxPower).
    bool hasData(Query query) const;

private:
    // Destroyed in the reverse order: the kit set first.
    Data_Alder alder_;
    Data_Birch_Direct birchDirect_;
    Data_Birch_LpfKit birchLpfKit_;
};

// The program's one Data, complete before the first caller sees it.
const Data& data();

// What the settings panel shows and stores. `filterType` is a FilterType code, the frequency the
// transmit frequency. Results are rounded to whole numbers, halves away from zero. Each throws
// error_NoData when no table answers, which the built-in tables never do for a frequency the
// device transmits on.
int32_t getBias(const DeviceInfo& info, int32_t filterType, uint64_t frequencyHz, double powerDbm);
double getMinPower(const DeviceInfo& info, int32_t filterType, uint64_t frequencyHz);
double getMaxPower(const DeviceInfo& info, int32_t filterType, uint64_t frequencyHz);
// False means the panel says that this band has no measurements for the filter type.
bool hasData(const DeviceInfo& info, int32_t filterType, uint64_t frequencyHz);

// The rounding of the entry points: to the nearest whole number, halves away from zero.
int32_t roundBias(double bias);
double roundPower(double powerDbm);

}  // namespace PaBias
