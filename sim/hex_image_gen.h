#pragma once
// Writes Intel HEX firmware images for tests, benchmarks and the demo: a version record, a
// reset-address word and a chosen amount of filler program bytes, in the layout the device's
// bootloader takes (extended linear address records, 16 data bytes per line, an end-of-file
// record). The filler is a fixed pseudo-random pattern, so two images with the same options are
// byte for byte the same file.

#include <cstdint>
#include <ostream>
#include <string>

#include "devicelink/firmware_version.h"

namespace vsim {

struct HexImageOptions {
    FirmwareVersion version{1, 1, 5, 20180702};
    uint32_t resetAddress = 0x9D001000;
    // Program bytes from programStart on (the version record and the reset word come on top).
    uint32_t programStart = 0x9D000000;
    uint32_t programBytes = 16 * 1024;
    uint32_t bytesPerRecord = 16;
    bool lineEndCrLf = false;
    bool finalLineBreak = true;
};

// Throws std::invalid_argument for a record size outside 1..255 or program bytes that run past
// the 32-bit address space.
void writeHexImage(const HexImageOptions& options, std::ostream& out);
// Throws std::runtime_error when the file cannot be written (and std::invalid_argument as above,
// before the file is touched).
void writeHexImageFile(const HexImageOptions& options, const std::string& path);

// The filler pattern: the byte a program address holds.
uint8_t fillerByte(uint32_t address);
// The byte the image holds at a full address it defines: the reset word's and the version
// record's own bytes where they are, the filler elsewhere.
uint8_t imageByte(const HexImageOptions& options, uint32_t address);

}  // namespace vsim
