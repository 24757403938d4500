// glibc's device-number macros come before our header on purpose: the version's `major` and
// `minor` fields must compile with them defined, as they are wherever <libserialport.h> or system
// headers were included first. (Kept out of clang-format, which would put our header first.)
// clang-format off
#include <libserialport.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include "devicelink/firmware_version.h"
// clang-format on

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// FirmwareVersion, the global one. Inside the unnamed namespace below it would not be found, and
// failures would not show the version in this form.
void PrintTo(const FirmwareVersion& v, std::ostream* os) { *os << v.toString(); }

namespace {

// 4294967295, the largest value a version field can hold.
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

// The same release built one day earlier: the build date alone must make it older.
FirmwareVersion dayBefore(FirmwareVersion v) {
    // The argument is a copy, so the caller's version keeps its date. This is plain subtraction,
    // not calendar arithmetic: the first of a month becomes day 0, which still sorts lower. A date
    // of 0 would wrap to the largest value and sort higher, so callers must pass a nonzero date.
    --v.buildDate;
    return v;
}

// ---- Ordering

struct OrderCase {
    // Must sort strictly below `higher`; an equal pair would fail the test.
    FirmwareVersion lower;
    FirmwareVersion higher;
};

// Lives beside OrderCase in the unnamed namespace, where the lookup for that type searches.
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.lower.toString() << " < " << c.higher.toString();
}

class FirmwareVersionOrder : public testing::TestWithParam<OrderCase> {};

// Asks all six operators, and the four ordering ones in both directions, so an operator that
// compares fields in its own way cannot disagree unnoticed. For 1.0.9-99991231 against 1.1.0-0 the
// minor numbers 0 and 1 must settle every answer, despite the larger patch and date on the left.
TEST_P(FirmwareVersionOrder, EveryOperatorAgrees) {
    const FirmwareVersion a = GetParam().lower;
    const FirmwareVersion b = GetParam().higher;
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a <= b);
    EXPECT_FALSE(a > b);
    EXPECT_FALSE(a >= b);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(b >= a);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(b <= a);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirmwareVersionOrder,
                         testing::Values(
                             // Each field decides when all before it are equal.
                             OrderCase{{1, 0, 6, 20170130}, {2, 0, 6, 20170130}},
                             OrderCase{{1, 0, 6, 20170130}, {1, 1, 6, 20170130}},
                             OrderCase{{1, 0, 5, 20170130}, {1, 0, 6, 20170130}},
                             OrderCase{{1, 0, 6, 20170129}, {1, 0, 6, 20170130}},
                             // An earlier field decides over larger later ones.
                             OrderCase{{1, 0, 9, 99991231}, {1, 1, 0, 0}},
                             OrderCase{{0, kMax, kMax, kMax}, {1, 0, 0, 0}},
                             // Unsigned: the top bit set is the largest value, not a negative one.
                             OrderCase{{1, 0, 0, 1}, {1, 0, 0, kMax}},
                             OrderCase{{1, 0, 0, 0}, {kMax, 0, 0, 0}}));

// Covers the case the ordered pairs leave out: on a tie, <= and >= hold while < and != do not. The
// parentheses around each braced version are needed, since the preprocessor would otherwise split
// the macro's argument at the commas.
TEST(FirmwareVersionEquality, EqualVersions) {
    const FirmwareVersion v{1, 0, 6, 20170130};
    EXPECT_TRUE(v == (FirmwareVersion{1, 0, 6, 20170130}));
    EXPECT_TRUE(v <= (FirmwareVersion{1, 0, 6, 20170130}));
    EXPECT_TRUE(v >= (FirmwareVersion{1, 0, 6, 20170130}));
    EXPECT_FALSE(v != (FirmwareVersion{1, 0, 6, 20170130}));
    EXPECT_FALSE(v < (FirmwareVersion{1, 0, 6, 20170130}));
    // A default version is all zeros, which the capability tests below use as the oldest firmware.
    EXPECT_EQ(FirmwareVersion(), (FirmwareVersion{0, 0, 0, 0}));
}

// ---- Text form and parsing

