// Which port the program takes for the Varnel by itself, and what it says when it cannot.

#include "devicelink/port_pick.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

// Checks a pick that runs in two steps: a port's description decides whether it counts as a
// device, then the pick succeeds only if exactly one port in the list does. Zero or two matches
// must end in a PortPickError, whose text is checked piece by piece.
TEST(LooksLikeVarnel, TheProductNameAnywhereInTheDescription) {
    struct Case {
        const char* description;
        bool device;
    };
    // The match is case-sensitive: "Tarnwick Varnel" counts, "varnel" and "VARNEL" do not.
    const Case cases[] = {{"Varnel", true},          {"Varnel WSPR beacon", true},
                          {"Tarnwick Varnel", true}, {"varnel", false},
                          {"VARNEL", false},         {"", false},
                          {"USB Serial", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(looksLikeVarnel(c.description), c.device) << c.description;
    }
}

// The device flag comes from the real looksLikeVarnel, so a change to that rule also shifts the
// pick tests below.
PortEntry port(const std::string& name, const std::string& description) {
    return {name, description, looksLikeVarnel(description)};
}

TEST(PickVarnelPort, TheOneDevicePortAmongOthers) {
    EXPECT_EQ(pickVarnelPort({port("/dev/ttyS0", ""), port("/dev/ttyACM0", "Varnel"),
                              port("/dev/ttyUSB0", "FT232R USB UART")}),
              "/dev/ttyACM0");
}

TEST(PickVarnelPort, NoneOrSeveralListEveryPortAndAskForOne) {
    struct Case {
        const char* what;
        std::vector<PortEntry> ports;
        // Each part is searched for on its own, so neither their order nor the text between them
        // is fixed.
        std::vector<std::string> message;  // parts of the text
    };
    const Case cases[] = {
        {"no ports", {}, {"No serial port looks like a Varnel", "--port", "No serial ports found"}},
        {"no device port",
         {port("/dev/ttyS0", ""), port("/dev/ttyUSB0", "FT232R USB UART")},
         {"No serial port looks like a Varnel", "--port", "/dev/ttyS0 (no description)",
          "/dev/ttyUSB0 (FT232R USB UART)"}},
        {"two device ports",
         {port("/dev/ttyACM0", "Varnel"), port("/dev/ttyS0", "16550A"),
          port("/dev/ttyACM1", "Varnel")},
         {"Several serial ports look like a Varnel", "--port", "/dev/ttyACM0 (Varnel)",
          "/dev/ttyS0 (16550A)", "/dev/ttyACM1 (Varnel)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const std::string picked = pickVarnelPort(c.ports);
            // Reached only when no exception was thrown; without this failure, a wrongly picked
            // port would pass unnoticed.
            ADD_FAILURE() << "picked " << picked;
        } catch (const PortPickError& error) {
            for (const std::string& part : c.message) EXPECT_THAT(error.what(), HasSubstr(part));
        }
    }
}

}  // namespace
