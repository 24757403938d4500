#pragma once
// A firmware update from start to finish, on a thread of its own: the RF test stop still owed,
// the bootloader job, and then a reconnect that tells what the device runs now. The window and
// varnel-cli only present it: they ask for a snapshot when they redraw, take the step reports
// in order, and pass on the user's wish to stop.
//
// Stopping follows one rule for every caller: before the erase has begun the update stops
// before anything of the device's firmware is changed; once the erase has begun the first stop
// request only warns (stopping leaves the device without valid firmware), and the next one
// stops at the next record, leaving the device in its bootloader, ready for another try. A stop
// because whoever started the update has gone (ownerGone: a closed terminal) is no request
// at all once the erase has begun: nobody is left to try again, so the update completes.
//
// Threads: start, the destructor and wait belong to the owner; snapshot, takeReports,
// waitForChange and requestStop are safe from any thread (a signal watcher among them). One
// lock guards the state below; the job reports into it from the update's own thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/firmware_version.h"
#include "devicelink/ui_text.h"
#include "firmware/hex_file.h"
#include "jobs/device_model.h"

class Task_FirmwareUpdate;

class FirmwareUpdate {
public:
    // One progress report of the job, with when it came.
    struct Report {
        float fraction = 0;
        std::string step;  // in English; the window translates it
        std::chrono::steady_clock::time_point at;
    };

    struct Snapshot {
        // The device held valid application firmware when the update was made, running it or
        // waiting in its bootloader with it (its model's mode then).
        bool hadFirmware = false;
        float fraction = 0;
        std::string step;      // the last step reported, empty before the first
        uint64_t changes = 0;  // raised by every report and every change of the fields below
        bool eraseStarted = false;
        // A stop was asked for after the erase had begun and only warned about.
        bool warned = false;
        // The owner went (ownerGone) after the erase had begun: the update goes on to its end.
        bool ownerGoneIgnored = false;
        bool stopRequested = false;
        // The stop was asked for before the erase had begun: the erase request was never sent.
        bool stopBeforeErase = false;
        bool finished = false;
        // Set once finished.
        bool succeeded = false;
        bool stopped = false;  // ended by a stop request
        UserText error;        // the job's failure, when it failed
        // The reconnect after the job (not after a stop): whether it connected, its failure, and
        // the device's mode and firmware version then. After a failure it tells where the
        // update left the device; its own failure is then part of that, never a second message.
        bool reconnected = false;
        UserText reconnectError;
        uint8_t modeAfter = 0;
        FirmwareVersion versionAfter;
    };

    // Who tells the user how an update ended: they name different next steps.
    enum class Presenter { Window, CommandLine };

    enum class StopAnswer {
        Stopping,         // the update stops at the next point where it can
        Warned,           // the erase has begun: asked again, it stops
        AlreadyStopping,  // asked for before; nothing more to do
        Finished,         // the update has ended
        GoesOn,           // ownerGone once the erase has begun: the update completes
    };

    // `file` is the image as loaded and checked: exactly its records are sent.
    FirmwareUpdate(std::shared_ptr<DeviceModel> model, HexFile file);
    // Waits for the update thread.
    ~FirmwareUpdate();
    FirmwareUpdate(const FirmwareUpdate&) = delete;
    FirmwareUpdate& operator=(const FirmwareUpdate&) = delete;

    // Starts the update thread; once only. A thread that cannot be started ends the update as a
    // failure with its text.
    void start();
    // Blocks until the update has ended.
    void wait();

    Snapshot snapshot() const;
    // The reports not taken yet, in order.
    std::vector<Report> takeReports();
    // Blocks until the snapshot's `changes` differs from `seen`, or for `timeout` at most.
    Snapshot waitForChange(uint64_t seen, std::chrono::milliseconds timeout) const;

    // A deliberate request to stop (Ctrl+C, a stop from the window).
    StopAnswer requestStop();
    // Whoever started the update has gone (the terminal hung up). Before the erase it stops the
    // update as requestStop does: nothing has changed yet, and an update nobody watches does not
    // begin to erase. Once the erase has begun it changes nothing (GoesOn), however often it
    // comes, and does not count as the first of two stop requests either.
    StopAnswer ownerGone();

    // The one message for an update that ended without succeeding (`end` is finished), a line
    // each: what happened, with the failure's reason; where that left the device, as the
    // reconnect found it or else as far as the update got; and, where there is something to do,
    // what the user does next in that program. A failure once the erase had begun cut the update
    // short: the device waits in its bootloader without valid firmware, and updating again
    // recovers it; the reconnect failing then is what is to be expected, not news. A failure
    // before the erase left the firmware as it was. The window translates each line, varnel-cli
    // prints them in English.
    static std::vector<UserText> unfinishedText(const Snapshot& end, Presenter presenter);
    // After an update that succeeded but whose reconnect found the device still in its
    // bootloader (`end.modeAfter` not 0): what that means, and what the user does next in that
    // program. The window shows these lines under kNoFirmwareAfterUpdateText.
    static std::vector<UserText> notStartedText(const Snapshot& end, Presenter presenter);

    const FirmwareVersion& fileVersion() const { return fileVersion_; }
    // How many bytes the image programs.
    uint64_t imageBytes() const { return imageBytes_; }

private:
    void run();
    void reconnect();
    void changed();     // under lock_
    void stopLocked();  // under lock_: asks the job to stop

