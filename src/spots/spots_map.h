#pragma once
// What the "Who hears me?" map shows, worked out without any toolkit: where a point of the earth
// falls on an equirectangular map, where the sun stands and how much daylight a place has (the
// grey line), the great-circle path from the beacon to a receiver as the lines a flat map draws
// of it, and the colour a receiver's best SNR gives its dot. The window only draws the result.

#include <cstdint>
#include <vector>

#include "spots/geo.h"

// Position on an equirectangular map `width` x `height`: longitude -180 at x 0, +180 at x width;
// latitude +90 at y 0, -90 at y height.
struct MapPoint {
    double x = 0;
    double y = 0;
};
MapPoint mapPoint(const GeoPoint& point, double width, double height);
// The inverse, for the centre of a pixel and the like.
GeoPoint geoPointAt(const MapPoint& point, double width, double height);

// The point where the sun stands overhead at `secondsSinceEpoch` (UTC), from the sun's mean
// orbit: within a few tenths of a degree for this century, far finer than a map shows.
GeoPoint subsolarPoint(int64_t secondsSinceEpoch);

// How much of the day's light `point` has with the sun overhead at `subsolar`: 1 with the sun
// kDaylightFullElevation degrees above the horizon or higher, 0 with it as far below, and in
// between through the twilight, where the grey line runs.
inline constexpr double kDaylightFullElevation = 6.0;
double daylightShare(const GeoPoint& point, const GeoPoint& subsolar);

// The great circle from `from` to `to` as polylines on the map: one line, or two where the path
// crosses the date line (each then ends at the map's edge, at the latitude of the crossing).
// `steps` segments along the whole path, at least 1. Coincident points give one line of one
// point repeated; antipodes follow the meridian of `from`.
std::vector<std::vector<MapPoint>> greatCircleOnMap(const GeoPoint& from, const GeoPoint& to,
                                                    double width, double height, int steps = 64);

struct Rgb {
    unsigned char red = 0, green = 0, blue = 0;
    bool operator==(const Rgb& other) const {
        return red == other.red && green == other.green && blue == other.blue;
    }
};

// The map's colour steps of a best SNR, strongest first; each step holds the SNRs down to
// `atLeast` dB, the last every SNR below the one before it.
struct SnrStep {
    int atLeast;
    Rgb colour;
    const char* label;  // UI_TEXT, for the legend
};
extern const SnrStep kSnrSteps[4];

// The step an SNR falls in.
const SnrStep& snrStep(int snr);
