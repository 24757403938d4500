// Values put into a user text after its format was looked up in a catalogue.

#include "settings/ui_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UiTextTest, ValuesGoInAtTheirMarkers) {
    const struct {
        const char* format;
        std::vector<std::string> values;
        const char* filled;
    } cases[] = {
        {"Port {1} is held by {2}.",
         {"/dev/ttyACM0", "ModemManager"},
         "Port /dev/ttyACM0 is held by ModemManager."},
        // A translation may reorder the values or use one twice.
        {"{2} hält {1}; {2}!", {"/dev/ttyACM0", "minicom"}, "minicom hält /dev/ttyACM0; minicom!"},
        {"No values here.", {}, "No values here."},
        // A value is never read as a format: its own markers stay.
        {"{1} and {2}", {"{2}", "b"}, "{2} and b"},
        // A marker without a value, and what only looks like one, stay as they are.
        {"{1} {3} {0} {x} {12} {", {"a"}, "a {3} {0} {x} {12} {"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(fillIn(c.format, c.values), c.filled);
    }
}

TEST(UiTextTest, EnglishFillsTheUntranslatedFormat) {
    EXPECT_EQ(english(UserText(UI_TEXT("Group {1} is not active."), {"dialout"})),
              "Group dialout is not active.");
}

}  // namespace
