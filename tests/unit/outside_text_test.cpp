/*
 * Tests two functions for text from outside: one finds the first control character, the other
 * makes text printable by escaping unsafe bytes as \xNN and doubling backslashes. One table feeds
 * a single parameterised test, which runs once per row and also escapes each result a second time.
 */
#include "devicelink/outside_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// The position counts bytes, not characters, and is empty when there is no control character.
// Malformed bytes are escaped but do not count as controls.
struct TextCase {
    const char* name;
    std::string text;
    std::optional<size_t> firstControl;
    std::string printable;
};

// A hex escape takes every hex digit after it, hence the \x65 for "e" and the literal split before
// "31m". The NUL row passes its length because a plain literal would end at the NUL.
const TextCase kTextCases[] = {
    {"plain ASCII", "K1ABC FN42", std::nullopt, "K1ABC FN42"},
    {"empty", "", std::nullopt, ""},
    {"printable UTF-8 stays", "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac", std::nullopt,
     "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac"},
    {"NUL in the middle", std::string("Q1\0ABC", 6), 2, "Q1\\x00ABC"},
    {"escape sequence", "\x1b[2Jgone", 0, "\\x1b[2Jgone"},
    {"new line and tab", "a\nb\tc", 1, "a\\x0ab\\x09c"},
    {"DEL", "ab\x7f", 2, "ab\\x7f"},
    {"C1 control (CSI)",
     "x\xc2\x9b"
     "31m",
     1, "x\\xc2\\x9b31m"},
    {"U+00A0 is not a control", "a\xc2\xa0z", std::nullopt, "a\xc2\xa0z"},
    {"backslash is doubled", "a\\x41", std::nullopt, "a\\\\x41"},
    {"stray continuation byte", "a\x80z", std::nullopt, "a\\x80z"},
    {"Latin-1 byte", "caf\xe9", std::nullopt, "caf\\xe9"},
    {"cut-short sequence at the end", "ok\xe2\x82", std::nullopt, "ok\\xe2\\x82"},
    {"overlong slash", "\xc0\xaf", std::nullopt, "\\xc0\\xaf"},
    {"UTF-16 surrogate", "\xed\xa0\x80", std::nullopt, "\\xed\\xa0\\x80"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", std::nullopt, "\\xf4\\x90\\x80\\x80"},
    {"four-byte emoji stays", "\xf0\x9f\x93\xa1", std::nullopt, "\xf0\x9f\x93\xa1"},
};

class OutsideText : public testing::TestWithParam<TextCase> {};

TEST_P(OutsideText, ControlsAreFoundAndEveryUnsafeByteIsEscaped) {
    const TextCase& c = GetParam();
    EXPECT_EQ(firstControlCharacter(c.text), c.firstControl);
    const std::string shown = printableText(c.text);
    EXPECT_EQ(shown, c.printable);
    // What is printed holds no control character and is valid UTF-8 throughout: escaping it
    // again only doubles its backslashes.
    EXPECT_EQ(firstControlCharacter(shown), std::nullopt);
    // For the NUL row the first pass gives Q1\x00ABC and the second must give Q1\\x00ABC.
    std::string doubled;
    for (const char ch : shown) doubled += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    EXPECT_EQ(printableText(shown), doubled);
}

INSTANTIATE_TEST_SUITE_P(Texts, OutsideText, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& info) {
                             // GoogleTest needs unique names of letters, digits and underscores,
                             // so "C1 control (CSI)" becomes C1_control__CSI_. Rows that differ
                             // only in punctuation would clash.
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