    const std::shared_ptr<DeviceModel> model_;
    const FirmwareVersion fileVersion_;
    const uint64_t imageBytes_;
    const std::shared_ptr<Task_FirmwareUpdate> job_;

    mutable std::mutex lock_;
    mutable std::condition_variable change_;
    Snapshot state_;
    std::vector<Report> reports_;
    std::thread thread_;
};

// Texts both programs show around an update. The window adds its question to the first, and
// puts the failure's own text on a line after the last two.
inline constexpr const char kFirmwareOlderText[] =
    UI_TEXT("The selected firmware is older than the firmware currently on the Varnel.");
inline constexpr const char kFirmwareSameText[] =
    UI_TEXT("The selected firmware is the version the Varnel already runs.");
inline constexpr const char kNoFirmwareAfterUpdateText[] =
    UI_TEXT("Unable to connect - no valid firmware loaded");
inline constexpr const char kUpdateFailedText[] = UI_TEXT("Firmware update failed.");
inline constexpr const char kUnableToConnectText[] = UI_TEXT("Unable to connect.");

// Said once an update has succeeded and the device runs the new firmware.
inline constexpr const char kUpdateSucceededText[] =
    UI_TEXT("Firmware update finished: the Varnel runs firmware {1}.");
// The window's firmware version and status lines while an update runs ({1}: the version being
// installed): what the device ran before is on its way out.
inline constexpr const char kFirmwareBeingUpdatedText[] =
    UI_TEXT("Firmware version: updating to {1}...");
inline constexpr const char kUpdatingStatusText[] =
    UI_TEXT("Status: updating the firmware - keep the Varnel plugged in");

// The firmware the device runs, for comparing a file with it: none while the device waits in its
// bootloader without valid firmware (the version it reports then is the bootloader's).
std::optional<FirmwareVersion> runningFirmware(const DeviceModel& model);

// What the user is asked before replacing `running` with `file`: kFirmwareOlderText for a
// downgrade, kFirmwareSameText for the version already running (a file remembered from the last
// update is easily taken again by mistake), nullptr when there is nothing to ask (a newer version,
// or no valid firmware to lose).
const char* firmwareUpdateQuestion(const FirmwareVersion& file,
                                   const std::optional<FirmwareVersion>& running);

// The lines of FirmwareUpdate::unfinishedText. Its first line is kUpdateFailedText, the job's
// kStoppedText, or this one:
inline constexpr const char kUpdateCutShortText[] = UI_TEXT("Firmware update cut short.");
// Where the update left the device.
inline constexpr const char kLeftWithoutFirmwareText[] =
    UI_TEXT("The Varnel is left in its bootloader without valid firmware, ready for another try.");
inline constexpr const char kFirmwareUnchangedText[] =
    UI_TEXT("The firmware on the Varnel was not changed: it still runs its old firmware.");
inline constexpr const char kUnchangedInBootloaderText[] = UI_TEXT(
    "The firmware on the Varnel was not changed, but the Varnel may still be waiting in "
    "its bootloader.");
inline constexpr const char kNewFirmwareWaitsText[] =
    UI_TEXT("The new firmware is written, but the Varnel may still be waiting in its bootloader.");
inline constexpr const char kRunsFirmwareText[] = UI_TEXT("The Varnel runs firmware {1}.");
// What to do next, in the window (disconnected by then)...
inline constexpr const char kConnectAndUpdateAgainText[] =
    UI_TEXT("Press Connect, then update the firmware again.");
inline constexpr const char kConnectToStartText[] = UI_TEXT("Press Connect to start its firmware.");
// ... and with varnel-cli, which stays in English: not for the catalogue.
inline constexpr const char kFlashAgainText[] = "Run 'varnel-cli flash' again.";
inline constexpr const char kStatusToStartText[] =
    "Connecting to it again (for example with 'varnel-cli status') starts its firmware.";

// After a complete update, or one that failed, when the device's Reset does not start its
// firmware: the reconnect found it in its bootloader with valid firmware (mode 1) ...
inline constexpr const char kStaysInBootloaderText[] =
    UI_TEXT("The new firmware is written and verified, but the Varnel stays in its bootloader.");
// ... or in its bootloader without valid firmware (mode 2 and up).
inline constexpr const char kNotStartedText[] = UI_TEXT(
    "The new firmware is written and verified, but the Varnel's bootloader does not "
    "start it.");
inline constexpr const char kReplugAndConnectText[] =
    UI_TEXT("Unplug the Varnel, plug it in again, then press Connect.");
inline constexpr const char kReplugText[] =
    "Unplug the Varnel and plug it in again to start its firmware; 'varnel-cli status' then "
    "shows which it runs.";

// What varnel-cli flash says, in English, besides the texts above.
// Before the update, with the versions filled in:
inline constexpr const char kFlashUpdatingText[] = "Updating the Varnel from {1} to {2}.";
inline constexpr const char kFlashNoFirmwareText[] =
    "The Varnel has no valid firmware; installing {1}.";
inline constexpr const char kFlashInBootloaderText[] =
    "The Varnel is waiting in its bootloader; installing {1}.";
// A hang-up (the terminal closed) once the erase had begun, said once where anyone still sees it.
inline constexpr const char kFlashHangUpIgnoredText[] =
    "The terminal hung up; the firmware update goes on to its end, as stopping now would leave "
    "the Varnel without valid firmware.";
