#include "firmware/firmware_choice.h"

#include "devicelink/ui_text.h"
#include "firmware/firmware_update_job.h"

namespace {

// What a file that defines nothing at the version address reads as there (erased flash).
constexpr uint32_t kNoVersion = 0xFFFFFFFF;

}  // namespace

FirmwareRefusal firmwareRefusal(const HexFile& file, const HardwareInfo& hardware) {
    const FirmwareVersion version = file.version();
    if (!file.integrity.ok() || version.major == kNoVersion) return FirmwareRefusal::InvalidFile;
    if (!version.supportsHardware(hardware.hardwareVariant, hardware.hardwareRevision))
        return FirmwareRefusal::UnsupportedDevice;
    return FirmwareRefusal::None;
}

const char* firmwareRefusalText(FirmwareRefusal refusal) {
    switch (refusal) {
        case FirmwareRefusal::InvalidFile:
            return Task_FirmwareUpdate::kInvalidFileText;
        case FirmwareRefusal::UnsupportedDevice:
            return UI_TEXT("That firmware does not support the currently connected device.");
        case FirmwareRefusal::None:
            break;
    }
    return "";
}
