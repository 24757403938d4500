// The application object's start: whatever the command line holds, the main window opens.

#include "app/varnel_config_app.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/toplevel.h>

#include <string>
#include <vector>

#include "app/varnel_config_frame.h"
#include "gui/gui_test_support.h"

namespace {

// The main windows open now.
std::vector<VarnelConfigFrame*> mainWindows() {
    std::vector<VarnelConfigFrame*> frames;
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* frame = dynamic_cast<VarnelConfigFrame*>(window)) frames.push_back(frame);
    }
    return frames;
}

// The program has no options, so an argument (a file name from a file manager, an option given
// out of habit) only earns a note on standard error.
TEST(VarnelConfigAppTest, ArgumentsAreIgnoredAndTheWindowOpens) {
    struct Case {
        std::vector<std::string> arguments;
        const char* note;  // empty: none
    };
    const Case cases[] = {
        {{}, ""},
        {{"x.hex"}, "This program takes no command-line arguments; ignored: x.hex\n"},
        {{"--help", "-v", "firmware 1.hex"},
         "This program takes no command-line arguments; ignored: --help -v firmware 1.hex\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ASSERT_TRUE(mainWindows().empty());
        std::vector<std::string> storage = {"varnel-config"};
        storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : storage) argv.push_back(argument.data());
        argv.push_back(nullptr);

        // A second application object, only to run its start on this command line: the test
        // program's own stays the one the toolkit uses.
        wxAppConsole* const running = wxApp::GetInstance();
        bool started = false;
        std::string note;
        {
            VarnelConfigApp app;
            wxApp::SetInstance(running);
            app.argc = static_cast<int>(storage.size());
            app.argv.Init(app.argc, argv.data());
            testing::internal::CaptureStderr();
            started = app.OnInit();
            note = testing::internal::GetCapturedStderr();
        }
        wxApp::SetInstance(running);

        EXPECT_TRUE(started);
        EXPECT_EQ(note, c.note);
        const std::vector<VarnelConfigFrame*> opened = mainWindows();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_TRUE(opened[0]->IsShown());
        delete opened[0];
    }
}

}  // namespace
