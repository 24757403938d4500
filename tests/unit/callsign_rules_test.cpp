#include "settings/callsign_rules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// A release without extended WSPR, the same release built a day early, and the first with it.
constexpr FirmwareVersion kV114{1, 1, 4, 20171201};
constexpr FirmwareVersion kV115Early{1, 1, 5, 20180701};
constexpr FirmwareVersion kV115{1, 1, 5, 20180702};
constexpr FirmwareVersion kV120{1, 2, 0, 20190301};

// ---- Normalisation

TEST(NormaliseCallsign, TrimsBlanksAtBothEndsThenUpperCases) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"  q1abc  ", "Q1ABC"},
        {"\tq1abc\r\n", "Q1ABC"},
        {"\v\fq1abc \t", "Q1ABC"},
        {"Q1ABC", "Q1ABC"},
        {"q1abc/p", "Q1ABC/P"},
        {" q1 ab ", "Q1 AB"},  // inner spaces belong to the callsign
        {"q\t1", "Q\t1"},      // only the ends are trimmed, of every kind of blank
        {" \t\r\n\v\f ", ""},
        {"", ""},
        {"\xc3\xa4q1", "\xc3\xa4Q1"},  // bytes beyond ASCII pass unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(normaliseCallsign(c.text), c.expected);
    }
}

TEST(NormaliseCallsign, LowerCaseWithBlanksBecomesAStandardCallsign) {
    EXPECT_TRUE(isStandardCallsign(normaliseCallsign("  q1abc \n")));
}

// ---- Standard and compound patterns

enum class Kind { Standard, Compound, Neither };

struct PatternCase {
    std::string text;
    Kind kind;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text) << " is "
        << (c.kind == Kind::Standard   ? "standard"
            : c.kind == Kind::Compound ? "compound"
                                       : "neither");
}

class CallsignPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(CallsignPattern, MatchesExactlyTheExpectedPattern) {
    const PatternCase& c = GetParam();
    EXPECT_EQ(isStandardCallsign(c.text), c.kind == Kind::Standard);
    EXPECT_EQ(isCompoundCallsign(c.text), c.kind == Kind::Compound);
}

INSTANTIATE_TEST_SUITE_P(
    Standard, CallsignPattern,
    testing::Values(PatternCase{"Q1ABC", Kind::Standard}, PatternCase{"Q12", Kind::Standard},
                    PatternCase{"Q1", Kind::Standard},  // the letter tail may be empty
                    PatternCase{"QQ1ABC", Kind::Standard}, PatternCase{"1Q1ABC", Kind::Standard},
                    PatternCase{" Q1AB", Kind::Standard},  // a space as the optional first char
                    PatternCase{"Q1 AB", Kind::Standard},  // spaces in the letter tail
                    PatternCase{"Q1A  ", Kind::Standard}));

INSTANTIATE_TEST_SUITE_P(Compound, CallsignPattern,
                         testing::Values(PatternCase{"Q1ABC/P", Kind::Compound},
                                         PatternCase{"Q1ABC/0", Kind::Compound},
                                         PatternCase{"Q1ABC/10", Kind::Compound},
                                         PatternCase{"Q1ABC/99", Kind::Compound},
                                         PatternCase{"QA/Q1ABC", Kind::Compound},
                                         PatternCase{"Q1A/Q1ABC", Kind::Compound},
                                         PatternCase{"Q A/Q1ABC", Kind::Compound},
                                         PatternCase{"/Q1ABC", Kind::Compound}));  // empty prefix

INSTANTIATE_TEST_SUITE_P(
    Neither, CallsignPattern,
    testing::Values(PatternCase{"Q1ABCD", Kind::Neither},    // four letters after the digit
                    PatternCase{"Q1ABC/05", Kind::Neither},  // two-digit suffix from 10 only
                    PatternCase{"Q1ABC/100", Kind::Neither}, PatternCase{"Q1ABC/PP", Kind::Neither},
                    PatternCase{"ABCD/Q1ABC", Kind::Neither},  // prefix of four
                    PatternCase{"QA/Q1ABC/P", Kind::Neither}, PatternCase{"Q1ABC/", Kind::Neither},
                    PatternCase{"QA/", Kind::Neither}, PatternCase{"Q 1AB", Kind::Neither},
                    PatternCase{"QQ", Kind::Neither}, PatternCase{"", Kind::Neither},
                    PatternCase{"q1abc", Kind::Neither},     // the checks take normalised text
                    PatternCase{"Q1ABC\n", Kind::Neither},   // a whole-text match, not a line match
                    PatternCase{"Q1ABC/P ", Kind::Neither},  // nor a prefix match
                    PatternCase{"QQQ1ABC", Kind::Neither},   // nor a suffix match
                    PatternCase{std::string("Q1\0AB", 5), Kind::Neither},
                    PatternCase{std::string(100000, 'Q'), Kind::Neither}));

// ---- Firmware-aware check

