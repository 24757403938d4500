/*
 * Identifies a connected device, restarting it out of its bootloader where needed, and polls its
 * running status. Both jobs leave what they read in the shared model and report failure by
 * throwing. A status reply goes through applyStatusReply() into the model as a status and a
 * detail, the pair that deviceStatusText() turns into a line of text.
 */
#include "jobs/connect_jobs.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "devicelink/messages.h"
#include "devicelink/ui_text.h"

namespace {

// Time the device needs after Reset before its application (or its bootloader again) answers.
constexpr std::chrono::milliseconds kResetSettleTime{500};

}  // namespace

void Task_Connect::run() {
    queryMode();
    queryInfo();
    // The application and the modes from 2 up end the job here as a success, without a Reset.
    if (model->mode() != DeviceMode::Bootloader) return;

    // A device that does not restart may not answer Reset at all; the mode read afterwards is
    // what tells.
    request(makeRequest(MsgType::Reset));
    // Blocks the thread that runs the job; asking for the mode sooner could find the device not
    // yet answering.
    std::this_thread::sleep_for(kResetSettleTime);
    if (queryMode() == DeviceMode::Bootloader) {
        // Returns before the second queryInfo(), so the information read before the restart
        // stands.
        if (staying_ == StaysInBootloader::Connects) return;
        throw std::runtime_error(
            UI_TEXT("Device is in firmware update mode, settings cannot currently be changed. "
                    "Please disconnect and reconnect the USB cable then try again."));
    }
    // The application may report another version than the bootloader did.
    queryInfo();
}

void Task_StatusCheck::run() {
    if (queryMode() != DeviceMode::Application) return;
    // This job does not call queryInfo() itself; the version is the one the model already holds.
    if (!model->info().firmwareVersion.supportsMessage(MsgType::GetStatus)) return;
    applyStatusReply(*model, readTrusted([this] {
        DeviceComm::Bytes status = requestData(makeRequest(MsgType::GetStatus));
        // Two bytes are enough for any status but Active, whose missing detail byte only
        // applyStatusReply() notices. Three bytes are the most it reads.
        if (status.size() < 2) failTooShort();
        if (status.size() > 3) markStale();
        return status;
    }));
}

void applyStatusReply(DeviceModel& model, const DeviceComm::Bytes& payload) {
    const uint16_t status = readLE<uint16_t>(payload, 0);
    model.setStatus(status);
    // The bytes 02 00 01 give status 2 and detail 1, shown as transmitting. Other statuses leave
    // the old detail in place, so it means something only beside Active.
    if (status == DeviceStatus::Active) model.setStatusDetail(readLE<uint8_t>(payload, 2));
}

std::string deviceStatusText(uint32_t status, uint32_t detail) {
    switch (status) {
        case DeviceStatus::WaitingToStart:
            return UI_TEXT("Status: WSPR mode, waiting to start");
        case DeviceStatus::Active:
            if (detail == 0) {
                return UI_TEXT("Status: WSPR mode active, waiting for next transmit timeslot");
            }
            if (detail == 1) return UI_TEXT("Status: WSPR mode active, transmitting");
            // Details above 1 still say that the mode is active, without claiming what the device
            // is doing.
            return UI_TEXT("Status: WSPR mode active");
        case DeviceStatus::NotConfigured:
            return UI_TEXT("Status: WSPR settings not yet configured");
        case DeviceStatus::TestRF:
            return UI_TEXT("Status: test mode - RF output");
        case DeviceStatus::ErrorFactoryConfig:
            return UI_TEXT("Error: missing factory config, please contact Tarnwick");
        case DeviceStatus::ErrorHardware:
            return UI_TEXT("Error: hardware failure, please contact Tarnwick");
        case DeviceStatus::ErrorFirmware:
            return UI_TEXT(
                "Error: firmware error, try powering your Varnel off and on again. If it keeps "
                "happening, please contact Tarnwick.");
        case DeviceStatus::TransmittingCwIdent:
            return UI_TEXT("Status: WSPR mode active, transmitting CW ident");
        default:
            return UI_TEXT("Unknown status");
    }
}
