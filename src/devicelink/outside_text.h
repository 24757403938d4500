#pragma once
// Text that comes from outside the program (the device, a file, a process name, a path, the
// command line), made safe to print: a terminal must not take any of it for a command, and a
// JSON document must stay valid UTF-8.

#include <optional>
#include <string>
#include <string_view>

// The offset of the first control character in `text`: a byte below 0x20, DEL (0x7f), or a C1
// control (U+0080 to U+009F, as UTF-8). NUL counts, and so do tab and new line.
std::optional<size_t> firstControlCharacter(std::string_view text);

// `text` with every control character and every byte that is not part of valid UTF-8 written
// as \xHH, and a backslash as \\; anything else (printable UTF-8 included) stays as it is. The
// result holds no control character and is valid UTF-8, and two different texts never print
// the same.
std::string printableText(std::string_view text);
