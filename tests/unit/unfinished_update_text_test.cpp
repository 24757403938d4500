// The one message both programs give for an update that did not succeed, worked out from the
// update's last snapshot alone: every way the snapshot can say where the device was left, with
// the window's and the command line's wording.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "devicelink/message_types.h"
#include "firmware/firmware_update_job.h"
#include "workflows/firmware_update.h"

namespace {

using Lines = std::vector<std::string>;
using Presenter = FirmwareUpdate::Presenter;

const std::string kNoResponse = "Communication with device failed - no response received.";
const std::string kCutShort = "Firmware update cut short.";
const std::string kFailed = "Firmware update failed.";
const std::string kStopped = "The firmware update was stopped.";
const std::string kLeft =
    "The Varnel is left in its bootloader without valid firmware, ready for another try.";
const std::string kUnchanged =
    "The firmware on the Varnel was not changed: it still runs its old firmware.";
const std::string kUnchangedWaits =
    "The firmware on the Varnel was not changed, but the Varnel may still be waiting in its "
    "bootloader.";
const std::string kNewWaits =
    "The new firmware is written, but the Varnel may still be waiting in its bootloader.";
const std::string kUpdateAgain = "Press Connect, then update the firmware again.";
const std::string kFlashAgain = "Run 'varnel-cli flash' again.";
const std::string kConnectToStart = "Press Connect to start its firmware.";
const std::string kStatusToStart =
    "Connecting to it again (for example with 'varnel-cli status') starts its firmware.";

const std::string kReplugAndConnect = "Unplug the Varnel, plug it in again, then press Connect.";
const std::string kReplug =
    "Unplug the Varnel and plug it in again to start its firmware; 'varnel-cli status' then "
    "shows which it runs.";

const FirmwareVersion kOld{1, 1, 5, 20180702};

// How an update ended, as the snapshot tells it.
struct End {
    End(bool hadFirmware_, std::string step_, bool eraseStarted_, bool stopped_, std::string error_,
        bool reconnected_ = false, std::string reconnectError_ = "",
        uint8_t modeAfter_ = DeviceMode::Application, FirmwareVersion versionAfter_ = {})
        : hadFirmware(hadFirmware_),
          step(std::move(step_)),
          eraseStarted(eraseStarted_),
          stopped(stopped_),
          error(std::move(error_)),
          reconnected(reconnected_),
          reconnectError(std::move(reconnectError_)),
          modeAfter(modeAfter_),
          versionAfter(versionAfter_) {}

