/*
 * Turns receiver records into what a table shows: column titles, cell texts and row order. Cells
 * and sorting take separate paths: receiverCell formats a field with its unit, while sortReceivers
 * compares the raw fields, so distances order as numbers and not as texts. The band list is the
 * exception, being joined into one text for both. Nothing here keeps state between calls.
 */
#include "spots/spots_table.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>

#include "devicelink/ui_text.h"

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    // The separator goes in only once text has content, so {"20m", "40m"} gives "20m, 40m" and an
    // empty list gives an empty text.
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// lround takes halves away from zero: 10006.5 becomes "10007".
std::string rounded(double value) { return std::to_string(std::lround(value)); }

}  // namespace

std::string utcMinuteText(int64_t secondsSinceEpoch) {
    // "YYYY-MM-DDTHH:MM:SSZ" to "YYYY-MM-DD HH:MM"
    std::string text = utcTimeText(secondsSinceEpoch).substr(0, 16);
    // Index 10 holds the "T" between date and time. The size check keeps the write inside a text
    // that came back shorter. Seconds were cut off, not rounded, so 07:45:59 still reads 07:45.
    if (text.size() > 10) text[10] = ' ';
    return text;
}

const char* receiverColumnTitle(ReceiverColumn column) {
    switch (column) {
        case ReceiverColumn::Callsign:
            return UI_TEXT("Callsign");
        case ReceiverColumn::Locator:
            return UI_TEXT("Locator");
        case ReceiverColumn::Distance:
            return UI_TEXT("Distance");
        case ReceiverColumn::Bearing:
            return UI_TEXT("Bearing");
        case ReceiverColumn::Spots:
            return UI_TEXT("Spots");
        case ReceiverColumn::BestSnr:
            return UI_TEXT("Best SNR");
        case ReceiverColumn::LastHeard:
            return UI_TEXT("Last heard (UTC)");
        case ReceiverColumn::Bands:
            return UI_TEXT("Bands");
    }
    // Reached only by a value outside the enumeration, as each enumerator returns above.
    return "";
}

std::string receiverCell(const SpotsReceiver& receiver, ReceiverColumn column) {
    switch (column) {
        case ReceiverColumn::Callsign:
            return receiver.callsign;
        case ReceiverColumn::Locator:
            return receiver.locator;
        case ReceiverColumn::Distance:
            // The test is for presence, not for zero: a distance of 0 still reads "0 km", and only
            // a missing one leaves the cell empty.
            return receiver.distanceKm ? rounded(*receiver.distanceKm) + " km" : "";
        case ReceiverColumn::Bearing:
            // 359.6 is due north as the compass rounds it.
            return receiver.bearingDegrees
                       ? std::to_string(std::lround(*receiver.bearingDegrees) % 360) + "\u00b0"
                       : "";
        case ReceiverColumn::Spots:
            return std::to_string(receiver.spots);
        case ReceiverColumn::BestSnr:
            return std::to_string(receiver.bestSnr) + " dB";
        case ReceiverColumn::LastHeard:
            return utcMinuteText(receiver.lastHeard);
        case ReceiverColumn::Bands:
            return joined(receiver.bands);
    }
    return "";
}

void sortReceivers(std::vector<SpotsReceiver>& receivers, ReceiverColumn column, bool ascending) {
    // A key that is missing sorts after every present one, whichever the direction.
    const auto byOptional = [ascending](const std::optional<double>& a,
                                        const std::optional<double>& b) {
        // With both missing this is false either way round, so the two count as equal. With one
        // missing, the present one goes first, and ascending is not consulted.
        if (!a || !b) return a.has_value() && !b.has_value();
        return ascending ? *a < *b : *b < *a;
    };
    // Descending swaps the operands instead of negating the result. Negation would call equal keys
    // "less" in both directions, which breaks the strict weak ordering std::stable_sort requires.
    const auto ordered = [ascending](const auto& a, const auto& b) {
        return ascending ? a < b : b < a;
    };
    // Rows with equal keys keep the order they had, so sorting by one column and then by another
    // leaves ties in the earlier column's order.
    std::stable_sort(receivers.begin(), receivers.end(),
                     [&](const SpotsReceiver& a, const SpotsReceiver& b) {
                         switch (column) {
                             case ReceiverColumn::Callsign:
                                 return ordered(a.callsign, b.callsign);
                             case ReceiverColumn::Locator:
                                 return ordered(a.locator, b.locator);
                             case ReceiverColumn::Distance:
                                 return byOptional(a.distanceKm, b.distanceKm);
                             case ReceiverColumn::Bearing:
                                 return byOptional(a.bearingDegrees, b.bearingDegrees);
                             case ReceiverColumn::Spots:
                                 return ordered(a.spots, b.spots);
                             case ReceiverColumn::BestSnr:
                                 return ordered(a.bestSnr, b.bestSnr);
                             case ReceiverColumn::LastHeard:
                                 return ordered(a.lastHeard, b.lastHeard);
                             case ReceiverColumn::Bands:
                                 // Bands compare as text, character by character, so "160m" comes
                                 // before "20m". Both texts are built again for each comparison.
                                 return ordered(joined(a.bands), joined(b.bands));
                         }
                         // For a value outside the enumeration all rows count as equal, and the
                         // order stays as it was.
                         return false;
                     });
}
