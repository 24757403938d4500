#pragma once
// What the settings tests know of a device: its board and firmware, and a PA bias no table gives.

#include <cstdint>

#include "devicelink/firmware_version.h"
#include "devicelink/messages.h"

// Set in the records the tests start from; the PA bias tables never give it, so a kept value
// shows that no bias was worked out.
constexpr uint16_t kSentinelBias = 65000;

// A device of board `variant`, revision 1, with id 258, running `firmware`.
inline DeviceInfo device(uint32_t variant, FirmwareVersion firmware) {
    DeviceInfo info;
    info.deviceId = 258;
    info.firmwareVersion = firmware;
    info.hardware.hardwareVariant = variant;
    info.hardware.hardwareRevision = 1;
    return info;
}
