#pragma once
// What a connected Varnel needs from its owner before anything else, and the words for it:
// firmware, when it waits in its bootloader without any; the end of a carrier that an RF test left
// on when its program ended. The window and varnel-cli ask the same questions of the model; each
// says the answer with its own next step.

#include <optional>

#include "devicelink/firmware_version.h"
#include "devicelink/message_types.h"
#include "devicelink/ui_text.h"
#include "jobs/device_model.h"

// Whether the device, as the last connect or status read found it, waits in its bootloader with
// no valid application to start (mode 2 or more: the connect job does not try to leave it).
inline bool waitsWithoutFirmware(const DeviceModel& model) {
    return model.mode() >= DeviceMode::BootloaderNoFirmware;
}

// Whether the application answers status requests: only it does, and only firmware that knows
// them.
inline bool reportsStatus(const DeviceModel& model) {
    return model.mode() == DeviceMode::Application &&
           model.info().firmwareVersion.supportsMessage(MsgType::GetStatus);
}

// Whether the last status read found the RF test's carrier on, or none where the device cannot
// say (its bootloader, or firmware without the status request, which has no RF test either). Only
// a stop request ends the carrier, so one left on by a program that ended goes on until someone
// sends one.
inline std::optional<bool> rfTestCarrierOn(const DeviceModel& model) {
    if (!reportsStatus(model)) return std::nullopt;
    return model.status() == DeviceStatus::TestRF;
}

// The window, disconnected after the user turned down the firmware chooser that a connect to such
// a device opens: the next step. It follows the box that said "No valid firmware loaded".
inline constexpr const char kConnectToInstallFirmwareText[] = UI_TEXT(
    "The Varnel has no valid firmware: press Connect, then choose the firmware to install.");

// ... and varnel-cli, which stays in English: not for the catalogue. The first line says where
// the device is, the second what to do about it.
inline constexpr const char kWaitsWithoutFirmwareText[] =
    "The Varnel is waiting in its bootloader without valid firmware.";
inline constexpr const char kFlashToInstallText[] =
    "Install firmware with 'varnel-cli flash FILE'.";
// A connect that found the device in its bootloader and could not restart it: what to try when
// pulling the cable does not help either.
inline constexpr const char kFlashIfStillWaitingText[] =
    "If it stays in its bootloader, install firmware with 'varnel-cli flash FILE'.";
inline constexpr const char kRfTestOnText[] =
    "The Varnel is transmitting its RF test carrier; 'varnel-cli rf-test --stop' ends it.";
