#pragma once
// The receivers as the "Who hears me?" table shows them: a column's title, a cell's text and the
// order a click on a column's title puts them in.

#include <cstdint>
#include <string>
#include <vector>

#include "spots/spots_summary.h"

enum class ReceiverColumn {
    Callsign,
    Locator,
    Distance,
    Bearing,
    Spots,
    BestSnr,
    LastHeard,
    Bands
};

inline constexpr ReceiverColumn kReceiverColumns[] = {
    ReceiverColumn::Callsign,  ReceiverColumn::Locator, ReceiverColumn::Distance,
    ReceiverColumn::Bearing,   ReceiverColumn::Spots,   ReceiverColumn::BestSnr,
    ReceiverColumn::LastHeard, ReceiverColumn::Bands,
};

// "2026-12-18 07:45": the minute, in UTC, as the dialog shows times.
std::string utcMinuteText(int64_t secondsSinceEpoch);

// UI_TEXT
const char* receiverColumnTitle(ReceiverColumn column);

// "10007 km", "90°", "-20 dB", "2026-12-18 07:45" (UTC), "20m, 40m"; empty where the receiver
// has no value (no distance for a locator that is not one).
std::string receiverCell(const SpotsReceiver& receiver, ReceiverColumn column);

// Sorted by the column, stably, texts alphabetically and numbers by value; receivers without a
// distance or bearing stay last in either direction.
void sortReceivers(std::vector<SpotsReceiver>& receivers, ReceiverColumn column, bool ascending);