struct TextCase {
    FirmwareVersion version;
    // Must start with "v", because the test strips the first character to get the bare form.
    const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.text; }

class FirmwareVersionText : public testing::TestWithParam<TextCase> {};

// Runs each row in both directions, so printing and parsing cannot drift apart.
TEST_P(FirmwareVersionText, PrintsAndReadsBack) {
    const TextCase& c = GetParam();
    EXPECT_EQ(c.version.toString(), c.text);

    FirmwareVersion parsed;
    // ASSERT ends the test here on failure, so a version that was not filled in is not compared.
    ASSERT_TRUE(FirmwareVersion::parse(c.text, parsed));
    EXPECT_EQ(parsed, c.version);
    // The simulator's options also take the version without the leading "v".
    FirmwareVersion parsedBare;
    // "v1.0.6-20170130" becomes "1.0.6-20170130", which must parse to the same version.
    ASSERT_TRUE(FirmwareVersion::parse(std::string(c.text).substr(1), parsedBare));
    EXPECT_EQ(parsedBare, c.version);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirmwareVersionText,
                         testing::Values(TextCase{{1, 0, 6, 20170130}, "v1.0.6-20170130"},
                                         TextCase{{1, 1, 5, 20180702}, "v1.1.5-20180702"},
                                         TextCase{{0, 0, 0, 0}, "v0.0.0-0"},
                                         TextCase{{10, 20, 305, 7}, "v10.20.305-7"},
                                         TextCase{{kMax, kMax, kMax, kMax},
                                                  "v4294967295.4294967295.4294967295-4294967295"}));

// A parser that took a leading 0 as octal would stop at the 8 in 020180702. The text form is
// therefore not unique: this version prints back without the zeros.
TEST(FirmwareVersionParse, AcceptsLeadingZerosAsDecimal) {
    FirmwareVersion v;
    ASSERT_TRUE(FirmwareVersion::parse("01.01.05-020180702", v));
    EXPECT_EQ(v, (FirmwareVersion{1, 1, 5, 20180702}));
}

// The parameter is a std::string rather than a character pointer so that a row can contain a NUL
// character.
class FirmwareVersionParseRejects : public testing::TestWithParam<std::string> {};

// The target starts with four nonzero, distinct fields, so a partial write shows. In
// "1.1.5-2018070a" three fields are good before the last one fails, and the target must still read
// 7, 8, 9, 10.
TEST_P(FirmwareVersionParseRejects, LeavesTheTargetUntouched) {
    const FirmwareVersion before{7, 8, 9, 10};
    FirmwareVersion v = before;
    EXPECT_FALSE(FirmwareVersion::parse(GetParam(), v));
    EXPECT_EQ(v, before);
}

// Rows with spaces and signs matter because the C library's number conversions skip leading blanks
// and accept + and -. The last row gives its length, 15, explicitly: 14 visible characters and a
// NUL. Built without the length it would end at the NUL and be a valid version.
INSTANTIATE_TEST_SUITE_P(Junk, FirmwareVersionParseRejects,
                         testing::Values("", "v", "1", "1.1.5", "v1.1.5", "1.1-20180702", "1.1.5-",
                                         "1.1.5.20180702", "1-1-5-20180702", "1..5-20180702",
                                         ".1.5-20180702", "1.1.5-20180702-1", "V1.1.5-20180702",
                                         "vv1.1.5-20180702", "x1.1.5-20180702", " 1.1.5-20180702",
                                         "1.1.5-20180702 ", "1. 1.5-20180702", "-1.1.5-20180702",
                                         "+1.1.5-20180702", "1.-1.5-20180702", "1.+1.5-20180702",
                                         "1.a.5-20180702", "0x1.1.5-20180702", "1.1.5-2018070a",
                                         std::string("1.1.5-20180702\0", 15)));

// 4294967296 is one more than a field can hold and would wrap to 0 in 32 bits, so each position is
// tried with it. The last row is too large even for 64 bits, which catches a parser that checks
// the range only after a wider sum has itself overflowed.
INSTANTIATE_TEST_SUITE_P(OutOfRange, FirmwareVersionParseRejects,
                         testing::Values("4294967296.0.0-0", "0.4294967296.0-0", "0.0.4294967296-0",
                                         "0.0.0-4294967296",
                                         "0.0.0-99999999999999999999999999999999"));

