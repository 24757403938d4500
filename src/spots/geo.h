#pragma once
// Where a Maidenhead locator lies and how far and in which direction another one is, as the
// spots summary gives them: from the centres of the two squares, on a sphere. The database's own
// distance and azimuth columns are not used, since other sources of spots lack them.

#include <optional>
#include <string>

struct GeoPoint {
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
};

// The centre of a 4- or 6-character locator (letters in either case); nothing for any text that
// locatorError refuses.
std::optional<GeoPoint> locatorCentre(const std::string& locator);

struct GreatCircle {
    double distanceKm = 0;
    double bearingDegrees = 0;  // initial bearing from `from`, 0 to below 360, clockwise from north
};

inline constexpr double kEarthRadiusKm = 6371.0;

// Along the great circle on a sphere of kEarthRadiusKm. The bearing of a point to itself is 0.
GreatCircle greatCircle(const GeoPoint& from, const GeoPoint& to);
