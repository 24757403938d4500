// Numbers and texts as the user types them on the command line: what is taken, and that every
// refusal names the option and shows the value, escaped, with a range a person can read.

#include "settings/typed_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devicelink/outside_text.h"
#include "workflows/rf_test.h"

namespace {

using testing::HasSubstr;

TEST(TypedValues, WholeNumbers) {
    // The whole text must be digits: a sign, a space on either side, a hexadecimal prefix or an
    // exponent is refused even where the number meant would be in range. The last case gives its
    // length explicitly, because a plain literal would end at the NUL and test "5" instead.
    const struct {
        std::string text;
        std::optional<int64_t> value;  // none: refused
    } cases[] = {
        {"0", 0},
        {"200000000", 200000000},
        {"-1", std::nullopt},  // below the range
        {"200000001", std::nullopt},
        {"", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5x", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999999999999999", std::nullopt},  // beyond int64_t
        {std::string("5\0", 2), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printableText(c.text));
        try {
            // This covers both outcomes. If a text that should be refused is taken, the returned
            // number is compared with an empty optional and fails; if a good one is refused, the
            // handler fails because a value was expected.
            EXPECT_EQ(wholeNumberWithin("--frequency", c.text, 0, 200000000), c.value);
        } catch (const ValueRefused& refused) {
            EXPECT_FALSE(c.value);
            EXPECT_EQ(std::string(refused.what()),
                      "--frequency must be a whole number from 0 to 200000000, not \"" +
                          printableText(c.text) + "\"");
        }
    }
}

TEST(TypedValues, DecimalNumbers) {
    // Both ends of the range are taken, 0.1 and 86400, and 0.09 and 86400.5 fall just outside.
    // "nan" matters on its own: it compares false with both limits, so a check written as "below
    // or above" would let it through. The 400 nines exceed what a double can hold.
    const struct {
        std::string text;
        std::optional<double> value;  // none: refused
    } cases[] = {
        {"1", 1.0},
        {"0.5", 0.5},
        {".5", 0.5},
        {"86400", 86400},
        {"0.1", 0.1},
        {"0", std::nullopt},
        {"0.09", std::nullopt},
        {"86400.5", std::nullopt},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1e3", std::nullopt},
        {"1.2.3", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"2s", std::nullopt},
        {std::string(400, '9'), std::nullopt},
    };
    for (const auto& c : cases) {
        // Cut short for the sake of the 400-digit case.
        SCOPED_TRACE(c.text.substr(0, 20));
        try {
            EXPECT_EQ(decimalWithin("--seconds", c.text, 0.1, 86400), c.value);
        } catch (const ValueRefused& refused) {
            EXPECT_FALSE(c.value);
            // The range as a person writes it, whatever the value was.
            EXPECT_THAT(refused.what(),
                        HasSubstr("--seconds must be a number from 0.1 to 86400, "));
            // The message may be less than 80 characters longer than what was typed, which leaves
            // room for the option and a short range but not for limits written out with long tails
            // of digits.
            EXPECT_LT(std::string(refused.what()).size(), 80 + c.text.size());
        }
    }
}

TEST(TypedValues, ControlCharactersAreRefusedAndShownEscaped) {
    const auto check = [](const std::string& text) { refuseControlCharacters("callsign", text); };
    // The last case is U+009B, a control character that UTF-8 writes as two bytes. Looking only
    // for bytes below 0x20 and 0x7F would miss it, while refusing any byte from 0x80 up would also
    // refuse the letter in the third case. Both of its bytes are shown, each as two lower-case hex
    // digits.
    const struct {
        std::string text;
        const char* refusal;  // nullptr: taken
    } cases[] = {
        {"Q1ABC", nullptr},
        {"Q1 AB", nullptr},
        {"K\xc3\xb6ln", nullptr},  // UTF-8 letters are not controls
        {"", nullptr},
        {std::string("Q1\0AB", 5), "callsign: control characters are not allowed: \"Q1\\x00AB\""},
        {"Q1\x1b[31m", "callsign: control characters are not allowed: \"Q1\\x1b[31m\""},
        {"Q1\tAB", "callsign: control characters are not allowed: \"Q1\\x09AB\""},
        {"Q1AB\n", "callsign: control characters are not allowed: \"Q1AB\\x0a\""},
        {"Q1\x7f", "callsign: control characters are not allowed: \"Q1\\x7f\""},
        {"Q1\xc2\x9b", "callsign: control characters are not allowed: \"Q1\\xc2\\x9b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printableText(c.text));
        try {
            check(c.text);
            // Reached only when the text was taken, so a missing refusal is caught here.
            EXPECT_EQ(c.refusal, nullptr);
        } catch (const ValueRefused& refused) {
            ASSERT_NE(c.refusal, nullptr);
            EXPECT_EQ(std::string(refused.what()), c.refusal);
        }
    }
}

// The options as typed, before any device is asked: the ranges both programs share, and the
// questions every board raises (the band rule for one board is in rf_test_rule_test.cpp).
TEST(RfTestValues, EachOptionIsCheckedAndAFrequencyNeedsTheUsersWordWhereEveryBoardDoes) {
    // The first flag allows transmitting outside the WSPR bands, the second allows 60 m. They are
    // filled in by position, so swapping the members of RfTestConsent would silently exchange the
    // two.
    const RfTestConsent none;
    const RfTestConsent sixty{false, true};
    const RfTestConsent outside{true, false};
    const RfTestConsent both{true, true};
    // The two consents answer separate questions and neither stands in for the other: 5300000 Hz
    // is in the 60 m range but in no WSPR window, so it needs both, and with only one given the
    // refusal names the other. Consent never widens the number range: 0 and 2499 Hz are refused
    // even with both. 2500 and 200000000 Hz are inside the range, yet still need the outside
    // consent.
    const struct {
        const char* what;
        std::string frequency;
        std::string bias;
        std::optional<std::string> seconds;
        RfTestConsent consent;
        const char* refusal;  // a part of it; nullptr: taken
    } cases[] = {
        {"defaults, until stopped", "14097100", "411", std::nullopt, none, nullptr},
        {"a fraction of a second", "14097100", "0", "0.2", none, nullptr},
        {"the highest bias", "14097100", "1000", "86400", none, nullptr},
        {"frequency 0", "0", "411", std::nullopt, both,
         "--frequency must be a whole number from 2500 to 200000000"},
        {"just below the lowest", "2499", "411", std::nullopt, both, "--frequency must be"},
        {"the lowest", "2500", "411", std::nullopt, outside, nullptr},
        {"the highest", "200000000", "411", std::nullopt, outside, nullptr},
        {"frequency above the range", "200000001", "411", std::nullopt, both,
         "to 200000000, not \"200000001\""},
        {"bias just too large", "14097100", "1001", std::nullopt, none,
         "--bias must be a whole number from 0 to 1000"},
        {"negative bias", "14097100", "-1", std::nullopt, none, "--bias must be"},
        {"seconds nan", "14097100", "411", "nan", none, "--seconds must be a number from 0.1"},
        {"seconds 0", "14097100", "411", "0", none, "--seconds"},
        {"seconds inf", "14097100", "411", "inf", none, "--seconds"},
        {"a 60m band's centre", "5288700", "411", std::nullopt, none, "pass --allow-60m"},
        {"the other 60m band", "5366200", "411", std::nullopt, outside, "pass --allow-60m"},
        {"60m allowed", "5288700", "411", std::nullopt, sixty, nullptr},
        {"60m outside a WSPR window, 60m allowed only", "5300000", "411", std::nullopt, sixty,
         "--frequency: 5300000 Hz lies outside every WSPR band"},
        {"60m outside a WSPR window, outside allowed only", "5300000", "411", std::nullopt, outside,
         "--allow-60m"},
        {"60m outside a WSPR window, both allowed", "5300000", "411", std::nullopt, both, nullptr},
        {"aviation emergency", "121500000", "411", "0.2", none,
         "121500000 Hz lies outside every WSPR band; a carrier there may disturb other radio "
         "services. Pass --outside-bands to transmit there anyway"},
        {"aviation emergency, outside allowed", "121500000", "411", "0.2", outside, nullptr},
        {"a band only the Birch board has, before asking the board", "50294500", "411",
         std::nullopt, none, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const RfTestValues values = rfTestValues(c.frequency, c.bias, c.seconds, c.consent);
            EXPECT_EQ(c.refusal, nullptr);
            // Comparing the number's text with what was typed spares the table a second column. It
            // works because the accepted frequencies and biases are written without leading zeros.
            EXPECT_EQ(std::to_string(values.frequency), c.frequency);
            EXPECT_EQ(std::to_string(values.bias), c.bias);
            // Only the presence is compared: without the option there must be no limit, which is
            // different from a limit of 0. The parsed value itself is covered by DecimalNumbers.
            EXPECT_EQ(values.seconds.has_value(), c.seconds.has_value());
        } catch (const ValueRefused& refused) {
            // If a case meant to pass is refused, the message is printed and the test stops here,
            // before HasSubstr would be given a null pointer.
            ASSERT_NE(c.refusal, nullptr) << refused.what();
            EXPECT_THAT(refused.what(), HasSubstr(c.refusal));
        }
    }
}

}  // namespace