// ---- Capability checks at the release that introduced them

struct GateCase {
    const char* name;
    // Wraps checks that take different arguments, such as a message number or a board, into one
    // signature so that a single test can run them all.
    std::function<bool(const FirmwareVersion&)> check;
    // The first release that passes, date included. Its date must not be 0, as the test steps one
    // day back from it.
    FirmwareVersion required;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class FirmwareCapabilityGate : public testing::TestWithParam<GateCase> {};

// Pins the boundary from both sides. For Message19, 1.1.1-20170803 passes and 1.1.1-20170802 does
// not, though the release numbers are the same.
TEST_P(FirmwareCapabilityGate, OpensExactlyAtTheRequiredRelease) {
    const GateCase& c = GetParam();
    EXPECT_TRUE(c.check(c.required));
    EXPECT_FALSE(c.check(dayBefore(c.required)));
    EXPECT_FALSE(c.check(FirmwareVersion{}));
    // A later release built on any date, and the same release rebuilt later, both qualify.
    EXPECT_TRUE(c.check(FirmwareVersion{c.required.major + 1, 0, 0, 0}));
    // One more on the date shows that the check is "at least", not "equal to".
    EXPECT_TRUE(c.check(FirmwareVersion{c.required.major, c.required.minor, c.required.patch,
                                        c.required.buildDate + 1}));
}

// Each lambda fixes the number or board to ask about, and the braces after it are the required
// release. The last argument turns each row's name into its test name, so names must stay unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Releases, FirmwareCapabilityGate,
    testing::Values(GateCase{"Message16",
                             [](const FirmwareVersion& v) { return v.supportsMessage(16); },
                             {1, 0, 4, 20170109}},
                    GateCase{"Message17",
                             [](const FirmwareVersion& v) { return v.supportsMessage(17); },
                             {1, 0, 4, 20170109}},
                    GateCase{"Message19",
                             [](const FirmwareVersion& v) { return v.supportsMessage(19); },
                             {1, 1, 1, 20170803}},
                    GateCase{"Message20",
                             [](const FirmwareVersion& v) { return v.supportsMessage(20); },
                             {1, 1, 2, 20171009}},
                    GateCase{"Setting14",
                             [](const FirmwareVersion& v) { return v.supportsSetting(14); },
                             {1, 0, 6, 20170130}},
                    GateCase{"Setting15",
                             [](const FirmwareVersion& v) { return v.supportsSetting(15); },
                             {1, 0, 6, 20170130}},
                    GateCase{"Setting16",
                             [](const FirmwareVersion& v) { return v.supportsSetting(16); },
                             {1, 1, 3, 20171012}},
                    GateCase{"Setting18",
                             [](const FirmwareVersion& v) { return v.supportsSetting(18); },
                             {1, 1, 5, 20180702}},
                    GateCase{"CwIdent",
                             [](const FirmwareVersion& v) { return v.supportsCwIdent(); },
                             {1, 0, 6, 20170130}},
                    GateCase{"ExtendedWspr",
                             [](const FirmwareVersion& v) { return v.supportsExtendedWspr(); },
                             {1, 1, 5, 20180702}},
                    GateCase{"HardwareAlderRev2",
                             [](const FirmwareVersion& v) { return v.supportsHardware(1, 2); },
                             {1, 1, 0, 20170605}},
                    GateCase{"HardwareBirchRev1",
                             [](const FirmwareVersion& v) { return v.supportsHardware(2, 1); },
                             {1, 1, 0, 20170605}}),
    [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// ---- Whole ranges of message types and device variables
// Each row is one firmware; character i of `expected` says whether type or id i is supported.

struct RangeCase {
    // Its length sets how many numbers are tried: 22 characters cover 0 to 21.
    const char* expected;
    FirmwareVersion version;
};

// Taking a pointer to a member function lets messages and settings share one loop; both checks
// have the same signature.
void expectRange(const RangeCase& c, bool (FirmwareVersion::*check)(uint32_t) const) {
    const std::string expected = c.expected;
    for (uint32_t i = 0; i < expected.size(); ++i) {
        // EXPECT lets the loop go on after a mismatch, so one run reports every wrong number, each
        // with its firmware.
        EXPECT_EQ((c.version.*check)(i), expected[i] == '1')
            << "firmware " << c.version.toString() << ", number " << i;
    }
    // Far beyond anything defined, including a value that a signed comparison would see as -1.
    EXPECT_FALSE((c.version.*check)(100)) << c.version.toString();
    EXPECT_FALSE((c.version.*check)(kMax)) << c.version.toString();
}

// Rows come in pairs one day apart around a release: 16 and 17 open between 20170108 and 20170109,
// and 19 between 20170802 and 20170803. Types 18 and 21 stay closed even for 9.9.9, so support is
// not a simple upper limit that grows with the version.
TEST(FirmwareSupportsMessage, TypesZeroToTwentyOne) {
    //    0         1         2
    //    0123456789012345678901
    const RangeCase cases[] = {
        {"1111111111111111000000", {0, 0, 0, 0}},
        {"1111111111111111000000", {1, 0, 4, 20170108}},
        {"1111111111111111110000", {1, 0, 4, 20170109}},
        {"1111111111111111110000", {1, 1, 1, 20170802}},
        {"1111111111111111110100", {1, 1, 1, 20170803}},
        {"1111111111111111110110", {1, 1, 2, 20171009}},
        {"1111111111111111110110", {9, 9, 9, 99991231}},
    };
    for (const RangeCase& c : cases) {
        expectRange(c, &FirmwareVersion::supportsMessage);
    }
}

// Settings open in steps of their own: 0 to 13 for any firmware, 14 and 15 from 1.0.6, 16 from
// 1.1.3 and 18 from 1.1.5. Id 17 remains closed between two open ones, so a plain "up to 18"
// comparison would fail here.
TEST(FirmwareSupportsSetting, IdsZeroToTwentyOne) {
    //    0         1         2
    //    0123456789012345678901
    const RangeCase cases[] = {
        {"1111111111111100000000", {0, 0, 0, 0}},
        {"1111111111111111000000", {1, 0, 6, 20170130}},
        {"1111111111111111100000", {1, 1, 3, 20171012}},
        {"1111111111111111101000", {1, 1, 5, 20180702}},
        {"1111111111111111101000", {9, 9, 9, 99991231}},
    };
    for (const RangeCase& c : cases) {
        expectRange(c, &FirmwareVersion::supportsSetting);
    }
}

// ---- Hardware an image runs on

struct HardwareCase {
    uint32_t variant;
    uint32_t revision;
    FirmwareVersion image;
    bool expected;
};

// Support depends on the exact pair of variant and revision. Revision 2 runs for variant 1 but not
// for variant 2, so neither number can be checked alone, and a higher revision does not inherit
// support from a lower one.
TEST(FirmwareSupportsHardware, Boards) {
    const FirmwareVersion newest{9, 9, 9, 99991231};
    const HardwareCase cases[] = {
        // The first Alder board runs every image.
        {1, 1, {0, 0, 0, 0}, true},
        {1, 1, newest, true},
        {1, 2, {1, 1, 0, 20170604}, false},
        {1, 2, {1, 1, 0, 20170605}, true},
        {2, 1, {1, 0, 6, 20170130}, false},
        {2, 1, {1, 1, 0, 20170605}, true},
        // Boards no image was built for, however new the image.
        {2, 2, newest, false},
        {1, 3, newest, false},
        {3, 1, newest, false},
        {0, 0, newest, false},
        {0, 1, newest, false},
        {1, 0, newest, false},
        {kMax, 1, newest, false},
    };
    // The message names board and image, since these rows carry no name of their own.
    for (const HardwareCase& c : cases) {
        EXPECT_EQ(c.image.supportsHardware(c.variant, c.revision), c.expected)
            << "variant " << c.variant << " revision " << c.revision << " image "
            << c.image.toString();
    }
}

}  // namespace
