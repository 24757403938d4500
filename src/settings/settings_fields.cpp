/*
 * Maps the settings panel's texts and choices to the values of the device's record and back. The
 * functions keep no state of their own; several work as opposite pairs, so that what one prints or
 * selects the other can read or store. A text is taken as a whole or refused: run time and repeat
 * rate throw std::invalid_argument, while the frequency parser returns false.
 */
#include "settings/settings_fields.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "settings/callsign_rules.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits with at most one "." or "," among or around them, and at least one digit; then
// optionally an exponent ("e" or "E", a sign, digits), which is how a very short time (under
// about nine seconds) is written in days.
bool isPlainDecimal(const std::string& text) {
    bool digit = false;
    bool separator = false;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            digit = true;
        } else if ((c == '.' || c == ',') && !separator) {
            separator = true;
        } else {
            break;
        }
    }
    // Refuses texts without a digit before the exponent, such as "", "." or "e5".
    if (!digit) return false;
    if (i == text.size()) return true;
    // The loop also stops at a second separator, so "1.2.3" ends here and is refused.
    if (text[i] != 'e' && text[i] != 'E') return false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i])) return false;
    }
    return true;
}

constexpr double kSecondsPerDay = 24.0 * 3600.0;

}  // namespace

int32_t maxRunTimeFromText(const std::string& days) {
    const std::invalid_argument invalid(UI_TEXT("Invalid value for max run time"));
    if (!isPlainDecimal(days)) throw invalid;
    std::string text = days;
    for (char& c : text) {
        if (c == ',') c = '.';
    }
    // The classic locale: the program's C locale may be the user's, with "," as the separator.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    // A number too large for a double, such as "1e999", passes isPlainDecimal but fails here.
    if (in.fail()) throw invalid;
    const double seconds = std::trunc(value * kSecondsPerDay);
    // The range is checked before the cast, which is undefined for a double that does not fit.
    // 24855 days give 2147472000 seconds and pass; 24856 give 2147558400 and are refused.
    if (!(seconds >= 0.0 && seconds <= std::numeric_limits<int32_t>::max())) throw invalid;
    return static_cast<int32_t>(seconds);
}

int32_t maxRunTimeFromText(const std::string& days, int maxDays) {
    const int32_t seconds = maxRunTimeFromText(days);
    // Compares the truncated seconds, not the typed days: with maxDays 7 the limit is 604800, so
    // "7.000001" (604800.0864 seconds) still passes.
    if (static_cast<int64_t>(seconds) > static_cast<int64_t>(maxDays) * kSecondsPerDay) {
        throw std::invalid_argument("Invalid value for max run time");
    }
    return seconds;
}

std::string maxRunTimeText(int32_t seconds) {
    if (seconds < 0) return std::string();
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // The stream switches to an exponent for very small values: 1 second prints as "1.15741e-05",
    // which isPlainDecimal accepts, so the text can be read back.
    out << static_cast<double>(seconds) / kSecondsPerDay;
    return out.str();
}

uint8_t repeatRateFromText(const std::string& text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, 10);
    // from_chars skips no blanks and takes no "+", and the end check refuses trailing characters,
    // so " 5", "+5" and "5x" all fail. "-5" parses and is left to the range check.
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        throw std::invalid_argument(UI_TEXT("Invalid value for repeat rate"));
    }
    // Checked on the wide value, before the cast: 260 would otherwise become 4.
    if (value < kMinRepeatRate || value > kMaxRepeatRate) {
        throw std::invalid_argument("Invalid value for repeat rate");
    }
    return static_cast<uint8_t>(value);
}

bool frequencyFromText(const std::string& text, uint64_t& hz) {
    if (text.empty() || !isDigit(text.front())) return false;
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, 10);
    if (result.ec != std::errc() || result.ptr != end) return false;
    // Written only on success, so a refused text leaves the caller's value as it was.
    hz = value;
    return true;
}

std::string locatorToStore(const std::string& text) {
    std::string stored = text;
    for (size_t i = 0; i < 2 && i < stored.size(); ++i) {
        if (stored[i] >= 'a' && stored[i] <= 'z') stored[i] = static_cast<char>(stored[i] - 32);
    }
    return stored;
}

bool externalFilterRequired(uint32_t hardwareVariant, int32_t bandCode) {
    return !(hardwareVariant == kAlderBoard &&
             (bandCode == k20mBandCode || bandCode == k30mBandCode));
}

bool cwIdentTickedOnLoad(const FirmwareVersion& firmware, const WsprSettings& settings) {
    return firmware.supportsCwIdent() &&
           cwIdentEnabled(settings.cwIdentFrequency, settings.cwCallsign);
}

uint32_t cwIdentFrequencyToStore(bool ticked, const std::string& cwCallsign, const Band* band) {
    // The null check must come before band->centreHz is read below.
    if (!ticked || cwCallsign.empty() || band == nullptr) return 0;
    return cwIdentFrequencyFor(band->centreHz);
}

std::vector<int32_t> offeredFilterTypes(uint32_t hardwareVariant, const FirmwareVersion& firmware) {
    if (hardwareVariant == kAlderBoard) return {0};
    if (firmware.supportsSetting(16)) return {1, 2};
    return {2};
}

int32_t filterTypeToSelect(uint32_t hardwareVariant, int32_t filterType) {
    if (hardwareVariant == kAlderBoard) return 0;
    // The kit (2) is in both lists that offeredFilterTypes gives for these boards, so a replaced 0
    // has an entry to select.
    return filterType == 0 ? 2 : filterType;
}

std::vector<uint8_t> outputPowerLevelsWithin(double minDbm, double maxDbm) {
    std::vector<uint8_t> levels;
    for (uint8_t level : kOutputPowerLevels) {
        if (minDbm <= level && level <= maxDbm) levels.push_back(level);
    }
    return levels;
}

int nearestOutputPowerLevel(const std::vector<uint8_t>& levels, int dBm) {
    int nearest = -1;
    int nearestDistance = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
        const int distance = std::abs(levels[i] - dBm);
        // The last condition settles ties whatever the order of the list: 15 dBm is 2 away from
        // both 13 and 17, and 13 wins.
        if (nearest < 0 || distance < nearestDistance ||
            (distance == nearestDistance && levels[i] < levels[static_cast<size_t>(nearest)])) {
            nearest = static_cast<int>(i);
            nearestDistance = distance;
        }
    }
    return nearest;
}

std::vector<uint8_t> reportPowerValues() {
    std::vector<uint8_t> values{kReportSameAsOutput};
    // Six decades of three steps each, plus the "same" entry, make 19 values; the last is 50 + 7 =
    // 57.
    for (uint8_t decade = 0; decade <= 50; decade += 10) {
        for (uint8_t step : {0, 3, 7}) values.push_back(static_cast<uint8_t>(decade + step));
    }
    return values;
}

uint8_t reportPowerToSelect(int8_t reportedPower, int8_t outputPower) {
    // Equal powers become a link rather than a number: loaded as 23 and 23, the choice is "same",
    // and reportedPowerToStore then saves 20 if the output is changed to 20.
    return reportedPower == outputPower ? kReportSameAsOutput : static_cast<uint8_t>(reportedPower);
}

int8_t reportedPowerToStore(uint8_t choice, int8_t outputPower) {
    return choice == kReportSameAsOutput ? outputPower : static_cast<int8_t>(choice);
}
