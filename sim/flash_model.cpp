/*
 * Keeps flash as a sparse map of pages: a page absent from the map reads as erased, and
 * programming creates it on first use and can only clear bits. HexRecordWriter turns decoded HEX
 * records into program calls, carrying the address base from one record to the next, so records
 * must arrive in file order. The CRC walks the same pages, counting absent ones as 0xFF bytes.
 */
#include "sim/flash_model.h"

#include <algorithm>

namespace vsim {

namespace {

// Each entry is the CRC of one byte from a zero start, most significant bit first. For byte 1,
// 0x0100 shifts seven times to 0x8000, and the eighth shift drops the top bit and leaves 0x1021.
struct Crc16Table {
    uint16_t entries[256];
    Crc16Table() {
        for (unsigned byte = 0; byte < 256; ++byte) {
            uint16_t crc = static_cast<uint16_t>(byte << 8);
            for (int bit = 0; bit < 8; ++bit) {
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            }
            entries[byte] = crc;
        }
    }
};

const Crc16Table& crc16Table() {
    static const Crc16Table table;
    return table;
}

bool insideResetWord(uint32_t physical) {
    return physical >= FlashModel::kResetWord && physical < FlashModel::kResetWord + 4;
}

}  // namespace

// Passing an earlier result as `crc` continues it, so a range may be fed in pieces; a zero length
// returns `crc` unchanged.
uint16_t crc16Xmodem(const uint8_t* data, size_t length, uint16_t crc) {
    const Crc16Table& table = crc16Table();
    for (size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>((crc << 8) ^ table.entries[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

uint8_t FlashModel::read(uint32_t physical) const {
    const auto page = pages_.find(physical / kPageSize);
    return page == pages_.end() ? 0xFF : page->second[physical % kPageSize];
}

// ANDs the value in, as flash does between erases: 0xF0 followed by 0x3C leaves 0x30. Addresses
// from kPhysicalLimit up are silently ignored.
void FlashModel::program(uint32_t physical, uint8_t value) {
    if (physical >= kPhysicalLimit) return;
    auto page = pages_.find(physical / kPageSize);
    if (page == pages_.end()) {
        page = pages_.emplace(physical / kPageSize, Page()).first;
        // A new page must start as all ones, or the AND below could not store any set bit.
        page->second.fill(0xFF);
    }
    page->second[physical % kPageSize] &= value;
}

uint32_t FlashModel::readWord(uint32_t physical) const {
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) word |= static_cast<uint32_t>(read(physical + i)) << (8 * i);
    return word;
}

// Least significant byte first, matching readWord. The limit applies to each byte separately.
void FlashModel::programWord(uint32_t physical, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) program(physical + i, static_cast<uint8_t>(value >> (8 * i)));
}

uint16_t FlashModel::crc(uint32_t physical, uint32_t length) const {
    static const Page erased = [] {
        Page page;
        page.fill(0xFF);
        return page;
    }();
    uint16_t crc = 0;
    uint64_t address = physical;
    // 64 bits wide, so that a range reaching past the top of the 32-bit space does not wrap and
    // end the loop early.
    const uint64_t end = static_cast<uint64_t>(physical) + length;
    // Page by page, so that a range over mostly erased flash costs no map look-up per byte.
    while (address < end) {
        const uint32_t pageNumber = static_cast<uint32_t>(address / kPageSize);
        const uint32_t offset = static_cast<uint32_t>(address % kPageSize);
        const uint64_t chunk = std::min<uint64_t>(kPageSize - offset, end - address);
        const auto page = pages_.find(pageNumber);
        const Page& bytes = page == pages_.end() ? erased : page->second;
        crc = crc16Xmodem(bytes.data() + offset, static_cast<size_t>(chunk), crc);
        address += chunk;
    }
    return crc;
}

// Returns an empty string on success, otherwise the error text, with flash and bases left
// untouched.
std::string HexRecordWriter::write(const std::vector<uint8_t>& record, FlashModel& flash) {
    // Byte count, two address bytes, type and checksum: five bytes at least.
    if (record.size() < 5) return "Malformed HEX record: too short";
    const size_t count = record[0];
    // The size check above keeps this subtraction from wrapping; a 21-byte record may carry at
    // most 16 data bytes.
    if (count > record.size() - 5) return "Malformed HEX record: byte count exceeds the data";
    const uint32_t offset = (static_cast<uint32_t>(record[1]) << 8) | record[2];
    const uint8_t type = record[3];
    const uint8_t* data = record.data() + 4;
    switch (type) {
        case 0: {
            // At most one base is non-zero, since setting either clears the other. After a type 4
            // record with value 0x0001, offset 0x0200 gives 0x00010200 before masking.
            const uint32_t base = linearBase_ + segmentBase_ + offset;
            for (size_t i = 0; i < count; ++i) {
                const uint32_t physical =
                    (base + static_cast<uint32_t>(i)) & FlashModel::kPhysicalMask;
                // The reset word is written last, on its own, once the image has been verified:
                // until then the application must not look valid.
                if (insideResetWord(physical)) continue;
                flash.program(physical, data[i]);
            }
            return {};
        }
        case 2:
        case 4: {
            // With a count of 1, data[1] would be the checksum; with 0, it could lie past the
            // record's end.
            if (count < 2) return "Malformed HEX record: address record without address";
            const uint32_t value = (static_cast<uint32_t>(data[0]) << 8) | data[1];
            if (type == 2) {
                segmentBase_ = value << 4;
                linearBase_ = 0;
            } else {
                linearBase_ = value << 16;
                segmentBase_ = 0;
            }
            return {};
        }
        case 1:
        case 3:
        case 5:
            // End of file and start addresses: the bases start again from zero, as in the
            // program's own reading of the file, so both agree on where later data goes.
            reset();
            return {};
        default:
            return "Unknown HEX record type " + std::to_string(type);
    }
}

}  // namespace vsim
