#include <gtest/gtest.h>

#include "spots/geo.h"

namespace {

TEST(LocatorCentre, SquaresAndSubsquaresInEitherCase) {
    // Field 20 x 10 degrees from 180 W, 90 S; square 2 x 1 degrees; subsquare 5' x 2.5'.
    const struct {
        const char* locator;
        double latitude;
        double longitude;
    } cases[] = {
        {"JO01", 51.5, 1.0},      // -90 + 14*10 + 1 + 0.5; -180 + 9*20 + 0*2 + 1
        {"FN42", 42.5, -71.0},    // -90 + 13*10 + 2 + 0.5; -180 + 5*20 + 4*2 + 1
        {"AA00", -89.5, -179.0},  // the first square
        {"RR99", 89.5, 179.0},    // the last square
        {"JO62qm", 52.0 + 12 * 2.5 / 60 + 1.25 / 60, 12.0 + 16 * 5.0 / 60 + 2.5 / 60},
        {"jo62QM", 52.0 + 12 * 2.5 / 60 + 1.25 / 60, 12.0 + 16 * 5.0 / 60 + 2.5 / 60},
        {"AA00aa", -90 + 1.25 / 60, -180 + 2.5 / 60},
        {"RR99xx", 90 - 1.25 / 60, 180 - 2.5 / 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locator);
        const auto centre = locatorCentre(c.locator);
        ASSERT_TRUE(centre);
        EXPECT_NEAR(centre->latitude, c.latitude, 1e-9);
        EXPECT_NEAR(centre->longitude, c.longitude, 1e-9);
    }
}

TEST(LocatorCentre, NothingForWhatIsNoLocator) {
    for (const char* text :
         {"", "JO0", "JO01a", "JO01abc", "JS01", "SA01", "JOA1", "JO01ay", "JO01 a", "JO01aa00"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(locatorCentre(text));
    }
}

TEST(GreatCircle, KnownLocatorPairs) {
    // Each worked out without the program's formula:
    // - JJ00 (0.5 N, 1 E) to JJ09 (9.5 N, 1 E): along a meridian, 9 degrees = 9 * pi/180 * 6371
    //   = 1000.754 km, due north; back, due south.
    // - JJ00 (0.5 N, 1 E) to NJ50 (0.5 N, 91 E): 90 degrees of longitude apart on one parallel, so
    //   cos(c) = sin^2(0.5) (the cosine rule), c = 89.99564 degrees = 10007.058 km; by Napier's
    //   rules cot(bearing) = sin(0.5) * tan(45), so the bearing is 90 - 0.49998 = 89.50002.
    // - RJ90 (0.5 N, 179 E) to AJ00 (0.5 N, 179 W): across the date line, 2 degrees of longitude;
    //   sin(c/2) = cos(0.5) * sin(1), 222.381 km; cot(bearing) = tan(1) * sin(0.5): 89.99127
    //   degrees, east and not west.
    // - JJ00aa to JJ00ab: one subsquare north, 2.5' = 4.633 km.
    // - JO01 (51.5 N, 1 E) to FN42 (42.5 N, 71 W): as vectors from the earth's centre, the angle
    //   from atan2(|a x b|, a . b) gives 5325.17 km; b projected on the north and east unit
    //   vectors at a gives the bearing, 289.060 degrees; the same from FN42 back, 52.945 degrees.
    const struct {
        const char* from;
        const char* to;
        double km;
        double bearing;
    } cases[] = {
        {"JJ00", "JJ09", 1000.754, 0.0},       {"JJ09", "JJ00", 1000.754, 180.0},
        {"JJ00", "NJ50", 10007.058, 89.50002}, {"RJ90", "AJ00", 222.381, 89.99127},
        {"JJ00aa", "JJ00ab", 4.633, 0.0},      {"JO01", "FN42", 5325.17, 289.060},
        {"FN42", "JO01", 5325.17, 52.945},     {"JO01", "jo01", 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        const GreatCircle path = greatCircle(*locatorCentre(c.from), *locatorCentre(c.to));
        EXPECT_NEAR(path.distanceKm, c.km, 0.01);
        EXPECT_NEAR(path.bearingDegrees, c.bearing, 0.001);
    }
}

}  // namespace
