#include "firmware/firmware_update_job.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "devicelink/messages.h"

namespace {

void waitForRestart() {
    std::this_thread::sleep_for(std::chrono::milliseconds(Task_FirmwareUpdate::kRestartWaitMs));
}

}  // namespace

Task_FirmwareUpdate::Task_FirmwareUpdate(std::shared_ptr<DeviceModel> model, HexFile file)
    : DeviceCommTask(std::move(model)), file_(std::move(file)) {}

void Task_FirmwareUpdate::stopIfAsked() const {
    if (stopRequested_) throw std::runtime_error(kStoppedText);
}

void Task_FirmwareUpdate::step(float fraction, const char* text) {
    reportProgress(fraction, text);
    stopIfAsked();
}

void Task_FirmwareUpdate::run() {
    // The records, the CRC and the reset address all come from the text checked when the file
    // was loaded, so what was checked is what is sent, whatever happens to the file meanwhile.
    if (!file_.integrity.ok()) throw std::runtime_error(kInvalidFileText);
    // Checked before the first report, so that a stop seen after it has always found the device
    // sent into its bootloader.
    stopIfAsked();
    reportProgress(0.0f, UI_TEXT("Entering bootloader mode"));
    // The mode is asked for first, from the device itself (the model's may be stale): a device
    // already in its bootloader (a cut update, or one that never leaves it) is not sent the enter
    // request, which a bootloader need not know and may refuse. These reads are for this check
    // only: the reconnect after the update puts the mode into the model.
    if (readMode() == DeviceMode::Application) {
        requestAck(makeRequest(MsgType::EnterBootloader));
        waitForRestart();
        if (readMode() == DeviceMode::Application)
            throw std::runtime_error(UI_TEXT("Failed to enter bootloader mode"));
    }

    step(0.0f, kErasingStep);
    eraseFlash();

    step(0.0f, UI_TEXT("Programming"));
    programRecords();

    step(kProgrammingShare, UI_TEXT("Verifying"));
    verifyFlash();

    step(kProgrammingShare, UI_TEXT("Writing reset address"));
    writeResetAddress();

    step(kProgrammingShare, kResettingStep);
    requestAck(makeRequest(MsgType::Reset));
    waitForRestart();

    reportProgress(1.0f, UI_TEXT("Done"));
}

uint8_t Task_FirmwareUpdate::readMode() {
    return readLE<uint8_t>(requestData(makeRequest(MsgType::GetMode)), 0);
}

void Task_FirmwareUpdate::eraseFlash() {
    requestAck(makeRequest(MsgType::EraseFlash, {}, kEraseFlashTimeoutMs));
}

void Task_FirmwareUpdate::programRecords() {
    // The records go out exactly as the file has them: what they mean (address records, end of
    // file, data outside the image) is the bootloader's business, not ours.
    HexFileReader reader = file_.records();
    while (!reader.atEnd()) {
        HexBytes record = reader.nextRecord();
        if (record.empty()) continue;
        stopIfAsked();
        requestAck(makeRequest(MsgType::WriteHexRecord, std::move(record)));
        if (reader.lineCount % kProgressEveryLines == 0) {
            // A file that grew after its lines were counted reads past 1; the full fraction
            // would show programming as complete (and close the window's progress dialog).
            reportProgress(std::min(kProgrammingShare, kProgrammingShare * reader.progress()),
                           UI_TEXT("Programming"));
        }
    }
}

void Task_FirmwareUpdate::verifyFlash() {
    const ImageChecksum checksum = file_.checksum();
    DeviceComm::Bytes payload;
    appendLE(payload, checksum.start);
    appendLE(payload, checksum.length);
    const uint16_t deviceCrc = readLE<uint16_t>(
        requestData(makeRequest(MsgType::FlashCrc, std::move(payload), kFlashCrcTimeoutMs)), 0);
    if (deviceCrc != static_cast<uint16_t>(checksum.crc & 0xFFFF)) {
        throw std::runtime_error(UI_TEXT("Verification failed"));
    }
}

void Task_FirmwareUpdate::writeResetAddress() {
    DeviceComm::Bytes payload;
    appendLE(payload, file_.resetAddress());
    requestAck(makeRequest(MsgType::WriteResetAddress, std::move(payload)));
}

std::optional<UserText> updatedFirmwareMismatch(const FirmwareVersion& running,
                                                const FirmwareVersion& file) {
    if (running == file) return std::nullopt;
    return UserText(
        UI_TEXT("The firmware update did not take effect: the Varnel runs {1} instead of {2}."),
        {running.toString(), file.toString()});
}
