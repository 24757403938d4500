#include "sim/hex_image_gen.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vsim {

namespace {

// The generator keeps its own copy of the device's layout instead of taking the program's, so a
// wrong address on either side shows up as a mismatch in the tests.
constexpr uint32_t kVersionAddress = 0x9D008000;
constexpr uint32_t kVersionLength = 16;
constexpr uint32_t kResetWordAddress = 0x9D007000;
constexpr uint32_t kResetWordLength = 4;

struct Range {
    uint64_t first;  // 64-bit so that a range ending at 4 GiB has an end
    uint64_t end;
};

class RecordWriter {
public:
    RecordWriter(std::ostream& out, const char* lineEnd) : out_(out), lineEnd_(lineEnd) {}

    void record(uint8_t type, uint16_t offset, const uint8_t* data, size_t count) {
        if (!first_) out_ << lineEnd_;
        first_ = false;
        line_.assign(1, ':');
        uint8_t sum = 0;
        const auto put = [&](uint8_t byte) {
            static const char digits[] = "0123456789ABCDEF";
            line_.push_back(digits[byte >> 4]);
            line_.push_back(digits[byte & 0x0F]);
            sum = static_cast<uint8_t>(sum + byte);
        };
        put(static_cast<uint8_t>(count));
        put(static_cast<uint8_t>(offset >> 8));
        put(static_cast<uint8_t>(offset));
        put(type);
        for (size_t i = 0; i < count; ++i) put(data[i]);
        put(static_cast<uint8_t>(-sum));
        out_ << line_;
    }

    // Ends the last line, if the file is to end with a line break.
    void close(bool finalLineBreak) {
        if (finalLineBreak && !first_) out_ << lineEnd_;
    }

private:
    std::ostream& out_;
    const char* lineEnd_;
    std::string line_;
    bool first_ = true;
};

}  // namespace

uint8_t fillerByte(uint32_t address) {
    // A small integer hash: fixed for an address, and no simple pattern that a wrong address
    // computation could reproduce by accident.
    uint32_t x = address * 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    return static_cast<uint8_t>(x);
}

uint8_t imageByte(const HexImageOptions& options, uint32_t address) {
    if (address - kResetWordAddress < kResetWordLength)
        return static_cast<uint8_t>(options.resetAddress >> (8 * (address - kResetWordAddress)));
    if (address - kVersionAddress < kVersionLength) {
        const uint32_t words[] = {options.version.major, options.version.minor,
                                  options.version.patch, options.version.buildDate};
        const uint32_t i = address - kVersionAddress;
        return static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    }
    return fillerByte(address);
}

void writeHexImage(const HexImageOptions& options, std::ostream& out) {
    if (options.bytesPerRecord == 0 || options.bytesPerRecord > 255)
        throw std::invalid_argument("bytes per record must be 1 to 255");
    const uint64_t programEnd = uint64_t{options.programStart} + options.programBytes;
    if (programEnd > (uint64_t{1} << 32))
        throw std::invalid_argument("the program bytes run past the 32-bit address space");

    // The address ranges the file defines, merged, in address order.
    std::vector<Range> ranges = {{kResetWordAddress, kResetWordAddress + kResetWordLength},
                                 {kVersionAddress, kVersionAddress + kVersionLength}};
    if (options.programBytes > 0) ranges.push_back({options.programStart, programEnd});
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<Range> merged;
    for (const Range& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }

    RecordWriter writer(out, options.lineEndCrLf ? "\r\n" : "\n");
    bool haveUpper = false;
    uint32_t upper = 0;
    std::vector<uint8_t> data;
    for (const Range& r : merged) {
        uint64_t address = r.first;
        while (address < r.end) {
            // A record stays within one 64 KiB block (its offset is 16 bits) and ends on a
            // multiple of the record size, as a linker's output does.
            const uint64_t nextBlock = (address | 0xFFFF) + 1;
            const uint64_t nextRecord =
                (address / options.bytesPerRecord + 1) * options.bytesPerRecord;
            const uint64_t stop = std::min({r.end, nextBlock, nextRecord});
            const uint32_t a = static_cast<uint32_t>(address);
            if (!haveUpper || (a >> 16) != upper) {
                upper = a >> 16;
                haveUpper = true;
                const uint8_t value[] = {static_cast<uint8_t>(upper >> 8),
                                         static_cast<uint8_t>(upper)};
                writer.record(4, 0, value, 2);
            }
            data.clear();
            for (uint64_t i = address; i < stop; ++i)
                data.push_back(imageByte(options, static_cast<uint32_t>(i)));
            writer.record(0, static_cast<uint16_t>(a & 0xFFFF), data.data(), data.size());
            address = stop;
        }
    }
    writer.record(1, 0, nullptr, 0);
    writer.close(options.finalLineBreak);
}

void writeHexImageFile(const HexImageOptions& options, const std::string& path) {
    // Built in memory first, so bad options leave no half-written file behind.
    std::ostringstream text;
    writeHexImage(options, text);
    const std::string content = text.str();
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("cannot create " + path);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace vsim
