/*
 * Turns positions and times into what an equirectangular map draws. The spherical work runs on
 * unit vectors: pathPoints interpolates between two of them, and daylightShare takes the angle
 * between place and subsolar point from their dot product. greatCircleOnMap then projects the path
 * through mapPoint and cuts it where it leaves one side of the map. Angles are degrees at the
 * interfaces and radians only inside the trigonometry.
 */
#include "spots/spots_map.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "devicelink/ui_text.h"

namespace {

constexpr double kRadian = M_PI / 180.0;

using Vector = std::array<double, 3>;

// Axes: x through latitude 0, longitude 0; y through longitude 90 east; z through the north pole.
Vector unitVector(const GeoPoint& point) {
    const double lat = point.latitude * kRadian;
    const double lon = point.longitude * kRadian;
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

GeoPoint geoPointOf(const Vector& v) {
    // atan2 over hypot needs no unit length and stays accurate near the poles, where asin loses
    // digits.
    const double latitude = std::atan2(v[2], std::hypot(v[0], v[1])) / kRadian;
    const double longitude = (v[0] == 0 && v[1] == 0) ? 0 : std::atan2(v[1], v[0]) / kRadian;
    return {latitude, longitude};
}

double dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Reduced to -180 up to (not including) +180.
double wrappedLongitude(double longitude) {
    // fmod keeps the sign of its dividend, hence the correction below: -190 gives -10, then 350,
    // and returns 170. An input of 180 comes back as -180.
    double wrapped = std::fmod(longitude + 180.0, 360.0);
    if (wrapped < 0) wrapped += 360.0;
    return wrapped - 180.0;
}

// The points along the great circle, `steps` segments, by spherical interpolation.
std::vector<GeoPoint> pathPoints(const GeoPoint& from, const GeoPoint& to, int steps) {
    const Vector a = unitVector(from);
    Vector b = unitVector(to);
    // Rounding can push the product just past 1, for which acos would return NaN.
    const double cosAngle = std::clamp(dot(a, b), -1.0, 1.0);
    std::vector<GeoPoint> points;
    // The interpolation divides by the sine of the angle, which vanishes for coincident and for
    // opposite points, so both cases leave before it.
    if (cosAngle > 1 - 1e-15) return {from, from};
    if (cosAngle < -1 + 1e-12) {
        // Antipodes: every great circle through them is as short; take the meridian of `from`
        // over the nearer pole.
        const double towards = from.latitude >= 0 ? 1.0 : -1.0;
        std::vector<GeoPoint> viaPole;
        for (int i = 0; i <= steps; ++i) {
            // Latitude runs on past the pole and is folded back onto the opposite meridian. From
            // 50 north, 10 east, the halfway value 140 becomes 40 at longitude -170, and the final
            // 230 becomes -50 there, the antipode.
            const double latitude = from.latitude + towards * 180.0 * i / steps;
            const bool beyond = std::fabs(latitude) > 90.0;
            viaPole.push_back({beyond ? std::copysign(180.0, latitude) - latitude : latitude,
                               beyond ? wrappedLongitude(from.longitude + 180.0) : from.longitude});
        }
        return viaPole;
    }
    const double angle = std::acos(cosAngle);
    const double sinAngle = std::sin(angle);
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        // These weights advance by equal angles: t = 0 gives 1 and 0, and halfway along a 90
        // degree path both are about 0.707.
        const double wa = std::sin((1 - t) * angle) / sinAngle;
        const double wb = std::sin(t * angle) / sinAngle;
        points.push_back(
            geoPointOf({wa * a[0] + wb * b[0], wa * a[1] + wb * b[1], wa * a[2] + wb * b[2]}));
    }
    // The ends exactly as given, not as rounded through the vectors.
    points.front() = from;
    points.back() = {to.latitude, wrappedLongitude(to.longitude)};
    // Wrapping has turned +180 into -180; restoring it lets a path arriving from 175 end at the
    // right edge instead of counting as a crossing.
    if (to.longitude == 180.0) points.back().longitude = 180.0;
    return points;
}

}  // namespace

MapPoint mapPoint(const GeoPoint& point, double width, double height) {
    return {(point.longitude + 180.0) / 360.0 * width, (90.0 - point.latitude) / 180.0 * height};
}

GeoPoint geoPointAt(const MapPoint& point, double width, double height) {
    return {90.0 - point.y / height * 180.0, point.x / width * 360.0 - 180.0};
}

