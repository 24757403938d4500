#pragma once
// What the spots of a beacon say: who heard it, how far away and how well, and what they
// decoded, set against what the device is set to send. Doubtful spots (code other than 0) are
// left out of everything.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devicelink/ui_text.h"
#include "spots/spots_query.h"

struct SpotsReceiver {
    std::string callsign;
    std::string locator;  // of its latest spot
    // From the beacon's locator to the receiver's, both squares' centres; none when either
    // locator is not a 4- or 6-character locator.
    std::optional<double> distanceKm;
    std::optional<double> bearingDegrees;
    int spots = 0;
    int bestSnr = 0;
    int64_t lastHeard = 0;  // seconds since 1970-01-01 UTC
    // Names of the program's bands ("20m") the spots' frequencies lie in, highest band first; a
    // frequency in none of them adds nothing.
    std::vector<std::string> bands;
};

struct DecodedPair {
    std::string locator;
    int power = 0;
    int spots = 0;
};

struct SpotsSummary {
    int spots = 0;  // normal spots only
    // The locator distances are measured from: the one given, else the one decoded most often.
    std::string beaconLocator;
    // Farthest first, then by callsign; those without a distance last.
    std::vector<SpotsReceiver> receivers;
    // Most spots first, then by locator and power.
    std::vector<DecodedPair> decoded;
};

// `beaconLocator`: where the beacon is when the caller knows it; otherwise the locator decoded
// most often stands for it.
SpotsSummary summariseSpots(const std::vector<Spot>& spots,
                            const std::optional<std::string>& beaconLocator = std::nullopt);

// The device's settings that receivers should decode.
struct BeaconSetting {
    std::string locator;
    int reportedPower = 0;
};

// When what receivers decode most often is not what the device is set to send (a setting not
// yet transmitted, or another station on the callsign): the sentence that says so. Nothing when
// they agree or there is nothing decoded. Locators agree when the shorter one starts the longer.
std::optional<UserText> decodedAgainstSetting(const SpotsSummary& summary,
                                              const BeaconSetting& setting);

// What commonly keeps a new beacon off the map, for an answer without spots.
inline constexpr const char* kNoSpotsReasons[] = {
    UI_TEXT("The beacon has not transmitted in this time (it sends at even minutes, as often as "
            "its repeat rate lets it), or its transmissions start seconds off the minute, which "
            "receivers cannot decode."),
    UI_TEXT("Receivers know it by another callsign: the callsign set on the device is the one to "
            "look for, and a compound callsign (PJ4/K1ABC) goes out only with extended WSPR."),
    UI_TEXT("The frequency is outside the band's 200 Hz WSPR window, or the band is closed at "
            "this hour."),
    UI_TEXT("The antenna is not connected or not matched to the band, or the power is too low "
            "to be heard."),
    UI_TEXT("Spots reach the database some minutes after each transmission: ask again later."),
};

// "2026-12-18T03:00:00Z"
std::string utcTimeText(int64_t secondsSinceEpoch);
