#pragma once
// The simulated device's program flash and its bootloader's HEX record interpreter.
// Internal to the simulator; tests observe the flash through SimDevice.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vsim {

// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final XOR), continued
// from `crc`: the checksum the bootloader reports for a flash range.
uint16_t crc16Xmodem(const uint8_t* data, size_t length, uint16_t crc = 0);

// Flash addressed by physical address (a full address masked to its low 29 bits). Like real
// flash, erased bytes read 0xFF and programming can only clear bits: programming a byte twice
// without an erase stores the AND of both values, which is what catches a forgotten erase.
class FlashModel {
public:
    static constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
    // Boot flash and configuration words start here; the bootloader never writes them.
    static constexpr uint32_t kPhysicalLimit = 0x1FC00000;
    static constexpr uint32_t kResetWord = 0x1D007000;
    static constexpr uint32_t kVersionRecord = 0x1D008000;
    static constexpr uint32_t kErasedWord = 0xFFFFFFFF;

    void erase() { pages_.clear(); }
    uint8_t read(uint32_t physical) const;
    // Addresses at or above kPhysicalLimit are ignored.
    void program(uint32_t physical, uint8_t value);
    uint32_t readWord(uint32_t physical) const;
    void programWord(uint32_t physical, uint32_t value);
    // Over [physical, physical + length); the caller keeps the range below kPhysicalLimit.
    uint16_t crc(uint32_t physical, uint32_t length) const;

private:
    static constexpr uint32_t kPageSize = 4096;
    using Page = std::array<uint8_t, kPageSize>;
    std::map<uint32_t, Page> pages_;  // keyed by page number; a missing page is erased
};

// What the bootloader does with WriteHexRecord: one raw Intel HEX record (byte count, address
// high, address low, record type, data, checksum) at a time, keeping the address bases between
// records as a HEX file reader would.
class HexRecordWriter {
public:
    // Returns an empty text when the record was taken, else the error text for the reply.
    std::string write(const std::vector<uint8_t>& record, FlashModel& flash);
    void reset() { linearBase_ = segmentBase_ = 0; }

private:
    uint32_t linearBase_ = 0;
    uint32_t segmentBase_ = 0;
};

}  // namespace vsim
