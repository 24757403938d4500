#include "spots/spots_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t k20m = 14097050;
constexpr uint32_t k40m = 7040150;
constexpr uint32_t kNoBand = 14096850;  // 150 Hz below the 20m window

Spot spot(int64_t time, const char* receiver, const char* locator, uint32_t frequency, int snr,
          const char* decoded = "JJ00", int power = 23, int code = 0) {
    return Spot{time, receiver, locator, decoded, frequency, power, snr, code};
}

// Receivers east of JJ00 (0.5 N, 1 E) on its parallel and up its meridian, at distances
// worked out in spots_geo_test.cpp: NJ50 10007 km, JJ09 1001 km.
const std::vector<Spot> kSpots = {
    spot(1000, "N1FAR", "NJ50", k20m, -20),
    spot(1300, "N1FAR", "NJ50", k40m, -7),
    spot(1200, "N1FAR", "NJ50", kNoBand, 5),  // best SNR counts, but the frequency names no band
    spot(1100, "B2NEAR", "JJ09", k20m, -25),
    spot(1500, "B2NEAR", "JJ09xx", k20m, -24),  // moved: its latest locator counts
    spot(1400, "A3NEAR", "JJ09", k40m, -30, "JJ00", 30),
    spot(1600, "Z9NOLOC", "", k20m, -10),                    // no locator: no distance, listed last
    spot(1700, "X1DOUBT", "RR99", k20m, 10, "JJ00", 23, 1),  // doubtful: left out entirely
    spot(1800, "N1FAR", "NJ50", k20m, 20, "JJ00", 23, -1),   // doubtful too
    spot(1900, "C4OTHER", "JJ09", k20m, -15, "JJ01", 23),
};

TEST(SummariseSpots, ReceiversFarthestFirstWithTheirSpots) {
    const SpotsSummary summary = summariseSpots(kSpots);
    EXPECT_EQ(summary.spots, 8);
    EXPECT_EQ(summary.beaconLocator, "JJ00");

    std::vector<std::string> order;
    for (const auto& r : summary.receivers) order.push_back(r.callsign);
    // B2NEAR's latest locator is JJ09's north-east corner subsquare, farther than its centre.
    EXPECT_EQ(order, (std::vector<std::string>{"N1FAR", "B2NEAR", "A3NEAR", "C4OTHER", "Z9NOLOC"}));

    const SpotsReceiver& far = summary.receivers[0];
    EXPECT_EQ(far.locator, "NJ50");
    EXPECT_EQ(far.spots, 3);
    EXPECT_EQ(far.bestSnr, 5);
    EXPECT_EQ(far.lastHeard, 1300);
    EXPECT_EQ(far.bands, (std::vector<std::string>{"20m", "40m"}));
    ASSERT_TRUE(far.distanceKm && far.bearingDegrees);
    EXPECT_NEAR(*far.distanceKm, 10007.058, 0.01);
    EXPECT_NEAR(*far.bearingDegrees, 89.50002, 0.001);

    const SpotsReceiver& moved = summary.receivers[1];
    EXPECT_EQ(moved.locator, "JJ09xx");
    EXPECT_EQ(moved.spots, 2);
    EXPECT_EQ(moved.bestSnr, -24);
    EXPECT_EQ(moved.lastHeard, 1500);
    EXPECT_EQ(moved.bands, std::vector<std::string>{"20m"});

    // The same square: equal distances, in callsign order.
    ASSERT_TRUE(summary.receivers[2].distanceKm && summary.receivers[3].distanceKm);
    EXPECT_DOUBLE_EQ(*summary.receivers[2].distanceKm, *summary.receivers[3].distanceKm);
    EXPECT_NEAR(*summary.receivers[2].distanceKm, 1000.754, 0.01);
    EXPECT_NEAR(*summary.receivers[2].bearingDegrees, 0.0, 1e-9);

    EXPECT_FALSE(summary.receivers[4].distanceKm);
    EXPECT_FALSE(summary.receivers[4].bearingDegrees);
    EXPECT_EQ(summary.receivers[4].spots, 1);
}

TEST(SummariseSpots, DecodedPairsMostFirst) {
    const SpotsSummary summary = summariseSpots(kSpots);
    ASSERT_EQ(summary.decoded.size(), 3u);
    EXPECT_EQ(summary.decoded[0].locator, "JJ00");
    EXPECT_EQ(summary.decoded[0].power, 23);
    EXPECT_EQ(summary.decoded[0].spots, 6);
    EXPECT_EQ(summary.decoded[1].locator, "JJ00");  // ties: by locator, then power
    EXPECT_EQ(summary.decoded[1].power, 30);
    EXPECT_EQ(summary.decoded[1].spots, 1);
    EXPECT_EQ(summary.decoded[2].locator, "JJ01");
    EXPECT_EQ(summary.decoded[2].spots, 1);
}

TEST(SummariseSpots, DistancesFromTheLocatorGiven) {
    // From JJ09, the receivers in that square are at its centre: 0 km.
    const SpotsSummary summary = summariseSpots(kSpots, std::string("JJ09"));
    EXPECT_EQ(summary.beaconLocator, "JJ09");
    int inTheSquare = 0;
    for (const auto& r : summary.receivers) {
        if (r.locator != "JJ09") continue;
        ++inTheSquare;
        EXPECT_NEAR(r.distanceKm.value_or(-1), 0.0, 1e-9) << r.callsign;
    }
    EXPECT_EQ(inTheSquare, 2);
}

TEST(SummariseSpots, NothingHeard) {
    const SpotsSummary summary =
        summariseSpots({spot(1, "X1DOUBT", "JJ09", k20m, 0, "JJ00", 23, 2)});
    EXPECT_EQ(summary.spots, 0);
    EXPECT_TRUE(summary.receivers.empty());
    EXPECT_TRUE(summary.decoded.empty());
    EXPECT_EQ(summary.beaconLocator, "");
    EXPECT_FALSE(decodedAgainstSetting(summary, BeaconSetting{"JJ00", 23}));
}

TEST(DecodedAgainstSetting, SaysWhatDiffers) {
    const SpotsSummary summary = summariseSpots(kSpots);  // mostly JJ00 23 dBm
    const struct {
        const char* locator;
        int power;
        const char* expected;  // empty: they agree
    } cases[] = {
        {"JJ00", 23, ""},
        {"jj00", 23, ""},
        {"JJ00ab", 23, ""},  // 4 characters sent of a 6-character setting
        {"JJ01", 23, "Receivers decode JJ00 23 dBm, the device is set to JJ01 23 dBm."},
        {"JJ00", 30, "Receivers decode JJ00 23 dBm, the device is set to JJ00 30 dBm."},
        {"JJ", 23, "Receivers decode JJ00 23 dBm, the device is set to JJ 23 dBm."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locator);
        const auto note = decodedAgainstSetting(summary, BeaconSetting{c.locator, c.power});
        if (*c.expected)
            EXPECT_EQ(note ? english(*note) : "(none)", c.expected);
        else
            EXPECT_FALSE(note) << english(*note);
    }
    // The middle subsquare a 4-character setting goes out as in extended messages.
    const auto extended = summariseSpots({spot(1, "A1B", "JJ09", k20m, 0, "JJ00MM")});
    EXPECT_FALSE(decodedAgainstSetting(extended, BeaconSetting{"JJ00", 23}));
}

TEST(UtcTimeText, IsoWithZ) {
    EXPECT_EQ(utcTimeText(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utcTimeText(1797562079), "2026-12-18T02:47:59Z");
}

}  // namespace
