#pragma once
// Intel HEX firmware images: a line reader that also serves the bootloader job (which sends the
// records to the device as they stand), and a sparse memory image that answers what the update
// needs to know about a file: the firmware version it carries, the reset-address word it holds
// and the CRC the programmed flash must have.
//
// Parsing never fails on content. Lines without a leading ':' are skipped, a bad hexadecimal
// pair ends that line's bytes, records of four bytes or fewer are skipped, and a data record
// never yields more bytes than its line holds, whatever its byte count claims. A file that
// cannot be opened or read reads as an empty file.

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "settings/firmware_version.h"

// Full addresses, as they appear in a file; the image masks them to physical addresses.
constexpr uint32_t VERSION_ADDRESS = 0x9D008000;     // 16 bytes: the firmware version
constexpr uint32_t RESET_ADDRESS_WORD = 0x9D007000;  // the application's reset address
constexpr uint32_t PHYSICAL_MASK = 0x1FFFFFFF;
constexpr uint32_t IMAGE_ADDRESS_LIMIT = 0x9FC00000;  // physical 0x1FC00000 and up: never stored
constexpr uint32_t FULL_ADDRESS_BIT = 0x80000000;

using HexBytes = std::vector<uint8_t>;

// The bytes of `text` read two hexadecimal digits (either case) at a time from the start, up to
// the first pair that is not two digits (a lone last character included).
HexBytes parseHexBytes(const std::string& text);

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
uint16_t crc16Xmodem(const uint8_t* data, size_t length, uint16_t crc = 0);

class MemoryImage {
public:
    // Stores the byte at `address & PHYSICAL_MASK` unless that is at or above the image limit; a
    // later write to the same address replaces the earlier one.
    void setByte(uint32_t address, uint8_t value);
    // 0xFF (erased flash) where nothing is stored.
    uint8_t getByte(uint32_t address) const;
    uint32_t getWord(uint32_t address) const;  // little-endian
    void setWord(uint32_t address, uint32_t value);
    // Aligns the range to whole 32-bit words.
    void finish();

    // Physical address to byte, every byte defined.
    std::map<uint32_t, uint8_t> bytes;
    uint32_t start = 0xFFFFFFFF;  // lowest stored physical address
    uint32_t end = 0;             // one past the highest
};

struct ImageChecksum {
    uint32_t crc = 0;     // CRC-16 of the range, or 0xFFFFFFFF for an empty image
    uint32_t start = 0;   // full address of the first byte
    uint32_t length = 0;  // bytes
};

class HexFile {
public:
    virtual ~HexFile() = default;

    // Sets `path`, then parses the file into `image` and finishes the image.
    void load(const std::string& path);
    // From the 16 bytes at VERSION_ADDRESS; `major` is 0xFFFFFFFF when the file defines nothing
    // there, which marks a file without valid firmware.
    FirmwareVersion version() const;
    uint32_t resetAddress() const;
    // The CRC the bootloader reports for the programmed range. The reset-address word counts as
    // erased: the device receives it only after verifying.
    ImageChecksum checksum() const;

    std::string path;
    MemoryImage image;
};

class HexFileReader {
public:
    // Opens the file, counts its lines and rewinds.
    explicit HexFileReader(const std::string& path);
    virtual ~HexFileReader() = default;

    void rewind();
    bool atEnd() const;
    // One line without its line break (a trailing CR is dropped too).
    std::string nextLine();
    // The bytes after the ':' of the next line that starts with one; empty at the end of the file.
    HexBytes nextRecord();
    // The same into a buffer the caller keeps, so reading a whole file allocates once.
    void nextRecord(HexBytes& record);
    // lineCount / totalLines.
    float progress() const;

    std::ifstream stream;
    uint32_t lineCount = 0;
    // Every read attempt up to the end counts, so a file ending in a line break has one more
    // (empty) line than text lines.
    uint32_t totalLines = 0;

private:
    // Reads the next line into line_ (line break and a trailing CR dropped); false at the end.
    bool readLine();
    std::string line_;  // reused, so a line costs no allocation once it has grown
};
