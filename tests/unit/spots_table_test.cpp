/*
 * Checks how one receiver's figures become table cells and how a list of receivers is ordered by a
 * chosen column and direction. Both tests build their rows with one helper that fills in the
 * fields a test does not care about. The sorting test then reduces each result to its callsigns,
 * so an expected order reads as a short list.
 */
#include "spots/spots_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Without a distance the bearing stays unset too. With one, the bearing is a made-up hundredth of
// it, 9000 km giving 90 degrees, so sorting by bearing gives the same order as sorting by
// distance.
SpotsReceiver receiver(std::string callsign, std::optional<double> km, int snr, int spots = 1) {
    SpotsReceiver r;
    r.callsign = std::move(callsign);
    r.locator = "JJ09";
    r.distanceKm = km;
    if (km) r.bearingDegrees = *km / 100;
    r.bestSnr = snr;
    r.spots = spots;
    r.lastHeard = 1766042700;  // 2025-12-18 07:25 UTC
    return r;
}

std::vector<std::string> callsigns(const std::vector<SpotsReceiver>& receivers) {
    std::vector<std::string> names;
    for (const auto& r : receivers) names.push_back(r.callsign);
    return names;
}

TEST(SpotsTable, Cells) {
    SpotsReceiver r = receiver("N1FAR", 10007.058, -20, 2);
    r.bearingDegrees = 359.6;
    r.bands = {"20m", "40m"};
    const struct {
        ReceiverColumn column;
        const char* text;
    } cases[] = {
        {ReceiverColumn::Callsign, "N1FAR"},
        {ReceiverColumn::Locator, "JJ09"},
        {ReceiverColumn::Distance, "10007 km"},
        {ReceiverColumn::Bearing, "0\u00b0"},  // rounds to north, not 360
        {ReceiverColumn::Spots, "2"},
        {ReceiverColumn::BestSnr, "-20 dB"},
        {ReceiverColumn::LastHeard, "2025-12-18 07:25"},
        {ReceiverColumn::Bands, "20m, 40m"},
    };
    for (const auto& c : cases) EXPECT_EQ(receiverCell(r, c.column), c.text);
    // A receiver whose locator is none has no distance and no bearing, not 0 km.
    const SpotsReceiver nowhere = receiver("X1", std::nullopt, 0);
    EXPECT_EQ(receiverCell(nowhere, ReceiverColumn::Distance), "");
    EXPECT_EQ(receiverCell(nowhere, ReceiverColumn::Bearing), "");
    for (ReceiverColumn column : kReceiverColumns) EXPECT_STRNE(receiverColumnTitle(column), "");
}

TEST(SpotsTable, SortingByColumnKeepsReceiversWithoutADistanceLast) {
    // B2 stands before A1 and both have 3 spots, so by spots B2 must come first in either
    // direction; sorting upwards and reversing the result would put A1 first. X1 is held last for
    // distance and bearing only: by callsign or SNR it takes its ordinary place.
    const std::vector<SpotsReceiver> heard = {
        receiver("B2", 500, -5, 3), receiver("X1", std::nullopt, -1, 1),
        receiver("A1", 9000, -25, 3), receiver("C3", 120, -15, 2)};
    const struct {
        ReceiverColumn column;
        bool ascending;
        std::vector<std::string> order;
    } cases[] = {
        {ReceiverColumn::Distance, true, {"C3", "B2", "A1", "X1"}},
        {ReceiverColumn::Distance, false, {"A1", "B2", "C3", "X1"}},
        {ReceiverColumn::Bearing, false, {"A1", "B2", "C3", "X1"}},
        {ReceiverColumn::Callsign, true, {"A1", "B2", "C3", "X1"}},
        {ReceiverColumn::Callsign, false, {"X1", "C3", "B2", "A1"}},
        {ReceiverColumn::BestSnr, false, {"X1", "B2", "C3", "A1"}},
        // Equal counts keep the order they had (stable).
        {ReceiverColumn::Spots, false, {"B2", "A1", "C3", "X1"}},
        {ReceiverColumn::Spots, true, {"X1", "C3", "B2", "A1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(receiverColumnTitle(c.column) + std::string(c.ascending ? " up" : " down"));
        // Sorting works in place and ties depend on the starting order, so each case needs a fresh
        // copy.
        std::vector<SpotsReceiver> sorted = heard;
        sortReceivers(sorted, c.column, c.ascending);
        EXPECT_EQ(callsigns(sorted), c.order);
    }
}

}  // namespace
