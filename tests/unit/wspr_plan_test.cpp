// Which messages a Varnel sends for a callsign, locator and power, what receivers print for them,
// and what the owner is warned of or told.

#include "wspr/wspr_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Keeps the plan's order, so one vector comparison catches a missing, an extra or a swapped
// message.
Lines textsOf(const wspr::BeaconPlan& plan) {
    Lines texts;
    for (const auto& message : plan.messages) texts.push_back(message.text);
    return texts;
}

// The English texts, as the command line prints them.
Lines englishOf(const std::vector<UserText>& texts) {
    Lines lines;
    for (const auto& text : texts) lines.push_back(english(text));
    return lines;
}

// Ends each text with a newline, the last one too, so a phrase being searched for cannot match
// across two neighbouring texts. An empty list gives an empty string.
std::string joined(const Lines& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

// Each row plans one request and checks four results: the state, the receiver lines in sending
// order, one note, and the warnings. The option and the locator work together: K1ABC with FN42AX
// gives the single line "K1ABC FN42 37" while the option is off, and adds "<K1ABC> FN42AX 37" once
// it is on. With only FN42 the option changes nothing but the note.
TEST(WsprPlanTest, MessageTypeStatesGiveTheirCycles) {
    const struct {
        wspr::BeaconRequest request;
        MessageTypeState state;
        // Compared whole, unlike the note and the warning, which need only contain the given
        // words.
        Lines lines;
        const char* note;     // a part of the type note or the other notes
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
        // " six" marks the rows with the six-character option on, since a request's other fields
        // can be alike with and without it.
        SCOPED_TRACE(c.request.callsign + " " + c.request.locator + " " +
                     std::to_string(c.request.power) + (c.request.sixCharLocator ? " six" : ""));
        const wspr::BeaconPlan plan = wspr::planBeacon(c.request);
        EXPECT_EQ(plan.state, c.state);
        EXPECT_EQ(textsOf(plan), c.lines);
        // The type note is already a plain string, while the other notes have to go through
        // english(). Joining both lets a row name words from either place without saying which one
        // holds them.
        const std::string notes = plan.typeNote + "\n" + joined(englishOf(plan.notes));
        EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
        // An empty string is found at position 0 of any text, so a search for "" would pass
        // whatever the plan warned of. Rows without a warning therefore check that the list itself
        // is empty.
        if (*c.warning == '\0') {
            EXPECT_TRUE(plan.warnings.empty()) << joined(englishOf(plan.warnings));
        } else {
            // Must stop here on a wrong count, because the next line reads the first element.
            ASSERT_EQ(plan.warnings.size(), 1u) << joined(englishOf(plan.warnings));
            const std::string warning = english(plan.warnings[0]);
            EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
        }
    }
}

// Encodes each planned message again and compares the symbols, so the message and the symbols
// stored beside it cannot drift apart. The request has a compound callsign, which gives a cycle of
// two messages of different types.
TEST(WsprPlanTest, EachLineComesWithTheSymbolsOfItsMessage) {
    const wspr::BeaconPlan plan = wspr::planBeacon({"PJ4/K1ABC", "FN42", 37, false});
    // Guards the indexes 0 and 1 used below.
    ASSERT_EQ(plan.messages.size(), 2u);
    for (const auto& planned : plan.messages) {
        EXPECT_EQ(planned.symbols, wspr::channelSymbols(wspr::encodeSource(planned.message)));
    }
    EXPECT_EQ(plan.messages[0].message.type, wspr::MessageType::Type2);
    EXPECT_EQ(plan.messages[1].message.type, wspr::MessageType::Type3);
    // The request gave four characters and left the option off. The filled-in locator has to be in
    // the message itself, not just in its text, as encodeSource throws for a type 3 message with
    // four characters.
    EXPECT_EQ(plan.messages[1].message.locator, "FN42MM");
}

// Each row breaks one field and leaves the others valid, so the error can only be about that
// field. The powers 61 and -1 lie just outside the accepted range of 0 to 60.
TEST(WsprPlanTest, InputNoBeaconCanSendIsRefusedWithTheReason) {
    const struct {
        wspr::BeaconRequest request;
        const char* error;  // a part of the message
    } cases[] = {
        {{"K1ABCD", "FN42", 37, false}, "The WSPR callsign is invalid."},
        {{"", "FN42", 37, false}, "The WSPR callsign is invalid."},
        {{"ABCD/K1ABC", "FN42", 37, false}, "The WSPR callsign is invalid."},
        {{"K1ABC/05", "FN42", 37, false}, "The WSPR callsign is invalid."},
        {{"K1ABC", "", 37, false}, "Locator should be 4 or 6 characters long."},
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
        // Caught by hand because the wording matters as well as the type. An exception of another
        // type is not caught here and fails the test.
        try {
            wspr::planBeacon(c.request);
            // Records the failure without leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const wspr::PlanError& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
    }
}

// Firmware from before extended WSPR: type 1 only, whatever the option, and no compound callsign.
TEST(WsprPlanTest, FirmwareWithoutExtendedWsprSendsType1Only) {
    // Passed as the request's last member, which most rows elsewhere leave at its default. With
    // that default, the same callsign, locator and option give a type 1 and a type 3 message.
    const FirmwareVersion older{1, 0, 6, 20170130};
    const wspr::BeaconPlan plan = wspr::planBeacon({"K1ABC", "FN42AX", 37, true, older});
    EXPECT_EQ(plan.state, MessageTypeState::Standard);
    EXPECT_EQ(textsOf(plan), Lines{"K1ABC FN42 37"});
    EXPECT_EQ(plan.typeNote, "Extended WSPR unsupported, update firmware");

    // The callsign itself is valid: with the default firmware it gives a type 2 and a type 3
    // message. The refusal must therefore point to the firmware and not call the callsign invalid.
    try {
        wspr::planBeacon({"PJ4/K1ABC", "FN42AX", 37, false, older});
        ADD_FAILURE() << "a compound callsign was accepted";
    } catch (const wspr::PlanError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("update the firmware"), std::string::npos) << text;
    }
}

// Unlike planBeacon, the preview answers refused input with empty lines instead of an exception.
// The reason comes back as a remark just where the panel does not show it already: the locator FN4
// gives one remark, the callsign K1ABCD none.
TEST(WsprPlanTest, ReceiverPreviewGivesTheLinesOrWhyThereAreNone) {
    const struct {
        wspr::BeaconRequest request;
        Lines lines;
        // Compared as full texts and in order, so a changed word or a note placed before a warning
        // fails.
        Lines remarks;
    } cases[] = {
        {{"K1ABC", "FN42", 37, false}, {"K1ABC FN42 37"}, {}},
        {{"K1ABC", "FN42AX", 23, true}, {"K1ABC FN42 23", "<K1ABC> FN42AX 23"}, {}},
        // The panel's note already says the callsign is not valid.
        {{"K1ABCD", "FN42", 37, false}, {}, {}},
        {{"PJ4/K1ABC", "FN42", 37, false, FirmwareVersion{1, 0, 6, 20170130}}, {}, {}},
        // Half typed.
        {{"K1ABC", "FN4", 37, false}, {}, {"Locator should be 4 or 6 characters long: \"FN4\"."}},
        // Warnings come before notes.
        {{"Q1A B/P", "FN42", 38, false},
         {"Q1A/P 37", "<...> FN42MM 37"},
         {"The callsign \"Q1A B/P\" holds a space, and receivers split messages at spaces: they "
          "show it as \"Q1A/P\", and the type 3 message without a callsign, as \"<...> FN42MM "
          "37\".",
          "WSPR cannot carry 38 dBm: sent as 37 dBm.",
          "The type 3 message carries a 6-character locator: FN42 is sent as FN42MM, the middle "
          "of the square."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.callsign + " " + c.request.locator);
        // No try block: an exception that escapes for a refused request fails the test.
        const wspr::ReceiverPreview preview = wspr::receiverPreview(c.request);
        EXPECT_EQ(preview.lines, c.lines);
        EXPECT_EQ(englishOf(preview.remarks), c.remarks);
    }
}

}  // namespace

namespace {

// set and import warn of what the saved settings make receivers show.
TEST(WsprPlanTest, SettingsWarningsFollowTheSettingsToSave) {
    // The rows differ only in the callsign. A callsign the rules refuse, such as ABC/1234/X, has
    // to give an empty list here, not an exception.
    const struct {
        const char* callsign;
        uint8_t options;
        FirmwareVersion firmware;
        const char* warning;  // a part of the one warning; nullptr: none
    } cases[] = {
        {"Q1ABC", 0, FirmwareVersion::V115, nullptr},
        {"Q1 AB", 0, FirmwareVersion::V115, "holds a space"},
        {"/K1ABC", 0, FirmwareVersion::V115, "has an empty prefix"},
        {"ABC/1234/X", 0, FirmwareVersion::V115,
         nullptr},  // refused by the rules: the save says so
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callsign);
        // The locator and the power are valid and the same in each row, and 20 dBm needs no
        // rounding, so a warning can only come from the callsign.
        WsprSettings settings;
        settings.callsign = c.callsign;
        settings.locator = "JO01";
        settings.reportedPower = 20;
        settings.options = c.options;
        const Lines warnings = englishOf(wspr::settingsWarnings(settings, c.firmware));
        // Comparing with an empty list, rather than asking whether it is empty, prints the
        // unexpected texts on failure.
        if (c.warning == nullptr) {
            EXPECT_EQ(warnings, Lines{});
        } else {
            // Exactly one also means that notes stay out of this list: planBeacon adds a note when
            // a compound callsign comes with a four-character locator, as "/K1ABC" does here with
            // JO01.
            ASSERT_EQ(warnings.size(), 1u) << joined(warnings);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
            // The warning has to quote the callsign as it was entered, with its space or leading
            // slash.
            EXPECT_NE(warnings[0].find(c.callsign), std::string::npos) << warnings[0];
        }
    }
}

}  // namespace
