// The HEX image generator, read back through the program's own HEX reader. Needs no device.

#include "sim/hex_image_gen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/hex_file.h"

namespace {

using vsim::HexImageOptions;

// The device layout, written down here again rather than taken from either side.
constexpr uint32_t kResetWord = 0x9D007000;
constexpr uint32_t kVersionRecord = 0x9D008000;

bool inRange(uint32_t address, uint32_t first, uint64_t length) {
    return address >= first && address - first < length;
}

// Whether the generated image defines this full address.
bool defines(const HexImageOptions& o, uint32_t address) {
    return inRange(address, o.programStart, o.programBytes) || inRange(address, kResetWord, 4) ||
           inRange(address, kVersionRecord, 16);
}

uint64_t definedCount(const HexImageOptions& o) {
    uint64_t count = o.programBytes;
    for (uint32_t a = kResetWord; a < kResetWord + 4; ++a)
        count += !inRange(a, o.programStart, o.programBytes);
    for (uint32_t a = kVersionRecord; a < kVersionRecord + 16; ++a)
        count += !inRange(a, o.programStart, o.programBytes);
    return count;
}

// Bit by bit, independent of both the program's and the simulator's table-driven CRC.
uint16_t crcBitwise(uint16_t crc, uint8_t byte) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}

std::string generate(const HexImageOptions& options) {
    std::ostringstream out;
    vsim::writeHexImage(options, out);
    return out.str();
}

class HexImageGenTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "hex_image_gen_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/image.hex";
    }
    void TearDown() override {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
    std::string path_;
};

struct RoundTripCase {
    const char* name;
    HexImageOptions options;
};

HexImageOptions with(uint32_t programStart, uint32_t programBytes, uint32_t bytesPerRecord = 16,
                     bool crlf = false, bool finalBreak = true) {
    HexImageOptions o;
    o.programStart = programStart;
    o.programBytes = programBytes;
    o.bytesPerRecord = bytesPerRecord;
    o.lineEndCrLf = crlf;
    o.finalLineBreak = finalBreak;
    return o;
}

HexImageOptions otherVersion() {
    HexImageOptions o = with(0x9D000000, 4096);
    o.version = {1, 0, 6, 20170130};
    o.resetAddress = 0x9D000400;
    return o;
}

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

const RoundTripCase kRoundTrips[] = {
    {"Default", HexImageOptions()},
    {"Program256KiBOverTheFixedRecords", with(0x9D000000, 256 * 1024)},
    {"CrLfWithoutFinalBreak", with(0x9D000000, 40000, 16, true, false)},
    {"OnlyVersionAndResetWord", with(0x9D000000, 0)},
    {"ProgramAfterTheFixedRecords", with(0x9D010000, 1000)},
    // Unaligned start, odd record size, across a 64 KiB block and through both fixed records.
    {"OddRecordsAcrossABlock", with(0x9D006FFB, 0x9100, 7)},
    {"OtherVersionAndResetAddress", otherVersion()},
};

class HexImageRoundTrip : public HexImageGenTest,
                          public testing::WithParamInterface<RoundTripCase> {};

TEST_P(HexImageRoundTrip, ReaderGetsBackWhatWasWritten) {
    const HexImageOptions& o = GetParam().options;
    vsim::writeHexImageFile(o, path_);
    HexFile file;
    file.load(path_);

    // Every generated image is a file the chooser and the update job accept.
    EXPECT_TRUE(file.integrity.ok())
        << "fault " << int(file.integrity.fault) << " at line " << file.integrity.line;
    EXPECT_EQ(file.version(), o.version) << file.version().toString();
    EXPECT_EQ(file.resetAddress(), o.resetAddress);
    ASSERT_EQ(file.image.byteCount(), definedCount(o));
    size_t wrong = 0;
    file.image.forEachByte([&](uint32_t physical, uint8_t value) {
        const uint32_t full = physical | 0x80000000;
        if (!defines(o, full) || value != vsim::imageByte(o, full)) ++wrong;
    });
    EXPECT_EQ(wrong, 0u) << "bytes the image should not hold or holds with another value";

    // The CRC the device will report for flash programmed with exactly these bytes.
    const uint32_t first = std::min(o.programBytes ? o.programStart : kResetWord, kResetWord);
    const uint32_t last =
        o.programBytes ? std::max<uint32_t>(o.programStart + o.programBytes, kVersionRecord + 16)
                       : kVersionRecord + 16;
    const uint32_t start = first & ~3u;
    const uint32_t end = (last + 3) & ~3u;
    uint16_t crc = 0;
    for (uint32_t a = start; a < end; ++a) {
        const bool erased = !defines(o, a) || inRange(a, kResetWord, 4);
        crc = crcBitwise(crc, erased ? 0xFF : vsim::imageByte(o, a));
    }
    const ImageChecksum sum = file.checksum();
    EXPECT_EQ(sum.start, start);
    EXPECT_EQ(sum.length, end - start);
    EXPECT_EQ(sum.crc, crc);
}

