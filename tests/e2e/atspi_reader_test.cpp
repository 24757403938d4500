// The reading of gdbus answers: the end-to-end checks compare what the program shows with
// expected texts, so an answer misread here would fail them for the wrong reason, or pass them.

#include "atspi_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TokensCase {
    const char* answer;  // as gdbus prints it
    std::vector<std::string> tokens;
};

TEST(GvariantTokens, ReadsTheAnswersTheTreeGives) {
    const TokensCase cases[] = {
        {"([(':1.0', objectpath '/org/a11y/atspi/accessible/1')],)",
         {":1.0", "/org/a11y/atspi/accessible/1"}},
        {"(@a(so) [],)", {}},
        {"(<'Firmware version: v1.1.5-20180702'>,)", {"Firmware version: v1.1.5-20180702"}},
        {"([uint32 1124073728, 0],)", {"1124073728", "0"}},
        {"((50, -12, 543, 794),)", {"50", "-12", "543", "794"}},
        // An apostrophe switches the quotes; digits inside a text stay text.
        {"(<\"Don't unplug: 42 records\">,)", {"Don't unplug: 42 records"}},
        {"('it\\'s \\\"quoted\\\" \\\\ here',)", {"it's \"quoted\" \\ here"}},
        {"('Click here to read\\nbe avoided',)", {"Click here to read\nbe avoided"}},
        {"('\\u00b0C and \\U0001f600',)",
         {"\xC2\xB0"
          "C and \xF0\x9F\x98\x80"}},
        {"(<''>,)", {""}},
    };
    for (const TokensCase& c : cases) {
        EXPECT_EQ(e2e::gvariantTokens(c.answer), c.tokens) << c.answer;
    }
}

}  // namespace