TEST(IsValidCallsign, CompoundCallsignsNeedExtendedWsprFirmware) {
    const struct {
        FirmwareVersion firmware;
        const char* callsign;
        bool valid;
    } cases[] = {
        {kV114, "Q1ABC", true},    {kV114, "Q1ABC/P", false},        {kV114, "/Q1ABC", false},
        {kV114, "Q1ABCD", false},  {kV115Early, "Q1ABC", true},      {kV115Early, "Q1ABC/P", false},
        {kV115, "Q1ABC", true},    {kV115, "Q1ABC/P", true},         {kV115, "QA/Q1ABC", true},
        {kV115, "Q1ABCD", false},  {kV115, "Q1ABC/05", false},       {kV115, "", false},
        {kV120, "Q1ABC/10", true}, {FirmwareVersion{}, "Q12", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware.toString() + " " + c.callsign);
        EXPECT_EQ(isValidCallsign(c.firmware, c.callsign), c.valid);
    }
}

// ---- Message-type note

const char kInvalid[] = "Callsign is not valid";
const char kStandard[] = "Will use standard WSPR (type 1 messages).";
const char kStandardWithHint[] =
    "Will use standard WSPR (type 1 messages).\nTo use extended WSPR, enter a 6 character locator.";
const char kStandardLimited[] =
    "Will use standard WSPR (type 1 messages).\nThe transmitted locator will be limited to 4 "
    "characters.";
const char kExtended13[] = "Will use extended WSPR (type 1 & 3 messages).";
const char kExtended23[] =
    "Will use extended WSPR (type 2 & 3 messages), \ndue to the compound callsign.";
const char kUnsupported[] = "Extended WSPR unsupported, update firmware";

struct NoteCase {
    const char* name;
    bool hasModel;
    bool extendedUsable;
    const char* callsign;
    FirmwareVersion firmware;
    bool sixCharOption;
    bool longLocator;
    MessageTypeState state;
    const char* text;
    bool link;
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class MessageTypeNoteTest : public testing::TestWithParam<NoteCase> {};

TEST_P(MessageTypeNoteTest, StateTextAndLink) {
    const NoteCase& c = GetParam();
    const MessageTypeNote note = messageTypeNote(c.hasModel, c.extendedUsable, c.callsign,
                                                 c.firmware, c.sixCharOption, c.longLocator);
    EXPECT_EQ(note.state, c.state);
    EXPECT_EQ(note.text, c.text);
    EXPECT_EQ(note.showExtendedLink, c.link);
}

using S = MessageTypeState;

// Columns: model, extended usable, callsign, firmware, 6-char option, long locator.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageTypeNoteTest,
    testing::Values(
        // Connected to extended WSPR firmware.
        NoteCase{"OptionShortLocatorGivesHint", true, true, "Q1ABC", kV115, true, false,
                 S::Standard, kStandardWithHint, false},
        NoteCase{"OptionLongLocatorGivesType13", true, true, "Q1ABC", kV115, true, true,
                 S::Extended13, kExtended13, true},
        NoteCase{"NoOptionLongLocatorIsLimited", true, true, "Q1ABC", kV115, false, true,
                 S::Standard, kStandardLimited, false},
        NoteCase{"NoOptionShortLocator", true, true, "Q1ABC", kV115, false, false, S::Standard,
                 kStandard, false},
        NoteCase{"CompoundGivesType23", true, true, "Q1ABC/P", kV115, false, false, S::Extended23,
                 kExtended23, true},
        NoteCase{"CompoundOutranksTheOption", true, true, "QA/Q1ABC", kV115, true, true,
                 S::Extended23, kExtended23, true},
        NoteCase{"InvalidCallsign", true, true, "Q1ABCD", kV115, true, true, S::Invalid, kInvalid,
                 false},
        NoteCase{"EmptyCallsign", true, true, "", kV115, false, false, S::Invalid, kInvalid, false},
        // Firmware without extended WSPR: the note asks for an update, whatever the callsign.
        NoteCase{"OldFirmwareStandard", true, false, "Q1ABC", kV114, false, false, S::Standard,
                 kUnsupported, false},
        NoteCase{"OldFirmwareIgnoresTheOption", true, false, "Q1ABC", kV114, true, true,
                 S::Standard, kUnsupported, false},
        NoteCase{"OldFirmwareInvalidCallsign", true, false, "Q1ABCD", kV114, false, false,
                 S::Invalid, kUnsupported, false},
        NoteCase{"OldFirmwareRejectsCompound", true, false, "Q1ABC/P", kV114, false, false,
                 S::Invalid, kUnsupported, false},
        NoteCase{"EarlyBuildRejectsCompound", true, false, "Q1ABC/P", kV115Early, false, false,
                 S::Invalid, kUnsupported, false},
        // Disconnected: the replacement text does not hide the link of an extended state.
        NoteCase{"DisconnectedCompound", true, false, "Q1ABC/P", kV115, false, false, S::Extended23,
                 kUnsupported, true},
        NoteCase{"NoModel", false, false, "Q1ABC", kV115, true, true, S::Invalid, kUnsupported,
                 false}),
    [](const testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

// ---- Maidenhead locator

TEST(LocatorError, FirstFailingRuleFromTheLeft) {
    const char* const kLength = "Locator should be 4 or 6 characters long";
    const char* const kField = "1st and 2nd characters of locator should be between A and R";
    const char* const kSquare = "3rd and 4th characters of locator should be digits";
    const char* const kSubsquare = "5th and 6th characters of locator should be between a and x";
    const struct {
        std::string locator;
        std::string error;
    } cases[] = {
        {"jo01", ""},
        {"JO01", ""},
        {"RR99xx", ""},
        {"AA00AA", ""},
        {"rr99XX", ""},
        {"Jo01aB", ""},
        {"", kLength},
        {"JO0", kLength},
        {"JO01a", kLength},
        {"JO01abc", kLength},
        {"ZZ", kLength},  // length is checked before any character
        {"JS01", kField},
        {"SO01", kField},
        {"YO01", kField},
        {"jz01", kField},
        {"1O01", kField},
        {"JS0A", kField},  // the field letters fail before the digits
        {"JO0A", kSquare},
        {"JOA1", kSquare},
        {"JO0Ayz", kSquare},
        {"JO01YZ", kSubsquare},
        {"JO01ay", kSubsquare},
        {"JO01za", kSubsquare},
        {"JO0112", kSubsquare},
        {"JO01\xc3\xa4", kSubsquare},  // a non-ASCII letter counts by its bytes and never passes
        {std::string{'J', 'O', '\0', '1'}, kSquare},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.locator));
        EXPECT_EQ(locatorError(c.locator), c.error);
    }
}