GeoPoint subsolarPoint(int64_t secondsSinceEpoch) {
    // Days since 2000-01-01 12:00 UTC (J2000.0).
    const double days = (static_cast<double>(secondsSinceEpoch) - 946728000.0) / 86400.0;
    const double meanAnomaly = (357.529 + 0.98560028 * days) * kRadian;
    const double meanLongitude = 280.459 + 0.98564736 * days;
    // The sine terms, in degrees, correct the mean longitude for the orbit being an ellipse; the
    // sum turns into radians only afterwards.
    const double eclipticLongitude =
        (meanLongitude + 1.915 * std::sin(meanAnomaly) + 0.020 * std::sin(2 * meanAnomaly)) *
        kRadian;
    const double obliquity = (23.439 - 0.00000036 * days) * kRadian;
    const double declination = std::asin(std::sin(obliquity) * std::sin(eclipticLongitude));
    // atan2 keeps the right ascension in the same quadrant as the ecliptic longitude.
    const double rightAscension =
        std::atan2(std::cos(obliquity) * std::sin(eclipticLongitude), std::cos(eclipticLongitude));
    // Greenwich mean sidereal time, in degrees; the sun stands over the meridian where the hour
    // angle of its right ascension is zero.
    const double siderealTime = 280.46061837 + 360.98564736629 * days;
    // The difference can be many turns, hence the wrapping. For days = 0 it is about -359.2,
    // giving longitude 0.8 east, with declination about 23.0 south.
    const double longitude = wrappedLongitude(rightAscension / kRadian - siderealTime);
    return {declination / kRadian, longitude};
}

double daylightShare(const GeoPoint& point, const GeoPoint& subsolar) {
    const double cosZenith = std::clamp(dot(unitVector(point), unitVector(subsolar)), -1.0, 1.0);
    // The cosine of the zenith angle is the sine of the elevation. At the horizon the share is
    // 0.5, at 3 degrees up 0.75, at 6 degrees down 0.
    const double elevation = std::asin(cosZenith) / kRadian;
    return std::clamp(0.5 + elevation / (2 * kDaylightFullElevation), 0.0, 1.0);
}

std::vector<std::vector<MapPoint>> greatCircleOnMap(const GeoPoint& from, const GeoPoint& to,
                                                    double width, double height, int steps) {
    // At least one segment, since pathPoints divides by steps.
    const std::vector<GeoPoint> points = pathPoints(from, to, std::max(1, steps));
    std::vector<std::vector<MapPoint>> lines(1);
    lines.back().push_back(mapPoint(points.front(), width, height));
    for (size_t i = 1; i < points.size(); ++i) {
        const GeoPoint& p = points[i - 1];
        const GeoPoint& q = points[i];
        const double jump = q.longitude - p.longitude;
        if (std::fabs(jump) > 180.0) {
            // Crossing the date line: both parts run to the edge at the crossing's latitude.
            const double edge = jump < 0 ? 180.0 : -180.0;  // the side p is on
            // q is moved a full turn to lie beyond p's edge, so the crossing interpolates
            // linearly. From 170 at latitude 10 to -170 at latitude 20, the edge is 180, q becomes
            // 190, t is 0.5 and the crossing lies at latitude 15.
            const double qUnwrapped = q.longitude + (jump < 0 ? 360.0 : -360.0);
            const double t = (edge - p.longitude) / (qUnwrapped - p.longitude);
            const double latitude = p.latitude + t * (q.latitude - p.latitude);
            lines.back().push_back(mapPoint({latitude, edge}, width, height));
            lines.emplace_back();
            lines.back().push_back(mapPoint({latitude, -edge}, width, height));
        }
        lines.back().push_back(mapPoint(q, width, height));
    }
    return lines;
}

// snrStep takes the first match, so the thresholds must descend, and each label must be changed
// with its limit. INT_MIN makes the last step accept whatever is left: -20 falls in the second,
// -21 in the third, -26 in the last.
const SnrStep kSnrSteps[4] = {
    {-10, {46, 204, 64}, UI_TEXT("-10 dB or better")},
    {-20, {255, 220, 0}, UI_TEXT("-11 to -20 dB")},
    {-25, {255, 133, 27}, UI_TEXT("-21 to -25 dB")},
    {INT_MIN, {255, 65, 54}, UI_TEXT("below -25 dB")},
};

const SnrStep& snrStep(int snr) {
    for (const SnrStep& step : kSnrSteps) {
        if (snr >= step.atLeast) return step;
    }
    return kSnrSteps[3];
}