    bool hadFirmware;
    std::string step;   // the last one reported
    bool eraseStarted;  // the erase request was sent
    bool stopped;
    std::string error;
    bool reconnected;
    std::string reconnectError;
    uint8_t modeAfter;
    FirmwareVersion versionAfter;
};

struct Case {
    const char* name;
    End end;
    Lines window;
    Lines commandLine;

    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

FirmwareUpdate::Snapshot snapshotOf(const End& e) {
    FirmwareUpdate::Snapshot s;
    s.hadFirmware = e.hadFirmware;
    s.step = e.step;
    // The erase step's report marks the erase as begun, even for a stop that had been asked for
    // before it and that ends the update before the erase request.
    s.eraseStarted = e.eraseStarted || e.step == Task_FirmwareUpdate::kErasingStep;
    s.finished = true;
    s.stopped = e.stopped;
    s.stopRequested = e.stopped;
    s.stopBeforeErase = e.stopped && !e.eraseStarted;
    s.warned = e.stopped && e.eraseStarted;
    s.error = UserText(e.error);
    s.reconnected = e.reconnected;
    if (!e.reconnected) s.reconnectError = UserText(e.reconnectError);
    s.modeAfter = e.modeAfter;
    s.versionAfter = e.versionAfter;
    return s;
}

const Case kCases[] = {
    // ---- Cut short once the erase had begun
    {"LostMidTransfer",
     {true, "Programming", true, false, kNoResponse, false, kNoResponse},
     {kCutShort, kNoResponse, kLeft, kUpdateAgain},
     {kCutShort, kNoResponse, kLeft, kFlashAgain}},
    // The reconnect confirms it: a bootloader without firmware.
    {"VerificationFailed",
     {true, "Verifying", true, false, "Verification failed", true, "",
      DeviceMode::BootloaderNoFirmware},
     {kCutShort, "Verification failed", kLeft, kUpdateAgain},
     {kCutShort, "Verification failed", kLeft, kFlashAgain}},
    {"StoppedAfterTheErase",
     {true, "Programming", true, true, kStopped},
     {kStopped, kLeft, kUpdateAgain},
     {kStopped, kLeft, kFlashAgain}},
    // The reset address is written: the firmware is whole, the device waits for a restart.
    {"LostAtTheRestart",
     {true, "Resetting", true, false, kNoResponse, false, kNoResponse},
     {kCutShort, kNoResponse, kNewWaits, kConnectToStart},
     {kCutShort, kNoResponse, kNewWaits, kStatusToStart}},
    // The reconnect's Reset did not start it either: only a power cycle will.
    {"RestartRefusedAndStaysInTheBootloader",
     {true, "Resetting", true, false, "Error reading from device: Busy", true, "",
      DeviceMode::Bootloader},
     {kCutShort, "Error reading from device: Busy", kNewWaits, kReplugAndConnect},
     {kCutShort, "Error reading from device: Busy", kNewWaits, kReplug}},
    {"StoppedBeforeTheRestart",
     {true, "Resetting", true, true, kStopped},
     {kStopped, kNewWaits, kConnectToStart},
     {kStopped, kNewWaits, kStatusToStart}},
    // The erase was refused and did nothing: the reconnect found the application running.
    {"EraseRefusedAndTheApplicationRuns",
     {true, "Erasing (may take a few seconds)", true, false,
      "Error reading from device: Flash locked", true, "", DeviceMode::Application, kOld},
     {kFailed, "Error reading from device: Flash locked",
      "The Varnel runs firmware v1.1.5-20180702."},
     {kFailed, "Error reading from device: Flash locked",
      "The Varnel runs firmware v1.1.5-20180702."}},

    // ---- Ended before the erase
    {"RefusedEnteringTheBootloader",
     {true, "Entering bootloader mode", false, false, "Failed to enter bootloader mode", true, "",
      DeviceMode::Application, kOld},
     {kFailed, "Failed to enter bootloader mode", kUnchanged},
     {kFailed, "Failed to enter bootloader mode", kUnchanged}},
    {"LostEnteringTheBootloader",
     {true, "Entering bootloader mode", false, false, kNoResponse, false, kNoResponse},
     {kFailed, kNoResponse, kUnchangedWaits, kConnectToStart},
     {kFailed, kNoResponse, kUnchangedWaits, kStatusToStart}},
    {"LostEnteringAndStaysInTheBootloader",
     {true, "Entering bootloader mode", false, false, kNoResponse, true, "",
      DeviceMode::Bootloader},
     {kFailed, kNoResponse, kUnchangedWaits, kReplugAndConnect},
     {kFailed, kNoResponse, kUnchangedWaits, kReplug}},
    {"StoppedInTheBootloaderBeforeTheErase",
     {true, "Erasing (may take a few seconds)", false, true, kStopped},
     {kStopped, kUnchangedWaits, kConnectToStart},
     {kStopped, kUnchangedWaits, kStatusToStart}},
    {"StoppedBeforeAnythingWasSent",
     {true, "", false, true, kStopped},
     {kStopped, kUnchanged},
     {kStopped, kUnchanged}},
    // Nothing was sent, yet the device no longer answers: that is news, and said.
    {"NothingSentAndTheReconnectFailed",
     {true, "", false, false, "The selected firmware file is invalid.", false, kNoResponse},
     {kFailed, "The selected firmware file is invalid.", kUnchanged, "Unable to connect.",
      kNoResponse},
     {kFailed, "The selected firmware file is invalid.", kUnchanged, "Unable to connect.",
      kNoResponse}},
    // A device that had no firmware has none still, whatever the update got to.
    {"NoFirmwareBeforeAndLostEntering",
     {false, "Entering bootloader mode", false, false, kNoResponse, false, kNoResponse},
     {kFailed, kNoResponse, kLeft, kUpdateAgain},
     {kFailed, kNoResponse, kLeft, kFlashAgain}},
    {"NoFirmwareBeforeAndStoppedFirst",
     {false, "", false, true, kStopped},
     {kStopped, kLeft, kUpdateAgain},
     {kStopped, kLeft, kFlashAgain}},
};

Lines english(const std::vector<UserText>& texts) {
    Lines out;
    for (const UserText& text : texts) out.push_back(::english(text));
    return out;
}

class UnfinishedUpdateText : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(UnfinishedUpdateText, SaysWhereTheVarnelIsLeftAndWhatToDo) {
    const Case& c = GetParam();
    const FirmwareUpdate::Snapshot end = snapshotOf(c.end);
    EXPECT_EQ(english(FirmwareUpdate::unfinishedText(end, Presenter::Window)), c.window);
    EXPECT_EQ(english(FirmwareUpdate::unfinishedText(end, Presenter::CommandLine)), c.commandLine);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, UnfinishedUpdateText, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// A complete update whose restart left the device in its bootloader: what that means and what
// to do, by the mode the reconnect found.
TEST(NotStartedText, SaysWhatTheBootloaderDidAndWhatToDo) {
    const std::string written =
        "The new firmware is written and verified, but the Varnel stays in its bootloader.";
    const std::string notStarted =
        "The new firmware is written and verified, but the Varnel's bootloader does not start it.";
    const struct {
        uint8_t mode;
        Lines window;
        Lines commandLine;
    } cases[] = {
        {DeviceMode::Bootloader, {written, kReplugAndConnect}, {written, kReplug}},
        {DeviceMode::BootloaderNoFirmware, {notStarted, kUpdateAgain}, {notStarted, kFlashAgain}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.mode});
        FirmwareUpdate::Snapshot end;
        end.finished = end.succeeded = end.reconnected = true;
        end.modeAfter = c.mode;
        EXPECT_EQ(english(FirmwareUpdate::notStartedText(end, Presenter::Window)), c.window);
        EXPECT_EQ(english(FirmwareUpdate::notStartedText(end, Presenter::CommandLine)),
                  c.commandLine);
    }
}

// The window translates each line on its own: the texts of the core stay apart from the failure's
// reason and the version, which come as values.
TEST(UnfinishedUpdateTextLines, KeepTheReasonAndTheVersionOutOfTheFormats) {
    FirmwareUpdate::Snapshot end;
    end.finished = true;
    end.hadFirmware = true;
    end.eraseStarted = true;
    end.step = "Erasing (may take a few seconds)";
    end.error = UserText("Error reading from device: {1}", {"Flash locked"});
    end.reconnected = true;
    end.versionAfter = kOld;
    const std::vector<UserText> lines = FirmwareUpdate::unfinishedText(end, Presenter::Window);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].format, kUpdateFailedText);
    EXPECT_EQ(lines[1].format, "Error reading from device: {1}");
    EXPECT_EQ(lines[1].values, std::vector<std::string>{"Flash locked"});
    EXPECT_EQ(lines[2].format, kRunsFirmwareText);
    EXPECT_EQ(lines[2].values, std::vector<std::string>{"v1.1.5-20180702"});
}