INSTANTIATE_TEST_SUITE_P(HexImageGen, HexImageRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                             return std::string(info.param.name);
                         });

// What a bootloader or objcopy needs from the text itself: valid record checksums, records no
// longer than asked and within a 64 KiB block, the line ends asked for, and the end-of-file
// record last.
TEST(HexImageGen, WritesWellFormedRecords) {
    const struct {
        const char* what;
        HexImageOptions options;
        size_t lines;  // records in the file
    } cases[] = {
        // 16,384 data records, four blocks, the end-of-file record.
        {"256 KiB, LF", with(0x9D000000, 256 * 1024), 16384 + 4 + 1},
        // Program, reset word and version record each on their own lines; one block.
        {"CRLF, no final break", with(0x9D000000, 256, 16, true, false), 16 + 1 + 1 + 1 + 1},
        // Split where the address is a multiple of 7 and at the block: reset word 1 record,
        // version 3, program 3 + 5; two blocks.
        {"odd record size across a block", with(0x9D00FFF0, 40, 7), 1 + 3 + 3 + 5 + 2 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = generate(c.options);
        const std::string lineEnd = c.options.lineEndCrLf ? "\r\n" : "\n";
        std::vector<std::string> lines;
        size_t from = 0;
        for (size_t at; (at = text.find(lineEnd, from)) != std::string::npos;) {
            lines.push_back(text.substr(from, at - from));
            from = at + lineEnd.size();
        }
        if (from < text.size()) lines.push_back(text.substr(from));
        EXPECT_EQ(from == text.size(), c.options.finalLineBreak);
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.back(), ":00000001FF");

        for (const std::string& line : lines) {
            SCOPED_TRACE(line);
            ASSERT_EQ(line.find_first_of(c.options.lineEndCrLf ? "\n" : "\r\n"), std::string::npos);
            ASSERT_EQ(line[0], ':');
            const HexBytes bytes = parseHexBytes(line.substr(1));
            ASSERT_EQ(line.size(), 1 + 2 * bytes.size()) << "not all hexadecimal";
            ASSERT_GE(bytes.size(), 5u);
            ASSERT_EQ(bytes.size(), 5u + bytes[0]) << "byte count does not match the line";
            uint8_t sum = 0;
            for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
            EXPECT_EQ(sum, 0) << "record checksum";
            if (bytes[3] == 0) {
                EXPECT_LE(bytes[0], c.options.bytesPerRecord);
                EXPECT_LE((bytes[1] << 8 | bytes[2]) + bytes[0], 0x10000) << "crosses a block";
            }
        }
    }
}

TEST(HexImageGen, SameOptionsGiveTheSameFile) {
    const HexImageOptions options = with(0x9D000000, 5000);
    EXPECT_EQ(generate(options), generate(options));
}

TEST_F(HexImageGenTest, BadOptionsAreRefusedBeforeTheFileIsTouched) {
    const HexImageOptions bad[] = {
        with(0x9D000000, 100, 0), with(0x9D000000, 100, 256),
        with(0xFFFFFF00, 0x101),  // past the 32-bit address space
    };
    for (const HexImageOptions& options : bad) {
        SCOPED_TRACE(testing::Message() << options.programStart << "+" << options.programBytes
                                        << " by " << options.bytesPerRecord);
        EXPECT_THROW(vsim::writeHexImageFile(options, path_), std::invalid_argument);
        EXPECT_FALSE(std::ifstream(path_).is_open());
    }
    EXPECT_THROW(vsim::writeHexImageFile(HexImageOptions(), dir_ + "/no/such/dir.hex"),
                 std::runtime_error);
}

}  // namespace
