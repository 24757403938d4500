#include "settings/power_label.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

TEST(PowerLabel, OneSignificantDigitInMilliwattsBelow30dBmAndWattsFrom30) {
    const struct {
        double dBm;
        const char* label;
    } cases[] = {
        // The output power levels.
        {7, "5 mW"},
        {10, "10 mW"},
        {13, "20 mW"},
        {17, "50 mW"},
        {20, "100 mW"},
        {23, "200 mW"},
        // The reported power levels, across the change of unit.
        {0, "1 mW"},
        {3, "2 mW"},
        {27, "500 mW"},
        {30, "1 W"},
        {33, "2 W"},
        {37, "5 W"},
        {40, "10 W"},
        {47, "50 W"},
        {50, "100 W"},
        {57, "500 W"},
        // Just below 30 dBm rounds up to a thousand milliwatts: the unit follows the dBm value,
        // not the rounded power.
        {29.9, "1000 mW"},
        // Rounded to the nearest, not cut: 2.5 dBm is 1.78 mW.
        {2.5, "2 mW"},
        // Below 1 mW the digit stays significant instead of rounding to nothing.
        {-3, "0.5 mW"},
        {-10, "0.1 mW"},
        {-50, "1e-05 mW"},
        // The default stream form switches to an exponent beyond six digits.
        {90, "1e+06 W"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dBm);
        EXPECT_EQ(powerLabel(c.dBm), c.label);
    }
}

// A program-wide C++ locale with a decimal comma, as a translated front end might install.
struct DecimalComma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

class PowerLabelUnderCommaLocale : public testing::Test {
protected:
    void SetUp() override {
        previous_ = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    }
    void TearDown() override { std::locale::global(previous_); }

private:
    std::locale previous_;
};

TEST_F(PowerLabelUnderCommaLocale, KeepsTheDecimalPoint) {
    std::ostringstream check;
    check << 0.5;
    ASSERT_EQ(check.str(), "0,5");  // the locale really is in force for new streams
    EXPECT_EQ(powerLabel(-3), "0.5 mW");
}

TEST(PowerLabel, RejectsWhatIsNotAPower) {
    EXPECT_THROW(powerLabel(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_THROW(powerLabel(std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_THROW(powerLabel(-std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_THROW(powerLabel(4000), std::out_of_range);   // beyond the largest double in watts
    EXPECT_THROW(powerLabel(-4000), std::out_of_range);  // below the smallest in milliwatts
}

}  // namespace
