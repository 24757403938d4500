#pragma once
// Replaces the device's application firmware with a HEX image through the device's bootloader:
// enter the bootloader (unless the device reports that it already runs it), erase, send every
// record of the file unchanged and in file order, compare the device's CRC of the programmed range
// with the image's, write the reset address last, and restart the device. Because the reset address
// goes out only after a good verify, a device whose update stops part-way stays in its bootloader
// and can be updated again.
//
// Progress goes to the job's progress handlers, on the job's thread, as a fraction and a step
// text. Failures are exceptions with the text the user reads.
//
// A stop requested from another thread (requestStop) ends the job at the next point where it
// can stop: before each step, after that step's progress report, and between records. It fails
// with kStoppedText and leaves the device as any failure does.
//
// A damaged file is refused before anything is sent, whoever chose it: the report made when the
// file was loaded must be clean. The records sent are those of the text loaded then, never the
// file as it is on the disk now.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "devicelink/ui_text.h"
#include "firmware/hex_file.h"
#include "jobs/device_comm_task.h"

class Task_FirmwareUpdate : public DeviceCommTask {
public:
    Task_FirmwareUpdate(std::shared_ptr<DeviceModel> model, HexFile file);

    void run() override;

    // Safe from any thread and from a progress handler. A stop asked for before a step's report
    // has been handled stops the job before that step's request; the window never asks.
    void requestStop() { stopRequested_ = true; }

    // The image to program, as loaded.
    const HexFile& file() const { return file_; }

    // Waits after the enter-bootloader and reset commands, for the device to restart.
    static constexpr int kRestartWaitMs = 500;
    // A programming progress report every this many lines.
    static constexpr uint32_t kProgressEveryLines = 10;
    // Programming fills this fraction; verifying, the reset address and the restart the rest.
    // Programming reports never go above it, even when the file has grown since its lines were
    // counted.
    static constexpr float kProgrammingShare = 0.99f;
    // The error for a file that fails the integrity checks: the chooser's text for such a file.
    static constexpr const char* kInvalidFileText =
        UI_TEXT("The selected firmware file is invalid.");
    // The error of a job ended by requestStop.
    static constexpr const char* kStoppedText = UI_TEXT("The firmware update was stopped.");
    // The step text reported just before the flash is erased.
    static constexpr const char* kErasingStep = UI_TEXT("Erasing (may take a few seconds)");
    // The step text reported once the reset address is written: the new firmware is complete.
    static constexpr const char* kResettingStep = UI_TEXT("Resetting");

    void eraseFlash();
    void programRecords();
    void verifyFlash();
    void writeResetAddress();

private:
    // The device's mode byte, asked for now.
    uint8_t readMode();
    // Throws kStoppedText once a stop has been asked for.
    void stopIfAsked() const;
    // Reports a step, then stops there if asked to: a stop asked for while the report's handlers
    // run is seen before the step's request goes out.
    void step(float fraction, const char* text);

    const HexFile file_;
    std::atomic<bool> stopRequested_{false};
};

// After an update and the reconnect that follows it, with the version the device now reports
// and the one the programmed file carries: nothing when they are the same, else the text the
// user is shown (the device restarted into other firmware than the file's).
std::optional<UserText> updatedFirmwareMismatch(const FirmwareVersion& running,
                                                const FirmwareVersion& file);
