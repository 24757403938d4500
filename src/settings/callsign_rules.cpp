#include "settings/callsign_rules.h"

// GCC 12 to 14 with AddressSanitizer report a false "may be used uninitialized" inside
// libstdc++'s regex compiler (GCC bug 105616). Silenced for that header only, and only there.
#if defined(__GNUC__) && !defined(__clang__) && defined(__SANITIZE_ADDRESS__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif

#include "devicelink/ui_text.h"

namespace {

// The C locale's white space, spelled out so that the user's locale cannot change what counts.
constexpr char kBlanks[] = " \t\n\v\f\r";

// ASCII only: a callsign or locator is ASCII on air, and the locale must not turn other bytes into
// letters.
char toUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string toUpperAscii(std::string text) {
    for (char& c : text) {
        c = toUpperAscii(c);
    }
    return text;
}

bool inRange(char c, char low, char high) { return c >= low && c <= high; }

constexpr char kPrefixPattern[] = "[A-Z0-9 ]{0,3}";
constexpr char kSuffixPattern[] = "[A-Z0-9]|[1-9][0-9]";

// Built on first use and kept for the program's life. A function-local static rather than a
// namespace-scope string, so that a check made from another file's static initialiser cannot
// see it unbuilt.
const std::string& baseCallsignPattern() {
    static const std::string text = "[A-Z0-9 ]?[A-Z0-9][0-9][A-Z ]{0,3}";
    return text;
}

std::string standardPattern() { return "^" + baseCallsignPattern() + "$"; }

std::string compoundPattern() {
    const std::string& base = baseCallsignPattern();
    return "^((" + std::string(kPrefixPattern) + ")/" + base + "|" + base + "/(" + kSuffixPattern +
           "))$";
}

// Compiled once, on first use: compiling a std::regex costs milliseconds, and the settings panel
// checks the callsign on every keystroke. Matching only reads a compiled regex, so the GUI thread
// and the device jobs may share these.
const std::regex& standardRegex() {
    static const std::regex regex(standardPattern(), std::regex::ECMAScript);
    return regex;
}

const std::regex& compoundRegex() {
    static const std::regex regex(compoundPattern(), std::regex::ECMAScript);
    return regex;
}

}  // namespace

std::string normaliseCallsign(const std::string& text) {
    const std::string::size_type first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return std::string();
    }
    const std::string::size_type last = text.find_last_not_of(kBlanks);
    return toUpperAscii(text.substr(first, last - first + 1));
}

bool isStandardCallsign(const std::string& normalised) {
    return std::regex_match(normalised, standardRegex());
}

bool isCompoundCallsign(const std::string& normalised) {
    return std::regex_match(normalised, compoundRegex());
}

bool isValidCallsign(const FirmwareVersion& firmware, const std::string& normalised) {
    if (isStandardCallsign(normalised)) {
        return true;
    }
    return firmware.supportsExtendedWspr() && isCompoundCallsign(normalised);
}

MessageTypeNote messageTypeNote(bool hasModel, bool extendedUsable,
                                const std::string& normalisedCallsign,
                                const FirmwareVersion& firmware, bool sixCharOption,
                                bool longLocator) {
    MessageTypeNote note;
    bool sixCharHint = false;
    if (!hasModel || !isValidCallsign(firmware, normalisedCallsign)) {
        note.state = MessageTypeState::Invalid;
    } else if (isCompoundCallsign(normalisedCallsign)) {
        note.state = MessageTypeState::Extended23;
    } else if (extendedUsable && sixCharOption) {
        // The option alone does nothing: type 3 needs a 6-character locator to carry.
        if (longLocator) {
            note.state = MessageTypeState::Extended13;
        } else {
            note.state = MessageTypeState::Standard;
            sixCharHint = true;
        }
    } else {
        note.state = MessageTypeState::Standard;
    }

    // Each note is one whole text, so that a catalogue translates it as the user reads it.
    switch (note.state) {
        case MessageTypeState::Invalid:
            note.text = UI_TEXT("Callsign is not valid");
            break;
        case MessageTypeState::Standard:
            if (sixCharHint) {
                note.text = UI_TEXT(
                    "Will use standard WSPR (type 1 messages).\nTo use extended WSPR, enter a 6 "
                    "character locator.");
            } else if (longLocator) {
                note.text = UI_TEXT(
                    "Will use standard WSPR (type 1 messages).\nThe transmitted locator will be "
                    "limited to 4 characters.");
            } else {
                note.text = UI_TEXT("Will use standard WSPR (type 1 messages).");
            }
            break;
        case MessageTypeState::Extended13:
            note.text = UI_TEXT("Will use extended WSPR (type 1 & 3 messages).");
            break;
        case MessageTypeState::Extended23:
            note.text = UI_TEXT(
                "Will use extended WSPR (type 2 & 3 messages), \ndue to the compound callsign.");
            break;
    }
    // Whatever the callsign, the user's next step on such a device is a firmware update. The link
    // still follows the state, so it explains what the update would bring.
    if (!extendedUsable) {
        note.text = UI_TEXT("Extended WSPR unsupported, update firmware");
    }
    note.showExtendedLink =
        note.state == MessageTypeState::Extended13 || note.state == MessageTypeState::Extended23;
    return note;
}

