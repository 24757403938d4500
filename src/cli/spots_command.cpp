/*
 * Runs the spots query from typed options to printed answer. Options are checked first, then the
 * callsign comes from the command line or from a connected device, then one fetch is started and
 * waited for. Its snapshot is the only thing the two printers read: one turns it into JSON, the
 * other into a headline and one row per receiver. Problems leave as CliFailure, whose exit code
 * separates a refused option from a failed device or database.
 */
#include "cli/spots_command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/device_session.h"
#include "devicelink/outside_text.h"
#include "settings/typed_values.h"
#include "spots/spots_fetch.h"

namespace cli {

namespace {

using Json = nlohmann::ordered_json;

// Halves go away from zero, so 1234.5 km becomes 1235.
long rounded(double value) { return std::lround(value); }

// Whole degrees, 0 to 359: a bearing just under 360 rounds to north.
long wholeDegrees(double bearing) { return rounded(bearing) % 360; }

// Keys come out in the order written here, because ordered_json keeps insertion order. An unknown
// distance or azimuth becomes null, so each receiver has the same keys.
Json summaryJson(const SpotsFetch::Snapshot& answer) {
    // Made an array explicitly: with no receivers the output is [] and not null.
    Json receivers = Json::array();
    for (const SpotsReceiver& r : answer.summary.receivers) {
        receivers.push_back(
            {{"callsign", r.callsign},
             {"locator", r.locator},
             {"distanceKm", r.distanceKm ? Json(rounded(*r.distanceKm)) : Json()},
             {"azimuth", r.bearingDegrees ? Json(wholeDegrees(*r.bearingDegrees)) : Json()},
             {"spots", r.spots},
             {"bestSnr", r.bestSnr},
             {"lastHeard", utcTimeText(r.lastHeard)},
             {"bands", r.bands}});
    }
    Json decoded = Json::array();
    for (const DecodedPair& pair : answer.summary.decoded)
        decoded.push_back(
            {{"locator", pair.locator}, {"power", pair.power}, {"spots", pair.spots}});
    return {{"callsign", answer.callsign},
            {"hours", answer.hours},
            {"spots", answer.summary.spots},
            {"receivers", receivers},
            {"decoded", decoded}};
}

// The headline and the rows share one snapshot. Text that came from the database goes through
// printableText before it reaches the terminal.
void printPlain(const SpotsFetch::Snapshot& answer, std::ostream& out) {
    const SpotsSummary& summary = answer.summary;
    const std::string span =
        " in the last " + std::to_string(answer.hours) + (answer.hours == 1 ? " hour" : " hours");
    // No spots is still an answer: the reasons replace the headline and table, and the caller goes
    // on to return kExitOk.
    if (summary.spots == 0) {
        out << "No spots of " << answer.callsign << span << ". What commonly keeps a beacon off "
            << "the map:\n";
        for (const char* reason : kNoSpotsReasons) out << "- " << english(UserText(reason)) << '\n';
        return;
    }
    out << answer.callsign << ": " << summary.spots << (summary.spots == 1 ? " spot" : " spots")
        << " by " << summary.receivers.size()
        << (summary.receivers.size() == 1 ? " receiver" : " receivers") << span << "; decoded";
    // Pairs are joined by commas, such as "JO62 23 dBm (5), JO62 20 dBm (1)", with the spots of
    // each in brackets.
    for (size_t i = 0; i < summary.decoded.size(); ++i) {
        const DecodedPair& pair = summary.decoded[i];
        out << (i ? ", " : " ") << printableText(pair.locator) << ' ' << pair.power << " dBm ("
            << pair.spots << ')';
    }
    out << '\n';
    // Callsign, locator, distance, bearing, spots, best SNR, last heard, bands.
    for (const SpotsReceiver& r : summary.receivers) {
        const std::string distance =
            r.distanceKm ? std::to_string(rounded(*r.distanceKm)) + " km" : "? km";
        const std::string bearing =
            r.bearingDegrees ? std::to_string(wholeDegrees(*r.bearingDegrees)) + " deg" : "? deg";
        std::string bands;
        for (const std::string& band : r.bands) bands += (bands.empty() ? "" : ",") + band;
        // setw holds for the next item only and sets a minimum: a longer callsign is not cut but
        // pushes its row to the right. left and right persist, so each row sets both again.
        out << std::left << std::setw(12) << printableText(r.callsign) << ' ' << std::setw(6)
            << printableText(r.locator) << ' ' << std::right << std::setw(8) << distance << ' '
            << std::setw(7) << bearing << ' ' << std::setw(5) << r.spots
            << (r.spots == 1 ? " spot   best " : " spots  best ") << std::setw(3) << r.bestSnr
            << " dB  last " << utcTimeText(r.lastHeard) << "  " << (bands.empty() ? "-" : bands)
            << '\n';
    }
}

}  // namespace

int spots(const Common& common, const SpotsOptions& options, std::ostream& out, std::ostream& err) {
    SpotsFetch::Request request;
    // A given --server wins even when empty; the environment is looked at only without one. With
    // neither, the request keeps its default server.
    if (options.server) {
        request.server = *options.server;
    } else if (const char* fromEnvironment = std::getenv("VARNEL_SPOTS_SERVER");
               fromEnvironment && *fromEnvironment) {
        request.server = fromEnvironment;
    }
    try {
        refuseControlCharacters(options.server ? "--server" : "VARNEL_SPOTS_SERVER",
                                request.server);
        if (options.callsign) refuseControlCharacters("--callsign", *options.callsign);
        request.hours = static_cast<int>(
            wholeNumberWithin("--hours", options.hours, kSpotsFewestHours, kSpotsMostHours));
        request.client.totalTimeout =
            std::chrono::seconds(wholeNumberWithin("--timeout", options.timeout, 1, 600));
        // Connecting may not outlast the whole exchange: with --timeout 5, a longer connect limit
        // drops to 5 seconds and a shorter one stays.
        request.client.connectTimeout =
            std::min(request.client.connectTimeout, request.client.totalTimeout);
        // Before the device is asked for its callsign: a mistyped option touches nothing.
        checkSpotsServer(request.server);
    } catch (const ValueRefused& refusal) {
        throw CliFailure(kExitRefused, refusal.what());
    } catch (const UserError& refusal) {
        throw CliFailure(kExitRefused, refusal.what());
    }

    if (options.callsign) {
        request.callsign = *options.callsign;
    } else {
        // The session lives only in this block, so it has ended before the fetch starts.
        DeviceSession session(portToUse(common));
        connectAndLoad(session);
        // Only callsign and setting are taken over, which leaves the server, hours and timeouts
        // checked above as they are.
        const SpotsFetch::Request ofDevice =
            SpotsFetch::Request::forDevice(session.model->settings());
        request.callsign = ofDevice.callsign;
        request.setting = ofDevice.setting;
    }

    std::unique_ptr<SpotsFetch> fetch;
    try {
        fetch = std::make_unique<SpotsFetch>(request);
    } catch (const UserError& refusal) {
        // From the device a callsign the rules refuse is the device's, not a usage error.
        throw CliFailure(options.callsign ? kExitRefused : kExitFailed, refusal.what());
    }
    fetch->start();
    const SpotsFetch::Snapshot answer = fetch->wait();
    if (answer.state != SpotsFetch::State::Answered)
        throw CliFailure(kExitFailed, english(answer.error));

    // Goes to err, so that JSON on out stays parseable.
    if (answer.decodedNote) err << "warning: " << english(*answer.decodedNote) << '\n';
    if (common.json) {
        // With replace, bytes that are not valid UTF-8 become the replacement character; the
        // default handler would throw.
        out << summaryJson(answer).dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    } else {
        printPlain(answer, out);
    }
    return kExitOk;
}

}  // namespace cli
