/*
 * Condenses a list of spots into per-receiver and per-locator figures. summariseSpots gathers
 * counts in ordered maps in one pass, settles the beacon's locator, and only then works out
 * distances, which depend on it. Sorting comes last and is stable, so the maps' key order decides
 * ties. decodedAgainstSetting relies on that order, taking the first decoded pair as the most
 * frequent.
 */
#include "spots/spots_summary.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>
#include <tuple>

#include "settings/band_table.h"
#include "spots/geo.h"

namespace {

constexpr char kDecodedDiffersFormat[] =
    UI_TEXT("Receivers decode {1} {2} dBm, the device is set to {3} {4} dBm.");

std::string upper(std::string text) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

SpotsSummary summariseSpots(const std::vector<Spot>& spots,
                            const std::optional<std::string>& beaconLocator) {
    SpotsSummary summary;
    std::map<std::pair<std::string, int>, int> pairs;
    std::map<std::string, SpotsReceiver> receivers;
    std::map<std::string, std::set<const Band*>> receiverBands;
    const BandTable& table = BandTable::instance();
    for (const Spot& spot : spots) {
        if (spot.code != 0) continue;
        ++summary.spots;
        ++pairs[{spot.decodedLocator, spot.power}];
        auto [it, first] = receivers.try_emplace(spot.receiver);
        SpotsReceiver& receiver = it->second;
        if (first) {
            receiver.callsign = spot.receiver;
            // The first spot sets the starting value: with the default 0, a receiver that heard
            // -20 and -15 would show 0 as its best.
            receiver.bestSnr = spot.snr;
        }
        ++receiver.spots;
        receiver.bestSnr = std::max(receiver.bestSnr, spot.snr);
        // Rows may come in any order; among equal times the later row supplies the locator.
        if (first || spot.time >= receiver.lastHeard) {
            receiver.lastHeard = spot.time;
            receiver.locator = spot.receiverLocator;
        }
        if (const Band* band = table.bandContaining(spot.frequencyHz))
            receiverBands[spot.receiver].insert(band);
    }

    for (const auto& [pair, count] : pairs)
        summary.decoded.push_back(DecodedPair{pair.first, pair.second, count});
    std::stable_sort(summary.decoded.begin(), summary.decoded.end(),
                     [](const DecodedPair& a, const DecodedPair& b) { return a.spots > b.spots; });

    if (beaconLocator) {
        summary.beaconLocator = *beaconLocator;
    } else {
        // Counts are added up over all powers. With FN42 decoded 3 times at 23 dBm and 3 times at
        // 30, and EM10 4 times at 37, FN42 wins by 6 to 4 although EM10 heads the decoded list.
        std::map<std::string, int> locators;
        for (const auto& pair : summary.decoded) locators[pair.locator] += pair.spots;
        int most = 0;
        // The strict comparison leaves a tie with the locator that sorts first. Without spots the
        // locator stays empty.
        for (const auto& [locator, count] : locators)
            if (count > most) std::tie(summary.beaconLocator, most) = std::tie(locator, count);
    }
    const auto beacon = locatorCentre(summary.beaconLocator);

    for (auto& [callsign, receiver] : receivers) {
        const auto where = locatorCentre(receiver.locator);
        if (beacon && where) {
            const GreatCircle path = greatCircle(*beacon, *where);
            receiver.distanceKm = path.distanceKm;
            receiver.bearingDegrees = path.bearingDegrees;
        }
        // Walking the table gives the names in the table's order; the set holds pointers, whose
        // order means nothing. The lookup works because both sides use the addresses of the
        // table's own entries.
        for (const Band& band : table.bands())
            if (receiverBands[callsign].count(&band)) receiver.bands.push_back(bandName(band));
        summary.receivers.push_back(std::move(receiver));
    }
    std::stable_sort(summary.receivers.begin(), summary.receivers.end(),
                     [](const SpotsReceiver& a, const SpotsReceiver& b) {
                         // A real distance is at least 0, so -1 puts receivers without one at the
                         // end.
                         return a.distanceKm.value_or(-1) > b.distanceKm.value_or(-1);
                     });
    return summary;
}

std::optional<UserText> decodedAgainstSetting(const SpotsSummary& summary,
                                              const BeaconSetting& setting) {
    if (summary.decoded.empty()) return std::nullopt;
    const DecodedPair& heard = summary.decoded.front();
    const std::string decoded = upper(heard.locator);
    const std::string set = upper(setting.locator);
    // A square's locator and a subsquare's in it agree: the device sends 4 characters, or 6 in
    // extended messages (the middle subsquare for a 4-character setting).
    const size_t common = std::min(decoded.size(), set.size());
    // At least four characters must match, so an empty or cut-off locator does not agree with
    // everything. FN42 and FN42LL agree, FN42 and FN43 do not.
    const bool sameLocator = common >= 4 && decoded.compare(0, common, set, 0, common) == 0;
    if (sameLocator && heard.power == setting.reportedPower) return std::nullopt;
    return UserText(kDecodedDiffersFormat,
                    {heard.locator, std::to_string(heard.power), setting.locator,
                     std::to_string(setting.reportedPower)});
}

std::string utcTimeText(int64_t secondsSinceEpoch) {
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    // gmtime_r fills this local struct, where gmtime would share a static one between threads.
    std::tm parts{};
    gmtime_r(&time, &parts);
    // A four-digit year takes 20 characters and the terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}
