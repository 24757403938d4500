// Values put into a user text after its format was looked up in a catalogue.

#include "devicelink/ui_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "jobs/async_task.h"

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

// A failure keeps its format and values for the window, and the job hands them on with its
// English text; any other exception's text goes on as a fixed text.
TEST(UiTextTest, FailuresCarryTheirFormatThroughAJob) {
    struct Failing : AsyncTask {
        explicit Failing(std::exception_ptr error_) : error(std::move(error_)) {}
        void run() override { std::rethrow_exception(error); }
        std::exception_ptr error;
    };
    const struct {
        const char* what;
        std::exception_ptr error;
        std::string format;
        std::vector<std::string> values;
        std::string english;
    } cases[] = {
        {"with values",
         std::make_exception_ptr(UserError(UserText("Error reading from device: {1}", {"Busy"}))),
         "Error reading from device: {1}",
         {"Busy"},
         "Error reading from device: Busy"},
        {"a plain exception",
         std::make_exception_ptr(std::runtime_error("Verification failed")),
         "Verification failed",
         {},
         "Verification failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Failing job(c.error);
        std::string handed;
        job.errorHandlers.push_back([&](std::string text) { handed = text; });
        job.execute();
        EXPECT_EQ(handed, c.english);
        EXPECT_EQ(job.errorText.format, c.format);
        EXPECT_EQ(job.errorText.values, c.values);
    }
}

// Whatever was thrown has a text for the user; one that is no std::exception says so.
TEST(UiTextTest, AnyExceptionHasAText) {
    const struct {
        const char* what;
        std::exception_ptr error;
        std::string format;
        std::vector<std::string> values;
    } cases[] = {
        {"with values",
         std::make_exception_ptr(UserError(UserText("Error reading from device: {1}", {"Busy"}))),
         "Error reading from device: {1}",
         {"Busy"}},
        {"a plain exception",
         std::make_exception_ptr(std::runtime_error("Verification failed")),
         "Verification failed",
         {}},
        {"no std::exception", std::make_exception_ptr(42), "unknown error.", {}},
        {"nothing", nullptr, "unknown error.", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const UserText text = userTextOf(c.error);
        EXPECT_EQ(text.format, c.format);
        EXPECT_EQ(text.values, c.values);
    }
}

}  // namespace