// ---- Before an update: what the user is asked

TEST(FirmwareUpdateQuestion, AsksAboutADowngradeOrTheRunningVersionOnly) {
    const FirmwareVersion running{1, 1, 5, 20180702};
    const struct {
        const char* what;
        FirmwareVersion file;
        std::optional<FirmwareVersion> running;
        const char* question;
    } cases[] = {
        {"newer", {1, 2, 0, 20190315}, running, nullptr},
        {"newer by its build date alone", {1, 1, 5, 20180703}, running, nullptr},
        {"the same", running, running, kFirmwareSameText},
        {"older", {1, 1, 2, 20171009}, running, kFirmwareOlderText},
        {"older by its build date alone", {1, 1, 5, 20180701}, running, kFirmwareOlderText},
        // Without valid firmware there is nothing to lose, whatever the bootloader reports.
        {"older, no firmware running", {1, 0, 0, 20160801}, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(firmwareUpdateQuestion(c.file, c.running), c.question);
    }
}

TEST(RunningFirmware, NoneWhileTheBootloaderWaits) {
    DeviceModel model;
    DeviceInfo info;
    info.firmwareVersion = {1, 0, 0, 20160901};
    model.setInfo(info);
    model.setMode(DeviceMode::Application);
    EXPECT_EQ(runningFirmware(model), std::optional<FirmwareVersion>(info.firmwareVersion));
    for (const uint8_t mode : {DeviceMode::Bootloader, DeviceMode::BootloaderNoFirmware}) {
        model.setMode(mode);
        EXPECT_EQ(runningFirmware(model), std::nullopt) << int(mode);
    }
}
