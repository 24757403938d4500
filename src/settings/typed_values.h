#pragma once
// Values as a user types them (options and FIELD=VALUE texts on the command line), read
// strictly: a number is decimal digits and nothing else, finite and within its range, and a text
// holds no control character. Every refusal names the option or field and shows the value
// escaped, so that nothing typed reaches the terminal raw.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// What() is the text for the user.
class ValueRefused : public std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Decimal digits with an optional leading "-", nothing else (no sign "+", no blanks, no "0x");
// the locale plays no part. Nothing for anything else and for a value int64_t cannot hold.
std::optional<int64_t> wholeNumber(std::string_view text);

// `text` as a whole number from `low` to `high`; ValueRefused, naming `name`, otherwise.
int64_t wholeNumberWithin(const std::string& name, std::string_view text, int64_t low,
                          int64_t high);

// `text` as digits with an optional fraction ("2", "0.5", ".5"), from `low` to `high`: no sign,
// exponent, "nan" or "inf". ValueRefused, naming `name` and the range, otherwise.
double decimalWithin(const std::string& name, std::string_view text, double low, double high);

// ValueRefused when `text` holds a control character (NUL, tab and new line included):
// "NAME: control characters are not allowed: "..."", the value escaped.
void refuseControlCharacters(const std::string& name, std::string_view text);

// "1", "0.5", "86400": the shortest decimal that reads back as `value`, never in exponent form.
std::string decimalText(double value);
