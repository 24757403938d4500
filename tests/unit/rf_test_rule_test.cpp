// What an RF test may transmit on, for each board and firmware: a frequency in one of the board's
// WSPR bands goes out as it is, one on 60m needs the user's word that their country allows it,
// and one anywhere else their word that they may transmit outside the bands. Both programs ask
// this one rule (the window a question, varnel-cli an option).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "devicelink/boards.h"
#include "devicelink/firmware_version.h"
#include "settings/typed_values.h"
#include "test_devices.h"
#include "workflows/rf_test.h"

namespace {

using testing::HasSubstr;

struct Board {
    const char* name;
    DeviceInfo info;
};
const Board kAlder{"Alder, 1.1.5", device(kAlderBoard, FirmwareVersion::V115)};
const Board kBirch{"Birch, 1.1.5", device(kBirchBoard, FirmwareVersion::V115)};
// Before 630m and before the bands above 15 MHz.
const Board kBirchOld{"Birch, 1.0.4", device(kBirchBoard, FirmwareVersion::V104)};

TEST(RfTestRule, AFrequencyNeedsTheUsersWordOutsideTheBoardsBandsAndOn60m) {
    const struct {
        const Board& board;
        uint64_t frequency;
        bool outsideBands;
        bool sixtyMetres;
    } cases[] = {
        // 20m, which every board and firmware has: its centre and both edges, just outside.
        {kAlder, 14097100, false, false},
        {kAlder, 14097000, false, false},
        {kAlder, 14097200, false, false},
        {kAlder, 14096999, true, false},
        {kAlder, 14097201, true, false},
        {kBirchOld, 14097100, false, false},
        // 6m: the Birch board's, with firmware new enough; the Alder board has no band above 20m.
        {kBirch, 50294500, false, false},
        {kBirch, 50294600, false, false},
        {kBirch, 50294601, true, false},
        {kAlder, 50294500, true, false},
        {kBirchOld, 50294500, true, false},
        // 630m needs firmware 1.0.6.
        {kAlder, 475700, false, false},
        {kBirchOld, 475700, true, false},
        // Both 60m windows, on every board; the 60m allocations around them are outside the bands.
        {kAlder, 5288700, false, true},
        {kBirch, 5366300, false, true},
        {kBirch, 5366301, true, true},
        {kBirch, 5250000, true, true},
        {kBirch, 5450000, true, true},
        {kBirch, 5249999, true, false},
        {kBirch, 5450001, true, false},
        // Far from every band: the aviation emergency frequency, the ends of the range.
        {kBirch, 121500000, true, false},
        {kBirch, kRfTestLowestHz, true, false},
        {kBirch, kRfTestHighestHz, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.board.name) + ", " + std::to_string(c.frequency) + " Hz");
        const RfTestQuestions questions = rfTestQuestions(c.frequency, c.board.info);
        EXPECT_EQ(questions.outsideBands, c.outsideBands);
        EXPECT_EQ(questions.sixtyMetres, c.sixtyMetres);
    }
}

// Every board has the default, so a first test never asks.
TEST(RfTestRule, TheDefaultsLieInEveryBoardsBandsAndWithinTheLimits) {
    for (const Board* board : {&kAlder, &kBirch, &kBirchOld}) {
        SCOPED_TRACE(board->name);
        const RfTestQuestions questions = rfTestQuestions(kRfTestDefaultHz, board->info);
        EXPECT_FALSE(questions.outsideBands);
        EXPECT_FALSE(questions.sixtyMetres);
    }
    EXPECT_GE(kRfTestDefaultHz, kRfTestLowestHz);
    EXPECT_LE(kRfTestDefaultHz, kRfTestHighestHz);
    EXPECT_LE(kRfTestDefaultBias, kRfTestHighestBias);
}

// Once connected, varnel-cli refuses what this board does not transmit on unless told to.
TEST(RfTestRule, TheCommandLineIsRefusedForTheBoardWithoutTheSayso) {
    const struct {
        const char* what;
        const Board& board;
        std::string frequency;
        RfTestConsent consent;
        const char* refusal;  // a part of it; nullptr: taken
    } cases[] = {
        {"6m on the Alder board",
         kAlder,
         "50294500",
         {},
         "--frequency: 50294500 Hz lies outside the WSPR bands of this Varnel (Alder board, "
         "firmware v1.1.5-20180702); a carrier there may disturb other radio services. Pass "
         "--outside-bands"},
        {"6m on the Alder board, outside allowed", kAlder, "50294500", {true, false}, nullptr},
        {"6m on the Birch board", kBirch, "50294500", {}, nullptr},
        {"17m with firmware 1.0.4", kBirchOld, "18106100", {}, "firmware v1.0.4-20170109"},
        {"630m with firmware 1.0.4", kBirchOld, "475700", {}, "--outside-bands"},
        {"40m", kBirchOld, "7040100", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RfTestValues values = rfTestValues(c.frequency, "411", std::nullopt, c.consent);
        try {
            checkRfTestBoard(values, c.board.info);
            EXPECT_EQ(c.refusal, nullptr);
        } catch (const ValueRefused& refused) {
            ASSERT_NE(c.refusal, nullptr) << refused.what();
            EXPECT_THAT(refused.what(), HasSubstr(c.refusal));
        }
    }
}

TEST(RfTestRule, TheCarrierLineSaysWhatTheDeviceIsDoing) {
    using State = RfTestCarrier::State;
    const struct {
        RfTestCarrier carrier;
        const char* line;
    } cases[] = {
        {{State::Off, 0, 0}, "The Varnel is not transmitting."},
        {{State::Sending, 7040100, 300}, "Sending 7040100 Hz, PA bias 300 to the Varnel..."},
        {{State::On, 14097100, 411},
         "The Varnel is transmitting a carrier on 14097100 Hz, PA bias 411."},
        {{State::Failed, 14097100, 411}, ""},
        {{State::Ending, 14097100, 411}, "Ending the RF test..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(english(rfTestCarrierLine(c.carrier)), c.line);
    }
}

}  // namespace
