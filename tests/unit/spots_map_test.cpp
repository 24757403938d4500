#include "spots/spots_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace {

// Seconds since 1970 of a UTC date and time.
int64_t utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t);
}

TEST(SpotsMap, MapPointsAndBack) {
    const struct {
        GeoPoint point;
        double x, y;
    } cases[] = {
        {{90, -180}, 0, 0},
        {{-90, 180}, 720, 360},
        {{0, 0}, 360, 180},
        {{51.5, 1.0}, 362, 77.0},  // JO01: 181/360 of the width, 38.5/180 of the height
    };
    for (const auto& c : cases) {
        const MapPoint p = mapPoint(c.point, 720, 360);
        EXPECT_NEAR(p.x, c.x, 1e-9);
        EXPECT_NEAR(p.y, c.y, 1e-9);
        const GeoPoint back = geoPointAt(p, 720, 360);
        EXPECT_NEAR(back.latitude, c.point.latitude, 1e-9);
        EXPECT_NEAR(back.longitude, c.point.longitude, 1e-9);
    }
}

TEST(SpotsMap, SubsolarPointAgainstTheAlmanac) {
    // Equinoxes and solstices of 2026 (UTC, to the minute) give the declination; the equation
    // of time gives the longitude at noon UTC: in mid-February the sun runs 14.2 minutes late
    // (3.55 degrees east of Greenwich at noon), in early November 16.4 minutes early (4.1 west).
    const struct {
        const char* when;
        int64_t time;
        double latitude;
        std::optional<double> longitude;
    } cases[] = {
        {"March equinox", utc(2026, 3, 20, 14, 46), 0.0, {}},
        {"June solstice", utc(2026, 6, 21, 8, 24), 23.44, {}},
        {"September equinox", utc(2026, 9, 23, 0, 5), 0.0, {}},
        {"December solstice", utc(2026, 12, 21, 20, 50), -23.44, {}},
        {"February noon", utc(2026, 2, 11, 12, 0), -14.0, 3.55},
        {"November noon", utc(2026, 11, 3, 12, 0), -15.1, -4.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        const GeoPoint sun = subsolarPoint(c.time);
        EXPECT_NEAR(sun.latitude, c.latitude, c.longitude ? 0.6 : 0.1);
        if (c.longitude) {
            EXPECT_NEAR(sun.longitude, *c.longitude, 0.3);
        }
    }
    // An hour later the sun stands 15 degrees further west, across the date line too.
    const int64_t noon = utc(2026, 12, 18, 12, 0);
    for (int hour = 0; hour < 24; ++hour) {
        const double before = subsolarPoint(noon + hour * 3600).longitude;
        double step = subsolarPoint(noon + (hour + 1) * 3600).longitude - before;
        if (step > 180) step -= 360;
        EXPECT_NEAR(step, -15.0, 0.05) << "hour " << hour;
        EXPECT_GE(before, -180.0);
        EXPECT_LT(before, 180.0);
    }
}

TEST(SpotsMap, DaylightFromNoonThroughTheGreyLineToNight) {
    // The sun over the equator, so that along it and along the meridians the angle from the
    // sun is plain degrees of longitude or latitude.
    const GeoPoint sun{0, 20};
    const struct {
        GeoPoint point;
        double light;
    } cases[] = {
        {{0, 20}, 1.0},      // the sun overhead
        {{0, -160}, 0.0},    // the antipode
        {{0, 110}, 0.5},     // 90 degrees away: the sun on the horizon
        {{0, 107}, 0.75},    // 3 degrees up
        {{0, 113}, 0.25},    // 3 degrees down
        {{0, 116}, 0.0},     // 6 degrees down: night
        {{-84, 20}, 1.0},    // 6 degrees up: full day
        {{87, -160}, 0.25},  // over the pole, 93 degrees away
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.latitude << ", " << c.point.longitude);
        EXPECT_NEAR(daylightShare(c.point, sun), c.light,
                    c.light == 0 || c.light == 1 ? 0.02 : 1e-6);
    }
}

TEST(SpotsMap, GreatCirclePathsOnTheMap) {
    constexpr double w = 360, h = 180;  // a degree a pixel
    // Along a meridian: a straight line from end to end.
    auto lines = greatCircleOnMap({0.5, 1}, {9.5, 1}, w, h, 8);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 9u);
    for (const MapPoint& p : lines[0]) EXPECT_NEAR(p.x, 181, 1e-9);
    EXPECT_NEAR(lines[0].front().y, 89.5, 1e-9);
    EXPECT_NEAR(lines[0].back().y, 80.5, 1e-9);

    // Along the equator a quarter round, but just north of it the path bows towards the pole:
    // its middle, at 46 E, lies at the vertex's latitude, atan(tan(0.5) / cos(45)) = 0.70709.
    lines = greatCircleOnMap({0.5, 1}, {0.5, 91}, w, h, 2);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 3u);
    EXPECT_NEAR(lines[0][1].x, 180 + 46, 1e-6);
    EXPECT_NEAR(lines[0][1].y, 90 - 0.70709, 1e-4);

    // Across the date line: two lines that meet the map's edges at the crossing.
    lines = greatCircleOnMap({0.5, 179}, {0.5, -179}, w, h, 4);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[0].front().x, 359, 1e-9);
    EXPECT_NEAR(lines[0].back().x, 360, 1e-9);
    EXPECT_NEAR(lines[1].front().x, 0, 1e-9);
    EXPECT_NEAR(lines[1].back().x, 1, 1e-9);
    EXPECT_NEAR(lines[0].back().y, lines[1].front().y, 1e-9);
    EXPECT_LT(lines[0].back().y, 89.5);  // north of the ends' 0.5 N
    // And back the other way.
    lines = greatCircleOnMap({0.5, -179}, {0.5, 179}, w, h, 4);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[0].back().x, 0, 1e-9);
    EXPECT_NEAR(lines[1].front().x, 360, 1e-9);

    // A receiver in the beacon's own square: a line of one point, drawn as a dot.
    lines = greatCircleOnMap({0.5, 1}, {0.5, 1}, w, h);
    ASSERT_EQ(lines.size(), 1u);
    for (const MapPoint& p : lines[0]) EXPECT_NEAR(p.x, 181, 1e-9);

    // Antipodes: over the nearer pole, ending where it should.
    lines = greatCircleOnMap({10, 0}, {-10, 180}, w, h, 18);
    ASSERT_FALSE(lines.empty());
    double northmost = h;
    for (const auto& line : lines)
        for (const MapPoint& p : line) northmost = std::min(northmost, p.y);
    EXPECT_NEAR(northmost, 0, 1e-9);
    EXPECT_NEAR(lines.back().back().y, 100, 1e-9);
}

TEST(SpotsMap, SnrStepsCoverEverySnr) {
    const struct {
        int snr;
        int step;
    } cases[] = {{30, 0},  {0, 0},   {-10, 0}, {-11, 1}, {-20, 1},
                 {-21, 2}, {-25, 2}, {-26, 3}, {-40, 3}, {-128, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(&snrStep(c.snr), &kSnrSteps[c.step]) << c.snr << " dB";
    }
    // Each step is a colour of its own.
    for (size_t i = 1; i < std::size(kSnrSteps); ++i)
        EXPECT_FALSE(kSnrSteps[i].colour == kSnrSteps[i - 1].colour);
}

}  // namespace
