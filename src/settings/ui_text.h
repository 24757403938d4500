#pragma once
// Marks a text of the core that the user reads, so that the translation template picks it up
// (cmake/extract_pot.cmake passes UI_TEXT to xgettext as a keyword). The core itself never
// translates: it hands the English text on, and the window looks it up in the catalogue.

#include <string>
#include <utility>
#include <vector>

#define UI_TEXT(text) text

// A text with values in it. The format (marked with UI_TEXT) is what a catalogue translates; the
// values go in afterwards at {1}, {2}, ... so that a translation may put them in another order.
struct UserText {
    std::string format;
    std::vector<std::string> values;

    UserText() = default;
    UserText(std::string format_, std::vector<std::string> values_ = {})
        : format(std::move(format_)), values(std::move(values_)) {}
};

// The format with {1} to {9} replaced by the values; a marker without a value stays as it is.
std::string fillIn(const std::string& format, const std::vector<std::string>& values);

// The English text, for logs and the command line.
inline std::string english(const UserText& text) { return fillIn(text.format, text.values); }
