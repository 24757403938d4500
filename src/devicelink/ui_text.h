#pragma once
// Marks a text of the core that the user reads, so that the translation template picks it up
// (cmake/extract_pot.cmake passes UI_TEXT to xgettext as a keyword). The core itself never
// translates: it hands the English text on, and the window looks it up in the catalogue.

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#define UI_TEXT(text) text

// A text with values in it. The format (marked with UI_TEXT) is what a catalogue translates; the
// values go in afterwards at {1}, {2}, ... so that a translation may put them in another order.
struct UserText;
// Turns a text into what the reader sees: english() for logs and the command line, the window's
// catalogue for the window.
using ShowText = std::function<std::string(const UserText&)>;

struct UserText {
    std::string format;
    std::vector<std::string> values;
    // A text made of several texts (lines, lists of names), each of which a catalogue translates
    // on its own: when set, it gives the whole text with every part passed through `show`, and
    // format and values are not used.
    std::function<std::string(const ShowText& show)> compose;

    UserText() = default;
    UserText(std::string format_, std::vector<std::string> values_ = {})
        : format(std::move(format_)), values(std::move(values_)) {}
};

// The format with {1} to {9} replaced by the values; a marker without a value stays as it is.
std::string fillIn(const std::string& format, const std::vector<std::string>& values);

// The English text, for logs and the command line.
std::string english(const UserText& text);

// Carried by an exception whose what() is a user text with values, so that the window can
// translate the format instead of the English sentence it was filled into.
struct HasUserText {
    UserText userText;
};

// A failure the user reads: what() is the English text.
class UserError : public std::runtime_error, public HasUserText {
public:
    explicit UserError(UserText text)
        : std::runtime_error(english(text)), HasUserText{std::move(text)} {}
};

// The text an exception carries, or its what() as a fixed text.
UserText userTextOf(const std::exception& error);
// The same for any exception, "unknown error." for one that is no std::exception (or none): in a
// catch (...) block, userTextOf(std::current_exception()).
UserText userTextOf(const std::exception_ptr& error);
