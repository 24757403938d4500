#include "settings/callsign_rules.h"

namespace {

// The C locale's white space, spelled out so that the user's locale cannot change what counts.
constexpr char kBlanks[] = " \t\n\v\f\r";

// ASCII only: a callsign is ASCII on air, and the locale must not turn other bytes into letters.
char toUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string normaliseCallsign(const std::string& text) {
    const std::string::size_type first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return std::string();
    }
    const std::string::size_type last = text.find_last_not_of(kBlanks);
    std::string result = text.substr(first, last - first + 1);
    for (char& c : result) {
        c = toUpperAscii(c);
    }
    return result;
}