TEST(LocatorError, EveryLetterOfTheAlphabetPassesAsASubsquare) {
    // The field's filter and the check must agree: what the user may type in positions 5 and 6
    // is either a letter the check accepts or a digit it rejects with the subsquare message.
    for (const char* p = kMaidenheadAlphabet; *p != '\0'; ++p) {
        const std::string locator = std::string("JO01") + *p + *p;
        const bool digit = *p >= '0' && *p <= '9';
        SCOPED_TRACE(locator);
        EXPECT_EQ(locatorError(locator).empty(), !digit);
    }
}

// What the locator field lets a key add: each place takes only what a locator holds there.
TEST(IsLocatorSoFar, EachCharacterFitsItsPlace) {
    const struct {
        const char* text;
        bool soFar;
    } cases[] = {
        {"", true},         {"J", true},        {"jo", true},     {"JO0", true},
        {"JO01", true},     {"JO01k", true},    {"JO01KX", true}, {"AR99ax", true},
        {"Z", false},       {"S", false},       {"9", false},     {"JS", false},
        {"JOA", false},     {"JO0Y", false},    {"JO01Y", false}, {"JO019", false},
        {"JO01KXA", false}, {"JO01KK0", false}, {"J O", false},   {"\xC3\x84", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(isLocatorSoFar(c.text), c.soFar);
        // A locator the check accepts always got there key by key.
        if (locatorError(c.text).empty()) {
            EXPECT_TRUE(c.soFar);
        }
    }
}

// ---- CW identification

TEST(CwCallsign, StoredUpperCasedWholeAndUncut) {
    const struct {
        std::string text;
        std::string stored;
    } cases[] = {
        {"q1abc", "Q1ABC"},
        {"de q1abc/p", "DE Q1ABC/P"},
        {" q1abc ", " Q1ABC "},  // free text: no trimming
        {"", ""},
        {"abcdefghijklmnop", "ABCDEFGHIJKLMNOP"},  // longer than the field allows: nothing lost
        {"\xc3\xa4q", "\xc3\xa4Q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cwCallsignToStore(c.text), c.stored);
    }
}

TEST(CwIdent, OnOnlyWithFrequencyAndCallsign) {
    EXPECT_TRUE(cwIdentEnabled(14096950, "Q1ABC"));
    EXPECT_FALSE(cwIdentEnabled(0, "Q1ABC"));
    EXPECT_FALSE(cwIdentEnabled(14096950, ""));
    EXPECT_FALSE(cwIdentEnabled(0, ""));
}

TEST(CwIdent, FrequencyIs150HzBelowTheBandCentre) {
    EXPECT_EQ(cwIdentFrequencyFor(14097100), 14096950u);  // 20m
    EXPECT_EQ(cwIdentFrequencyFor(475700), 475550u);      // 630m
    EXPECT_EQ(cwIdentFrequencyFor(50294500), 50294350u);  // 6m
    // The device variable is 32 bits wide: only the low 32 bits are kept.
    EXPECT_EQ(cwIdentFrequencyFor((uint64_t{1} << 32) + 1000), 850u);
}

}  // namespace
