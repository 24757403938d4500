#pragma once
// Whether a loaded HEX file may be offered for a device's update: the one rule the firmware
// chooser of the window and varnel-cli's flash command both apply, so they cannot disagree.

#include "devicelink/messages.h"
#include "devicelink/ui_text.h"
#include "firmware/hex_file.h"

enum class FirmwareRefusal {
    None,
    // Damaged (the integrity report of loading is not clean), or no firmware version in it.
    InvalidFile,
    // The firmware in the file does not support the device's hardware variant and revision.
    UnsupportedDevice,
};

// The first reason to refuse `file` for a device with `hardware`, checked in that order.
FirmwareRefusal firmwareRefusal(const HexFile& file, const HardwareInfo& hardware);

// Why `file` is refused as InvalidFile, with the line of the faulty record where there is one:
// "Line 12: a record's checksum does not add up." Shown after firmwareRefusalText's sentence.
UserText invalidFileReason(const HexFile& file);

// Whether `file` was refused as a file, before its text was read (not a regular file, too
// large, unreadable): the window's chooser then names the file and the reason under its
// sentence.
bool refusedAsFile(const HexFile& file);

// The text the user reads for a refusal, untranslated (the window looks it up in the catalogue);
// empty for None.
const char* firmwareRefusalText(FirmwareRefusal refusal);
