// Main of the GUI tests: the real windows of the program in one process under a (virtual) X
// display, with the simulated device behind the virtual serial port.
//
// The mount namespace of the virtual port must be entered before any thread starts, so before
// the toolkit or GoogleTest do anything. A failed toolkit assertion (among them an unexpected
// modal dialog under wxTEST_DIALOG) throws instead of showing a box, so a test fails instead of
// waiting for a click that never comes. A critical message of the toolkit's libraries (GTK, GDK,
// GLib) is a fault of ours too, seldom harmless: each one is written out as usual and kept, and the
// run fails at its end with the list, naming the tests that were running.

#include <glib.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "response_timeout.h"
#include "sim/vserial.h"

namespace guitest {

std::string& deviceProblem() {
    static std::string problem;
    return problem;
}

}  // namespace guitest

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void throwingAssertHandler(const wxString& file, int line, const wxString& func,
                           const wxString& cond, const wxString& msg) {
    throw guitest::AssertFailure(std::string(file.utf8_str()) + ":" + std::to_string(line) +
                                 " in " + std::string(func.utf8_str()) + ": " +
                                 std::string(cond.utf8_str()) + " " + std::string(msg.utf8_str()));
}

std::vector<std::string>& toolkitCriticals() {
    static std::vector<std::string> messages;
    return messages;
}

void recordCriticals(const gchar* domain, GLogLevelFlags level, const gchar* message,
                     gpointer data) {
    if ((level & G_LOG_LEVEL_CRITICAL) != 0) {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        toolkitCriticals().push_back(
            std::string(test ? std::string(test->test_suite_name()) + "." + test->name()
                             : std::string("(between tests)")) +
            ": " + (domain ? domain : "") + "-CRITICAL " + (message ? message : ""));
    }
    g_log_default_handler(domain, level, message, data);
}

class NoToolkitCriticals : public testing::Environment {
public:
    void TearDown() override {
        std::string list;
        for (const std::string& message : toolkitCriticals()) list += "\n  " + message;
        EXPECT_TRUE(toolkitCriticals().empty())
            << toolkitCriticals().size() << " critical messages of the toolkit:" << list;
    }
};

}  // namespace

int main(int argc, char** argv) {
    try {
        vsim::enterPrivateMountNamespace();
    } catch (const vsim::HarnessError& error) {
        guitest::deviceProblem() = error.what();
        std::fprintf(stderr, "Tests that need the simulated device will be skipped: %s\n",
                     error.what());
    }
    // GTK's accessibility bridge talks to a session bus that a test display does not have, and
    // the UI action simulator needs X11.
    setenv("NO_AT_BRIDGE", "1", 0);
    setenv("GDK_BACKEND", "x11", 0);

    DeviceComm::setDefaultResponseTimeoutMs(kTestResponseTimeoutMs);
    testing::InitGoogleTest(&argc, argv);
    g_log_set_default_handler(recordCriticals, nullptr);
    testing::AddGlobalTestEnvironment(new NoToolkitCriticals);

    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "The toolkit did not start: no display? Run under xvfb-run -a.\n");
        return 1;
    }
    wxSetAssertHandler(throwingAssertHandler);
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
