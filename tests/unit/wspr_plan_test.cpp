// Which messages a Varnel sends for a callsign, locator and power, what receivers print for them,
// and what the owner is warned of or told.

#include "wspr/wspr_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

Lines textsOf(const wspr::BeaconPlan& plan) {
    Lines texts;
    for (const auto& message : plan.messages) texts.push_back(message.text);
    return texts;
}

std::string joined(const Lines& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

TEST(WsprPlanTest, MessageTypeStatesGiveTheirCycles) {
    const struct {
        wspr::BeaconRequest request;
        MessageTypeState state;
        Lines lines;
        const char* note;     // a part of the notes
        const char* warning;  // a part of the warnings; "" for none at all
    } cases[] = {
        {{" k1abc ", "fn42", 37, false},
         MessageTypeState::Standard,
         {"K1ABC FN42 37"},
         "Will use standard WSPR (type 1 messages).",
         ""},
        {{"K1ABC", "FN42AX", 37, false},
         MessageTypeState::Standard,
         {"K1ABC FN42 37"},
         "The transmitted locator will be limited to 4 characters.",
         ""},
        {{"K1ABC", "FN42", 37, true},
         MessageTypeState::Standard,
         {"K1ABC FN42 37"},
         "To use extended WSPR, enter a 6 character locator.",
         ""},
        {{"K1ABC", "fn42ax", 37, true},
         MessageTypeState::Extended13,
         {"K1ABC FN42 37", "<K1ABC> FN42AX 37"},
         "type 1 & 3 messages",
         ""},
        {{"PJ4/K1ABC", "FN42AX", 20, false},
         MessageTypeState::Extended23,
         {"PJ4/K1ABC 20", "<PJ4/K1ABC> FN42AX 20"},
         "Will use extended WSPR (type 2 & 3 messages), due to the compound callsign.",
         ""},
        {{"K1ABC/10", "FN42AX", 0, true},
         MessageTypeState::Extended23,
         {"K1ABC/10 0", "<K1ABC/10> FN42AX 0"},
         "type 2 & 3",
         ""},
        // Read as the rules read it, a prefix X before the callsign 12, not a suffix 12.
        {{"X/12", "FN42AX", 37, false},
         MessageTypeState::Extended23,
         {"X/12 37", "<X/12> FN42AX 37"},
         "type 2 & 3",
         ""},
        // A type 3 message needs six characters: the middle of the square.
        {{"K1ABC/P", "FN42", 37, false},
         MessageTypeState::Extended23,
         {"K1ABC/P 37", "<K1ABC/P> FN42MM 37"},
         "FN42 is sent as FN42MM, the middle of the square",
         ""},
        {{"K1ABC", "FN42", 38, false},
         MessageTypeState::Standard,
         {"K1ABC FN42 37"},
         "WSPR cannot carry 38 dBm: sent as 37 dBm.",
         ""},
        {{"K1ABC", "FN42", 59, false},
         MessageTypeState::Standard,
         {"K1ABC FN42 60"},
         "sent as 60 dBm",
         ""},
        // Accepted by the rules, mangled by receivers: the lines are what they print.
        {{"Q1A B", "FN42", 37, false},
         MessageTypeState::Standard,
         {"Q1A FN42 37"},
         "standard",
         "The callsign \"Q1A B\" holds a space, and receivers split messages at spaces: they "
         "show it as \"Q1A\"."},
        {{"Q1A B", "FN42AX", 37, true},
         MessageTypeState::Extended13,
         {"Q1A FN42 37", "<...> FN42AX 37"},
         "type 1 & 3",
         "show it as \"Q1A\", and the type 3 message without a callsign, as \"<...> FN42AX 37\"."},
        {{"A B/K1ABC", "FN42AX", 37, false},
         MessageTypeState::Extended23,
         {"B/K1ABC 37", "<...> FN42AX 37"},
         "type 2 & 3",
         "show it as \"B/K1ABC\""},
        {{"/K1ABC", "FN42AX", 37, false},
         MessageTypeState::Extended23,
         {"/K1ABC 37", "</K1ABC> FN42AX 37"},
         "type 2 & 3",
         "The callsign \"/K1ABC\" has an empty prefix: WSJT-X does not show its type 2 message "
         "at all, only the type 3 message \"</K1ABC> FN42AX 37\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.callsign + " " + c.request.locator + " " +
                     std::to_string(c.request.power) + (c.request.sixCharLocator ? " six" : ""));
        const wspr::BeaconPlan plan = wspr::planBeacon(c.request);
        EXPECT_EQ(plan.state, c.state);
        EXPECT_EQ(textsOf(plan), c.lines);
        EXPECT_NE(joined(plan.notes).find(c.note), std::string::npos) << joined(plan.notes);
        if (*c.warning == '\0') {
            EXPECT_TRUE(plan.warnings.empty()) << joined(plan.warnings);
        } else {
            ASSERT_EQ(plan.warnings.size(), 1u) << joined(plan.warnings);
            EXPECT_NE(plan.warnings[0].find(c.warning), std::string::npos) << plan.warnings[0];
        }
    }
}

TEST(WsprPlanTest, EachLineComesWithTheSymbolsOfItsMessage) {
    const wspr::BeaconPlan plan = wspr::planBeacon({"PJ4/K1ABC", "FN42", 37, false});
    ASSERT_EQ(plan.messages.size(), 2u);
    for (const auto& planned : plan.messages) {
        EXPECT_EQ(planned.symbols, wspr::channelSymbols(wspr::encodeSource(planned.message)));
    }
    EXPECT_EQ(plan.messages[0].message.type, wspr::MessageType::Type2);
    EXPECT_EQ(plan.messages[1].message.type, wspr::MessageType::Type3);
    EXPECT_EQ(plan.messages[1].message.locator, "FN42MM");
}

TEST(WsprPlanTest, InputNoBeaconCanSendIsRefusedWithTheReason) {
    const struct {
        wspr::BeaconRequest request;
        const char* error;  // a part of the message
    } cases[] = {
        {{"K1ABCD", "FN42", 37, false}, "The WSPR callsign is invalid."},
        {{"", "FN42", 37, false}, "The WSPR callsign is invalid."},
        {{"ABCD/K1ABC", "FN42", 37, false}, "The WSPR callsign is invalid."},
        {{"K1ABC/05", "FN42", 37, false}, "The WSPR callsign is invalid."},
        {{"K1ABC", "", 37, false}, "Locator should be 4 or 6 characters long"},
        {{"K1ABC", "FN42A", 37, true}, "Locator should be 4 or 6 characters long: \"FN42A\"."},
        {{"K1ABC", "SN42", 37, false}, "1st and 2nd characters of locator should be between A"},
        {{"K1ABC", "FNX2", 37, false}, "3rd and 4th characters of locator should be digits"},
        {{"K1ABC", "FN42AZ", 37, true}, "5th and 6th characters of locator"},
        {{"K1ABC", "FN42", 61, false}, "The power must be 0 to 60 dBm; 61 dBm"},
        {{"K1ABC", "FN42", -1, false}, "The power must be 0 to 60 dBm; -1 dBm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.callsign + " " + c.request.locator + " " +
                     std::to_string(c.request.power));
        try {
            wspr::planBeacon(c.request);
            ADD_FAILURE() << "accepted";
        } catch (const wspr::PlanError& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
    }
}

}  // namespace
