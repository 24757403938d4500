// Arbitrary text and numbers through the settings rules: callsign, locator and CW callsign
// handling, firmware version text, the settings panel's text fields (max run time, repeat rate,
// frequency, locator), and the band, frequency and power helpers that take numbers from the user
// or the device. Input: byte 0 holds flags (bit 0: a device model, bit 1: extended
// WSPR usable, bit 2: six-character locator option, bit 3: long locator, bits 4-5: which
// firmware, bits 6-7: hardware variant), byte 1 picks a band, and the rest is the text; the
// numbers are read from the text's first bytes.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "devicelink/firmware_version.h"
#include "fuzz_check.h"
#include "settings/band_table.h"
#include "settings/callsign_rules.h"
#include "settings/frequency_picker.h"
#include "settings/power_label.h"
#include "settings/settings_fields.h"

namespace {

constexpr char kBlanks[] = " \t\n\v\f\r";

bool isLowerAscii(char c) { return c >= 'a' && c <= 'z'; }
bool isBlank(char c) { return c != '\0' && std::strchr(kBlanks, c) != nullptr; }

std::string mapAscii(std::string text, char from, char to, int shift) {
    for (char& c : text) {
        if (c >= from && c <= to) c = static_cast<char>(c + shift);
    }
    return text;
}
std::string upper(const std::string& text) { return mapAscii(text, 'a', 'z', 'A' - 'a'); }
std::string lower(const std::string& text) { return mapAscii(text, 'A', 'Z', 'a' - 'A'); }

bool onlyChars(const std::string& text, const char* allowed) {
    return text.find_first_not_of(allowed) == std::string::npos;
}

// The low bytes of `text` as a little-endian number, zeros past its end.
template <typename T>
T numberFrom(const std::string& text) {
    unsigned char bytes[sizeof(T)] = {};
    std::memcpy(bytes, text.data(), std::min(text.size(), sizeof(T)));
    std::make_unsigned_t<T> value = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        value = static_cast<decltype(value)>(value << 8 | bytes[i]);
    return static_cast<T>(value);
}

void checkCallsign(const std::string& text, const FirmwareVersion& firmware, uint8_t flags) {
    const std::string n = normaliseCallsign(text);
    FUZZ_CHECK(normaliseCallsign(n) == n);
    const size_t first = text.find_first_not_of(kBlanks);
    FUZZ_CHECK(n.empty() == (first == std::string::npos));
    if (!n.empty()) {
        // The text from its first non-blank on, upper-cased, and cut before its trailing blanks.
        FUZZ_CHECK(n == upper(text.substr(first, n.size())));
        FUZZ_CHECK(!isBlank(n.front()) && !isBlank(n.back()));
        FUZZ_CHECK(text.find_first_not_of(kBlanks, first + n.size()) == std::string::npos);
    }
    for (char c : n) FUZZ_CHECK(!isLowerAscii(c));

    const bool standard = isStandardCallsign(n);
    const bool compound = isCompoundCallsign(n);
    FUZZ_CHECK(!(standard && compound));
    if (standard) {
        FUZZ_CHECK(n.size() >= 2 && n.size() <= 6);
        FUZZ_CHECK(onlyChars(n, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "));
    }
    if (compound) {
        FUZZ_CHECK(n.find('/') != std::string::npos && n.find('/') == n.rfind('/'));
        FUZZ_CHECK(onlyChars(n, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 /"));
    }
    // The raw text too: the checks must cope with anything, even if callers normalise first.
    isStandardCallsign(text);
    isCompoundCallsign(text);

    const bool valid = isValidCallsign(firmware, n);
    FUZZ_CHECK(valid == (standard || (compound && firmware >= FirmwareVersion::V115)));

    const bool hasModel = flags & 1;
    const bool extendedUsable = flags & 2;
    const bool sixChar = flags & 4;
    const bool longLocator = flags & 8;
    const MessageTypeNote note =
        messageTypeNote(hasModel, extendedUsable, n, firmware, sixChar, longLocator);
    FUZZ_CHECK((note.state == MessageTypeState::Invalid) == (!hasModel || !valid));
    if (note.state == MessageTypeState::Extended23) FUZZ_CHECK(compound);
    if (note.state == MessageTypeState::Extended13) {
        FUZZ_CHECK(extendedUsable && sixChar && longLocator && standard);
    }
    FUZZ_CHECK(note.showExtendedLink == (note.state == MessageTypeState::Extended13 ||
                                         note.state == MessageTypeState::Extended23));
    if (!extendedUsable) {
        FUZZ_CHECK(note.text == "Extended WSPR unsupported, update firmware");
    } else if (note.state == MessageTypeState::Invalid) {
        FUZZ_CHECK(note.text == "Callsign is not valid");
    } else {
        FUZZ_CHECK(note.text.compare(0, 9, "Will use ") == 0);
    }
}

void checkLocator(const std::string& text) {
    const std::string error = locatorError(text);
    // Letters count in either case, so the case of the text never changes the verdict.
    FUZZ_CHECK(locatorError(upper(text)) == error);
    FUZZ_CHECK(locatorError(lower(text)) == error);
    if (error.empty()) {
        FUZZ_CHECK(text.size() == 4 || text.size() == 6);
        FUZZ_CHECK(onlyChars(text, kMaidenheadAlphabet));
        return;
    }
    const char* const known[] = {
        "Locator should be 4 or 6 characters long",
        "1st and 2nd characters of locator should be between A and R",
        "3rd and 4th characters of locator should be digits",
        "5th and 6th characters of locator should be between a and x",
    };
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || error == k;
    FUZZ_CHECK(isKnown);
    FUZZ_CHECK((error == known[0]) == (text.size() != 4 && text.size() != 6));
}

void checkCwCallsign(const std::string& text) {
    const std::string stored = cwCallsignToStore(text);
    FUZZ_CHECK(stored.size() == text.size());
    FUZZ_CHECK(cwCallsignToStore(stored) == stored);
    FUZZ_CHECK(lower(stored) == lower(text));
    for (char c : stored) FUZZ_CHECK(!isLowerAscii(c));
}

void checkFirmwareVersion(const std::string& text) {
    const FirmwareVersion sentinel{7, 7, 7, 7};
    FirmwareVersion parsed = sentinel;
    if (FirmwareVersion::parse(text, parsed)) {
        FUZZ_CHECK(onlyChars(text, "v0123456789.-"));
        FirmwareVersion again = sentinel;
        FUZZ_CHECK(FirmwareVersion::parse(parsed.toString(), again));
        FUZZ_CHECK(again == parsed);
    } else {
        FUZZ_CHECK(parsed == sentinel);
    }
    // Any four numbers survive their own text form.
    const FirmwareVersion made{numberFrom<uint32_t>(text),
                               numberFrom<uint32_t>(text.substr(std::min<size_t>(4, text.size()))),
                               static_cast<uint32_t>(text.size()), 20180702};
    FirmwareVersion back = sentinel;
    FUZZ_CHECK(FirmwareVersion::parse(made.toString(), back));
    FUZZ_CHECK(back == made);
}

// Runs a field reader that may only fail with std::invalid_argument and this text; returns
// whether it failed.
template <typename F>
bool rejects(const char* message, F&& read) {
    try {
        read();
    } catch (const std::invalid_argument& e) {
        FUZZ_CHECK(typeid(e) == typeid(std::invalid_argument));
        FUZZ_CHECK(std::string(e.what()) == message);
        return true;
    }
    return false;
}

void checkFieldTexts(const std::string& text, int64_t number) {
    constexpr char kBadRunTime[] = "Invalid value for max run time";
    constexpr char kBadRepeatRate[] = "Invalid value for repeat rate";

    int32_t seconds = 0;
    if (!rejects(kBadRunTime, [&] { seconds = maxRunTimeFromText(text); })) {
        FUZZ_CHECK(seconds >= 0);
        FUZZ_CHECK(onlyChars(text, "0123456789.,eE+-"));
    }
    // What the panel shows for a stored run time, it must take back when saved unchanged, to
    // within the six digits shown.
    const int32_t stored = static_cast<int32_t>(number & 0x7FFFFFFF);
    const std::string shown = maxRunTimeText(stored);
    int32_t back = -1;
    FUZZ_CHECK(!rejects(kBadRunTime, [&] { back = maxRunTimeFromText(shown); }));
    FUZZ_CHECK(std::fabs(static_cast<double>(back) - stored) <= stored * 1e-5 + 1);

    uint8_t rate = 0;
    if (!rejects(kBadRepeatRate, [&] { rate = repeatRateFromText(text); })) {
        FUZZ_CHECK(!text.empty() && onlyChars(text, "-0123456789"));
    }
    // A rate the device takes is stored as it is; any other is refused, never cut to a byte.
    const bool takes = number >= kMinRepeatRate && number <= kMaxRepeatRate;
    rate = 0;
    FUZZ_CHECK(rejects(kBadRepeatRate,
                       [&] { rate = repeatRateFromText(std::to_string(number)); }) == !takes);
    if (takes) FUZZ_CHECK(rate == number);

    // Digits that fit in 64 bits, leading zeros allowed, and nothing else.
    const size_t significant = std::min(text.find_first_not_of('0'), text.size());
    const std::string digits = significant == text.size() ? "0" : text.substr(significant);
    const bool fits =
        !text.empty() && onlyChars(text, "0123456789") &&
        (digits.size() < 20 || (digits.size() == 20 && digits <= "18446744073709551615"));
    uint64_t hz = 0;
    FUZZ_CHECK(frequencyFromText(text, hz) == fits);
    if (fits) FUZZ_CHECK(std::to_string(hz) == digits);

    const std::string locator = locatorToStore(text);
    FUZZ_CHECK(locator.size() == text.size());
    FUZZ_CHECK(locator.compare(0, 2, upper(text.substr(0, 2))) == 0);
    FUZZ_CHECK(text.size() <= 2 || locator.compare(2, std::string::npos, text, 2) == 0);
    FUZZ_CHECK(locatorError(locator) == locatorError(text));
}

void checkFrequency(uint32_t variant, uint64_t centre, uint32_t seed) {
    static FrequencyPicker picker(0);
    picker.seed(seed);
    const Band* band = BandTable::instance().bandByCentre(centre);
    FUZZ_CHECK(band == nullptr || band->centreHz == centre);
    const uint32_t width = spreadWidth(variant, centre);
    FUZZ_CHECK(width > 0 && width <= 170);
    FUZZ_CHECK(width == 100 || (variant == 2 && band != nullptr));
    const uint64_t picks[] = {picker.pick(variant, centre), picker.pickUniform(variant, centre),
                              picker.pickWeighted(centre)};
    for (size_t i = 0; i < 3; ++i) {
        const uint64_t p = picks[i];
        // Only the weighted pick may come back empty-handed on a real band.
        if (band == nullptr || p == 0) {
            FUZZ_CHECK(p == 0 && (band == nullptr || i == 2));
            continue;
        }
        const uint32_t spread = i == 2 ? spreadWidth(2, centre) : width;
        FUZZ_CHECK((p > centre ? p - centre : centre - p) <= spread / 2);
        FUZZ_CHECK(band->contains(p));
    }
}

void checkBands(const std::string& text, const FirmwareVersion& firmware, uint32_t variant,
                uint8_t bandByte) {
    const BandTable& table = BandTable::instance();
    const int32_t code = numberFrom<int32_t>(text);
    for (int32_t c : {code, code % 16}) {
        const Band* band = table.bandByCode(c);
        FUZZ_CHECK(band == nullptr || band->code == c);
        bool threw = false;
        try {
            supportsBand(firmware, c);
        } catch (const std::invalid_argument&) {
            threw = true;
        }
        FUZZ_CHECK(threw == (band == nullptr));
    }

    const uint64_t frequency = numberFrom<uint64_t>(text);
    const Band* containing = table.bandContaining(frequency);
    FUZZ_CHECK(containing == nullptr || containing->contains(frequency));

    // A number from outside, and a real band's centre so that the picks are exercised too.
    const uint32_t seed = numberFrom<uint32_t>(text);
    checkFrequency(variant, frequency, seed);
    const Band& chosen = table.bands()[bandByte % table.bands().size()];
    checkFrequency(variant, chosen.centreHz, seed);
}

void checkPowerLabel(double dBm) {
    try {
        const std::string label = powerLabel(dBm);
        FUZZ_CHECK(std::isfinite(dBm));
        const bool mW = label.size() > 3 && label.compare(label.size() - 3, 3, " mW") == 0;
        const bool W = !mW && label.size() > 2 && label.compare(label.size() - 2, 2, " W") == 0;
        FUZZ_CHECK(mW || W);
        FUZZ_CHECK(W == (dBm >= 30.0));
    } catch (const std::invalid_argument& e) {
        FUZZ_CHECK(typeid(e) == typeid(std::invalid_argument));
        FUZZ_CHECK(!std::isfinite(dBm));
    } catch (const std::out_of_range& e) {
        FUZZ_CHECK(typeid(e) == typeid(std::out_of_range));
        // Every level a beacon could have gets a label.
        FUZZ_CHECK(std::isfinite(dBm) && std::fabs(dBm) > 300.0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const uint8_t bandByte = data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    FirmwareVersion firmware;
    switch ((flags >> 4) & 3) {
        case 0:
            firmware = FirmwareVersion{1, 1, 4, 20171201};
            break;
        case 1:
            firmware = FirmwareVersion::V115;
            break;
        case 2:
            firmware = FirmwareVersion{1, 1, 5, 20180701};  // 1.1.5 built a day early
            break;
        default:
            FirmwareVersion::parse(text, firmware);
            break;
    }
    const uint32_t variant = flags >> 6;

    checkCallsign(text, firmware, flags);
    checkLocator(text);
    checkCwCallsign(text);
    checkFirmwareVersion(text);
    checkFieldTexts(text, numberFrom<int64_t>(text));
    checkBands(text, firmware, variant, bandByte);
    double dBm;
    static_assert(sizeof dBm == sizeof(uint64_t), "a double is read from eight bytes");
    const uint64_t bits = numberFrom<uint64_t>(text);
    std::memcpy(&dBm, &bits, sizeof dBm);
    checkPowerLabel(dBm);
    checkPowerLabel(static_cast<int8_t>(bandByte));
    return 0;
}
