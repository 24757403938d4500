/*
 * Builds the SQL for one callsign and time span, and turns the JSON answer into Spot records.
 * spotsQuery passes its callsign through spotsCallsign and sqlQuoted before joining the text.
 * parseSpotsAnswer reads each row through integerField and textField, which check presence, type
 * and range. Whatever is wrong with an answer ends in refuseAnswer, whose exception discards the
 * rows read so far.
 */
#include "spots/spots_query.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "devicelink/outside_text.h"
#include "settings/callsign_rules.h"

namespace {

constexpr char kCallsignRefusedFormat[] = UI_TEXT(
    "\"{1}\" is not a callsign a beacon sends: a standard callsign such as K1ABC, or one with a "
    "prefix or suffix such as PJ4/K1ABC or K1ABC/7.");
constexpr char kHoursRefusedFormat[] =
    UI_TEXT("The time span must be from {1} to {2} hours, not {3}.");
constexpr char kAnswerRefusedFormat[] =
    UI_TEXT("The spots database gave an answer that cannot be read: {1}");

// Callers rely on this not returning: they use the iterator or value they have just tested without
// an else branch.
[[noreturn]] void refuseAnswer(const std::string& what) {
    throw UserError(UserText(kAnswerRefusedFormat, {what}));
}

// Short enough to quote in a message whatever the server sent.
std::string shown(const nlohmann::json& value) {
    // The replace handler substitutes invalid UTF-8, where dump would otherwise throw an exception
    // of its own in the middle of building the message.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > 60) text = text.substr(0, 60) + "...";
    return printableText(text);
}

// A number the server may send as a JSON number or, for 64-bit types, as a quoted decimal.
int64_t integerField(const nlohmann::json& row, size_t index, const char* name, int64_t lowest,
                     int64_t highest) {
    // index counts from 0, the message from 1.
    const std::string where = "row " + std::to_string(index + 1) + ", field \"" + name + "\"";
    const auto found = row.find(name);
    if (found == row.end()) refuseAnswer(where + " is missing");
    int64_t value = 0;
    bool ok = false;
    if (found->is_number_integer()) {
        // The JSON library keeps non-negative integers as unsigned 64-bit. One above the int64_t
        // maximum would turn negative in the cast, so ok records the check on the unsigned value.
        // A number with a fraction or exponent is no integer type here and leaves ok false.
        if (found->is_number_unsigned()) {
            const auto u = found->get<uint64_t>();
            ok = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
            value = static_cast<int64_t>(u);
        } else {
            value = found->get<int64_t>();
            ok = true;
        }
    } else if (found->is_string()) {
        const auto& text = found->get_ref<const std::string&>();
        size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
        // Eighteen digits stay below the int64_t limit of about 9.22e18, so stoll cannot overflow.
        // An empty text, a lone minus, a plus sign or a blank is refused.
        ok = text.size() > start && text.size() - start <= 18 &&
             text.find_first_not_of("0123456789", start) == std::string::npos;
        if (ok) value = std::stoll(text);
    }
    // The caller's limits are enforced here, which is what makes its narrowing casts lossless.
    if (!ok || value < lowest || value > highest)
        refuseAnswer(where + " is " + shown(*found) + ", not a whole number from " +
                     std::to_string(lowest) + " to " + std::to_string(highest));
    return value;
}

// An empty text passes; only a missing field or another type is refused.
std::string textField(const nlohmann::json& row, size_t index, const char* name) {
    const std::string where = "row " + std::to_string(index + 1) + ", field \"" + name + "\"";
    const auto found = row.find(name);
    if (found == row.end()) refuseAnswer(where + " is missing");
    if (!found->is_string()) refuseAnswer(where + " is " + shown(*found) + ", not a text");
    return found->get<std::string>();
}

}  // namespace

std::string spotsCallsign(const std::string& typed) {
    // Both rule checks and the query see the normalised form, while the refusal quotes what was
    // typed.
    const std::string callsign = normaliseCallsign(typed);
    if (!isStandardCallsign(callsign) && !isCompoundCallsign(callsign))
        throw UserError(UserText(kCallsignRefusedFormat, {printableText(typed)}));
    return callsign;
}

std::string sqlQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // A backslash needs escaping as much as a quote: at the end of the text it would otherwise
        // swallow the closing quote. The text a'b becomes 'a\'b'.
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// The selected names, the alias time included, are the keys parseSpotsAnswer looks up, so the two
// must change together. The callsign is checked here again, so the function does not depend on its
// caller having done it.
std::string spotsQuery(const std::string& callsign, int hours) {
    if (hours < kSpotsFewestHours || hours > kSpotsMostHours)
        throw UserError(UserText(kHoursRefusedFormat,
                                 {std::to_string(kSpotsFewestHours),
                                  std::to_string(kSpotsMostHours), std::to_string(hours)}));
    // The time as a number, so that no time zone of the server's comes into it.
    return "SELECT toUnixTimestamp(time) AS time, rx_sign, rx_loc, tx_loc, frequency, power, snr, "
           "code FROM wspr.rx WHERE tx_sign = " +
           sqlQuoted(spotsCallsign(callsign)) + " AND time > now() - INTERVAL " +
           std::to_string(hours) + " HOUR ORDER BY time FORMAT JSON";
}

std::vector<Spot> parseSpotsAnswer(const std::string& body) {
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error& error) {
        refuseAnswer("not JSON (" + printableText(error.what()) + ")");
    }
    if (!answer.is_object()) refuseAnswer("not a JSON object");
    const auto data = answer.find("data");
    // ClickHouse's JSON format puts the rows under "data"; other members are ignored. An empty
    // list is a valid answer and gives an empty vector.
    if (data == answer.end() || !data->is_array()) refuseAnswer("no \"data\" list");
    std::vector<Spot> spots;
    spots.reserve(data->size());
    for (size_t i = 0; i < data->size(); ++i) {
        const auto& row = (*data)[i];
        if (!row.is_object()) refuseAnswer("row " + std::to_string(i + 1) + " is not an object");
        Spot spot;
        spot.time = integerField(row, i, "time", 0, std::numeric_limits<uint32_t>::max());
        spot.receiver = textField(row, i, "rx_sign");
        spot.receiverLocator = textField(row, i, "rx_loc");
        spot.decodedLocator = textField(row, i, "tx_loc");
        // The upper limit is the largest uint32_t, so the cast keeps the value; power, snr and
        // code are likewise limited before they become int.
        spot.frequencyHz = static_cast<uint32_t>(
            integerField(row, i, "frequency", 0, std::numeric_limits<uint32_t>::max()));
        spot.power = static_cast<int>(integerField(row, i, "power", -128, 127));
        spot.snr = static_cast<int>(integerField(row, i, "snr", -128, 127));
        spot.code = static_cast<int>(integerField(row, i, "code", -128, 127));
        spots.push_back(std::move(spot));
    }
    return spots;
}
