/*
 * Decides whether a loaded firmware file may go onto the connected device, and words the reason
 * when it may not. firmwareRefusal() gives the verdict, firmwareRefusalText() its general
 * sentence, and invalidFileReason() the detail behind an invalid file, taken from the fault
 * recorded in the file's integrity. Texts are returned in English, marked for translation, with
 * their values kept apart from the format.
 */
#include "firmware/firmware_choice.h"

#include <cstring>
#include <string>

#include "devicelink/ui_text.h"
#include "firmware/firmware_update_job.h"

namespace {

// What a file that defines nothing at the version address reads as there (erased flash).
constexpr uint32_t kNoVersion = 0xFFFFFFFF;

const char* fileTypeText(HexIntegrity::FileType type) {
    using Type = HexIntegrity::FileType;
    switch (type) {
        case Type::Directory:
            return UI_TEXT("It is a folder, not a firmware file.");
        case Type::Fifo:
            return UI_TEXT("It is a named pipe, not a firmware file.");
        case Type::Device:
            return UI_TEXT("It is a device, not a firmware file.");
        case Type::Regular:
        case Type::Other:
            break;
    }
    return UI_TEXT("It is not a regular file, so not a firmware file.");
}

}  // namespace

FirmwareRefusal firmwareRefusal(const HexFile& file, const HardwareInfo& hardware) {
    const FirmwareVersion version = file.version();
    // Validity is settled before the hardware check, so a damaged file is reported as invalid even
    // if its version would not support the device either.
    if (!file.integrity.ok() || version.major == kNoVersion) return FirmwareRefusal::InvalidFile;
    if (!version.supportsHardware(hardware.hardwareVariant, hardware.hardwareRevision))
        return FirmwareRefusal::UnsupportedDevice;
    return FirmwareRefusal::None;
}

UserText invalidFileReason(const HexFile& file) {
    using Fault = HexIntegrity::Fault;
    // Set only by the four faults that concern a single line; every other case returns its own
    // text, so the composing code below relies on it being non-null.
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
        case Fault::NotARegularFile:
            return UserText(fileTypeText(file.integrity.type));
        case Fault::TooLarge:
            // The shift turns bytes into whole MiB: 16777216 >> 20 is 16.
            return UserText(UI_TEXT("The file is larger than {1} MiB, more than any Varnel holds."),
                            {std::to_string(kMaxHexFileBytes >> 20)});
        case Fault::Unreadable:
            // Zero means that no system error was recorded, and strerror would then add a
            // misleading reason.
            if (file.integrity.systemError != 0) {
                return UserText(UI_TEXT("The file cannot be read: {1}"),
                                {std::strerror(file.integrity.systemError)});
            }
            return UserText(UI_TEXT("The file cannot be read."));
        // With no fault recorded, what remains of firmwareRefusal's InvalidFile conditions is a
        // major version equal to kNoVersion.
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

bool refusedAsFile(const HexFile& file) {
    using Fault = HexIntegrity::Fault;
    // These three faults concern the file as a whole, its kind, size or readability, rather than
    // the records in it.
    const Fault fault = file.integrity.fault;
    return fault == Fault::NotARegularFile || fault == Fault::TooLarge ||
           fault == Fault::Unreadable;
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
    // Reached for None: no refusal gives an empty text, not a null pointer.
    return "";
}