namespace {

// What is wrong with a locator: the problem alone, as a sentence, and as a sentence that quotes
// the locator at {1}.
struct LocatorProblem {
    const char* text;
    const char* sentence;
    const char* quoted;
};

const LocatorProblem kLocatorProblems[] = {
    {UI_TEXT("Locator should be 4 or 6 characters long"),
     UI_TEXT("Locator should be 4 or 6 characters long."),
     UI_TEXT("Locator should be 4 or 6 characters long: \"{1}\".")},
    {UI_TEXT("1st and 2nd characters of locator should be between A and R"),
     UI_TEXT("1st and 2nd characters of locator should be between A and R."),
     UI_TEXT("1st and 2nd characters of locator should be between A and R: \"{1}\".")},
    {UI_TEXT("3rd and 4th characters of locator should be digits"),
     UI_TEXT("3rd and 4th characters of locator should be digits."),
     UI_TEXT("3rd and 4th characters of locator should be digits: \"{1}\".")},
    {UI_TEXT("5th and 6th characters of locator should be between a and x"),
     UI_TEXT("5th and 6th characters of locator should be between a and x."),
     UI_TEXT("5th and 6th characters of locator should be between a and x: \"{1}\".")},
};

const LocatorProblem* locatorProblem(const std::string& locator) {
    const std::string upper = toUpperAscii(locator);
    if (upper.size() != 4 && upper.size() != 6) return &kLocatorProblems[0];
    if (!inRange(upper[0], 'A', 'R') || !inRange(upper[1], 'A', 'R')) return &kLocatorProblems[1];
    if (!inRange(upper[2], '0', '9') || !inRange(upper[3], '0', '9')) return &kLocatorProblems[2];
    if (upper.size() == 6 && (!inRange(upper[4], 'A', 'X') || !inRange(upper[5], 'A', 'X'))) {
        return &kLocatorProblems[3];
    }
    return nullptr;
}

}  // namespace

bool isLocatorSoFar(const std::string& text) {
    if (text.size() > 6) return false;
    const std::string upper = toUpperAscii(text);
    for (size_t i = 0; i < upper.size(); ++i) {
        const bool fits = i < 2   ? inRange(upper[i], 'A', 'R')
                          : i < 4 ? inRange(upper[i], '0', '9')
                                  : inRange(upper[i], 'A', 'X');
        if (!fits) return false;
    }
    return true;
}

std::string locatorError(const std::string& locator) {
    const LocatorProblem* problem = locatorProblem(locator);
    return problem ? problem->text : std::string();
}

UserText locatorRefusal(const std::string& locator) {
    const LocatorProblem* problem = locatorProblem(locator);
    if (!problem) return UserText();
    // A device that was never set up holds no locator: nothing to quote.
    if (locator.empty()) return UserText(problem->sentence);
    return UserText(problem->quoted, {locator});
}

const char* invalidCallsignText(const FirmwareVersion& firmware) {
    if (firmware.supportsExtendedWspr()) {
        return UI_TEXT(
            "The WSPR callsign is invalid.\n\nThe main part of the callsign must consist of 1 or "
            "2 letters/digits, then a digit, then up to 3 letters.\n\nA prefix or suffix can be "
            "added, either:\nxxx/callsign - 'xxx' is a 1 to 3 character prefix. Each 'x' can be "
            "any digit or letter or a space.\ncallsign/x - where 'x' can be any digit or "
            "letter.\ncallsign/dd - where 'dd' is a 2 digit number from 10 to 99.");
    }
    return UI_TEXT(
        "WSPR callsign is invalid. It must consist of 1 or 2 letters/numbers, then a number, then "
        "up to 3 letters.\n\nTo add support for compound callsigns (a short prefix or suffix "
        "added to the callsign), update the firmware.");
}

std::string cwCallsignToStore(const std::string& text) { return toUpperAscii(text); }

bool cwIdentEnabled(uint32_t cwIdentFrequency, const std::string& cwCallsign) {
    return cwIdentFrequency != 0 && !cwCallsign.empty();
}

uint32_t cwIdentFrequencyFor(uint64_t bandCentreHz) {
    return static_cast<uint32_t>(bandCentreHz - 150);
}
