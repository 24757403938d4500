// The console of varnel-cli on its own: what it holds back, what it prints and where, with the
// terminal's view of the progress line.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "cli/console.h"
#include "devicelink/diagnostics.h"

namespace {

using Lines = std::vector<std::string>;

TEST(CliConsole, HeldLinesComeOnlyAfterAFailureAndTheOldestGoFirst) {
    const struct {
        const char* name;
        int lines;
        int exitCode;
        Lines expected;  // the first two lines printed, then the last one
    } cases[] = {
        {"went through", 3, 0, {}},
        {"failed", 3, 1, {"Diagnostics of the serial link:", "line 0", "line 2"}},
        {"failed, more than are kept",
         250,
         2,
         {"Diagnostics of the serial link (the last 200; 50 earlier lines left out):", "line 50",
          "line 249"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream err;
        cli::Console console(err);
        // Through the link's seam, as the connection hands them over.
        for (int i = 0; i < c.lines; ++i) DeviceComm::diagnosticLine("line " + std::to_string(i));
        EXPECT_EQ(err.str(), "") << "nothing while the command runs";

        EXPECT_EQ(console.finish(c.exitCode), c.exitCode);

        const Lines printed = lines(err.str());
        if (c.expected.empty()) {
            EXPECT_EQ(err.str(), "");
            continue;
        }
        ASSERT_EQ(printed.size(), std::min(c.lines, 200) + 1u);
        EXPECT_EQ((Lines{printed[0], printed[1], printed.back()}), c.expected);
    }
}

TEST(CliConsole, VerboseDiagnosticsGetALineOfTheirOwnAndTheProgressLineComesBack) {
    // One stream for both, as standard output and error on one terminal.
    std::ostringstream terminal;
    cli::Console console(terminal);
    console.setVerbose(true);

    DeviceComm::diagnosticLine("/dev/ttyX Communication failed: tx");
    console.drawProgress(terminal, "[####      ] Programming 40%");
    DeviceComm::diagnosticLine("/dev/ttyX Communication failed: rx");
    console.drawProgress(terminal, "[#####     ] 50%");
    console.endProgress();
    terminal << "Done.\n";
    EXPECT_EQ(console.finish(1), 1);

    EXPECT_EQ(terminalLines(terminal.str()),
              (Lines{"/dev/ttyX Communication failed: tx", "/dev/ttyX Communication failed: rx",
                     "[#####     ] 50%", "Done."}))
        << terminal.str();
}

}  // namespace
