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

UserText invalidFileReason(const HexFile& file) {
    using Fault = HexIntegrity::Fault;
    const char* what = nullptr;
    switch (file.integrity.fault) {
        case Fault::NotARecord:
            what = UI_TEXT("the line is neither blank nor a record (a record starts with ':').");
            break;
        case Fault::NotHex:
            what = UI_TEXT("the record is not made of pairs of hexadecimal digits.");
            break;
        case Fault::ByteCount:
            what = UI_TEXT("the record's byte count disagrees with its length.");
            break;
        case Fault::Checksum:
            what = UI_TEXT("the record's checksum does not add up.");
            break;
        case Fault::NoEndOfFile:
            return UserText(UI_TEXT(
                "The file does not end with an end-of-file record: it was cut short, or is not "
                "an Intel HEX file."));
        case Fault::NoResetAddress:
            return UserText(UI_TEXT("The file holds no reset address for the firmware."));
        case Fault::None:
            return UserText(UI_TEXT("The file holds no firmware version."));
    }
    // The fault's own sentence is translated on its own and put into the translated line.
    UserText text;
    text.compose = [line = std::to_string(file.integrity.line), what](const ShowText& show) {
        return show(UserText(UI_TEXT("Line {1}: {2}"), {line, show(UserText(what))}));
    };
    return text;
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
