/*
 * Parses typed numbers strictly and turns failures into ValueRefused with a readable message. Both
 * number readers use std::from_chars and insist that it consumed the whole text, so trailing
 * characters are refused rather than ignored. The messages get their range from the same limits
 * the check uses, and the typed text passes through quoted before it is shown.
 */
#include "settings/typed_values.h"

#include <charconv>
#include <iterator>

#include "devicelink/outside_text.h"

namespace {

// Escapes before adding the quotes, so control characters in the typed text cannot reach the
// message as they are.
std::string quoted(std::string_view text) { return "\"" + printableText(text) + "\""; }

}  // namespace

std::optional<int64_t> wholeNumber(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // "12x" parses as 12 but stops before the end, and a number beyond int64_t sets an error; both
    // come back as nothing. The empty text is refused too.
    if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
    return value;
}

int64_t wholeNumberWithin(const std::string& name, std::string_view text, int64_t low,
                          int64_t high) {
    const std::optional<int64_t> number = wholeNumber(text);
    // Both limits are allowed values. The empty optional is tested first, since the comparisons
    // dereference it.
    if (!number || *number < low || *number > high) {
        throw ValueRefused(name + " must be a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high) + ", not " + quoted(text));
    }
    return *number;
}

double decimalWithin(const std::string& name, std::string_view text, double low, double high) {
    // from_chars alone would take "nan", "inf", "1e400" and a leading "-".
    size_t digits = 0;
    size_t points = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else {
            // Zeroing the count marks the whole text as refused, whatever digits came before:
            // "1e5" stops at the "e" with digits at 0. A lone "." also ends with no digits, and
            // "1.2.3" fails on its two points.
            digits = 0;
            break;
        }
    }
    double value = 0;
    bool read = false;
    if (digits > 0 && points <= 1) {
        const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                                  std::chars_format::fixed);
        // The character scan does not bound the size, so a very long run of digits can still be
        // out of range for a double; the error code catches that.
        read = error == std::errc() && ptr == text.data() + text.size();
    }
    if (!read || !(value >= low && value <= high)) {
        throw ValueRefused(name + " must be a number from " + decimalText(low) + " to " +
                           decimalText(high) + ", not " + quoted(text));
    }
    return value;
}

void refuseControlCharacters(const std::string& name, std::string_view text) {
    if (firstControlCharacter(text)) {
        throw ValueRefused(name + ": control characters are not allowed: " + quoted(text));
    }
}

std::string decimalText(double value) {
    char text[64];
    const auto written =
        std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed);
    // to_chars writes no terminating zero, so the end of the text comes from the returned pointer.
    return std::string(text, written.ptr);
}
