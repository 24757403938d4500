/*
 * Finds or escapes the characters of a text that a terminal could act on. Both public functions
 * walk the text with utf8Length, a whole valid sequence at a time or a single byte where there is
 * none, and sort each step with isC0 and isC1. firstControlCharacter stops at the first hit, while
 * printableText rewrites what it must and carries on to the end.
 */
#include "devicelink/outside_text.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence starting at text[at], or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // Guards the reads of byte(at + 1) and beyond, so it must stay ahead of them.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    }
    return length;
}

// U+0080 to U+009F are encoded as C2 80 to C2 9F. The lower bound is not tested because length 2
// from utf8Length already implies it.
bool isC1(std::string_view text, size_t at, size_t length) {
    return length == 2 && static_cast<unsigned char>(text[at]) == 0xc2 &&
           static_cast<unsigned char>(text[at + 1]) <= 0x9f;
}

bool isC0(unsigned char c) { return c < 0x20 || c == 0x7f; }

void appendHex(std::string& out, unsigned char c) {
    // Room for four characters, such as \x1b, and the terminating zero.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
}

}  // namespace

std::optional<size_t> firstControlCharacter(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (isC0(c)) return at;
        const size_t length = utf8Length(text, at);
        if (length != 0 && isC1(text, at, length)) return at;
        // A byte outside valid UTF-8 is stepped over alone, so a control character right after it
        // is still found.
        at += length == 0 ? 1 : length;
    }
    return std::nullopt;
}

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = utf8Length(text, at);
        // Doubling the backslash keeps texts apart: the escape character prints as \x1b, the four
        // typed characters \x1b as \\x1b.
        if (c == '\\') {
            out += "\\\\";
            at += 1;
        } else if (length == 0 || isC0(c)) {
            appendHex(out, c);
            at += 1;
        } else if (isC1(text, at, length)) {
            // Both bytes are written: U+009B gives \xc2\x9b, while a stray byte 9b gives \x9b.
            appendHex(out, c);
            appendHex(out, static_cast<unsigned char>(text[at + 1]));
            at += 2;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}
