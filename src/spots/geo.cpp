/*
 * Converts locators to coordinates and computes distance and initial bearing between two points.
 * locatorCentre adds up the south-west corner from the character pairs and then moves to the
 * middle of the smallest cell given. greatCircle takes such points in degrees and works in radians
 * inside.
 */
#include "spots/geo.h"

#include <cctype>
#include <cmath>

#include "settings/callsign_rules.h"

std::optional<GeoPoint> locatorCentre(const std::string& locator) {
    // The indexing and letter arithmetic below check nothing themselves, so they depend on this
    // refusal.
    if (!locatorError(locator).empty()) return std::nullopt;
    const auto upper = [&](size_t i) {
        return std::toupper(static_cast<unsigned char>(locator[i]));
    };
    // Field: 20 x 10 degrees; square: 2 x 1 degrees; subsquare: 5 x 2.5 minutes.
    double longitude = -180.0 + (upper(0) - 'A') * 20.0 + (locator[2] - '0') * 2.0;
    double latitude = -90.0 + (upper(1) - 'A') * 10.0 + (locator[3] - '0') * 1.0;
    // JN58 has its corner at 10 east, 48 north, and its centre at 11 and 48.5. JN58td adds 19 and
    // 3 subsquares plus half of one, giving about 11.625 and 48.146.
    if (locator.size() == 6) {
        longitude += (upper(4) - 'A') * (5.0 / 60.0) + 2.5 / 60.0;
        latitude += (upper(5) - 'A') * (2.5 / 60.0) + 1.25 / 60.0;
    } else {
        longitude += 1.0;
        latitude += 0.5;
    }
    return GeoPoint{latitude, longitude};
}

GreatCircle greatCircle(const GeoPoint& from, const GeoPoint& to) {
    constexpr double kRadian = M_PI / 180.0;
    const double lat1 = from.latitude * kRadian;
    const double lat2 = to.latitude * kRadian;
    const double dLon = (to.longitude - from.longitude) * kRadian;
    // Haversine: keeps its precision for short distances, where the law of cosines does not.
    const double h = std::pow(std::sin((lat2 - lat1) / 2), 2) +
                     std::cos(lat1) * std::cos(lat2) * std::pow(std::sin(dLon / 2), 2);
    // For nearly opposite points rounding can lift the root just above 1, where asin would return
    // NaN.
    const double central = 2 * std::asin(std::min(1.0, std::sqrt(h)));
    const double y = std::sin(dLon) * std::cos(lat2);
    const double x =
        std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dLon);
    double bearing = (x == 0 && y == 0) ? 0 : std::atan2(y, x) / kRadian;
    // atan2 gives -180 to 180 degrees; a bearing of -90 becomes 270, and 90 goes to 450 and back
    // to 90.
    bearing = std::fmod(bearing + 360.0, 360.0);
    return GreatCircle{kEarthRadiusKm * central, bearing};
}
