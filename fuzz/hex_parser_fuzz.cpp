// Arbitrary files through the HEX firmware parser, as the firmware chooser loads them: the input
// is written to the process's one scratch file (in TMPDIR, else /dev/shm or /tmp), then loaded,
// and its version, reset word and checksum read. The raw text also goes through parseHexBytes.
//
// What must hold whatever the file holds:
// - loading throws nothing and reads nothing beyond a line (AddressSanitizer watches that);
// - parseHexBytes yields at most one byte per two characters, each the value of its two digits,
//   and stops exactly at the first pair that is not two digits;
// - the reader's records are the bytes after each ':' that begins a line, and it counts every line;
// - the image is empty or a whole number of words below the image limit, and its checksum covers
//   exactly that range with the reset word read as erased;
// - the image holds exactly the bytes a plain reading of the records gives;
// - the integrity report names the first line a strict reading of the format refuses (or the
//   missing end-of-file record or reset address), and reading the lines again finds the same.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "firmware/hex_file.h"
#include "fuzz_check.h"

namespace {

constexpr uint32_t kImageLimit = IMAGE_ADDRESS_LIMIT & PHYSICAL_MASK;
// Checksums of longer ranges are not recomputed here: the run would spend its time on 0xFF.
constexpr uint32_t kRecomputeLimit = 256 * 1024;

std::string scratchPath() {
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir != nullptr && *dir != '\0'  ? dir
                       : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                       : "/tmp";
    return base + "/varnel_hex_fuzz_" + std::to_string(getpid()) + ".hex";
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void checkParseHexBytes(const std::string& text) {
    const HexBytes bytes = parseHexBytes(text);
    FUZZ_CHECK(bytes.size() <= text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        FUZZ_CHECK(high >= 0 && low >= 0);
        FUZZ_CHECK(bytes[i] == (high << 4 | low));
    }
    const size_t stop = 2 * bytes.size();
    if (stop + 1 < text.size()) {
        FUZZ_CHECK(hexValue(text[stop]) < 0 || hexValue(text[stop + 1]) < 0);
    }
}

// The file's lines as the reader sees them: split at line feeds, one trailing CR dropped.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (;;) {
        const size_t feed = text.find('\n', from);
        std::string line = text.substr(from, feed == std::string::npos ? feed : feed - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (feed == std::string::npos) return lines;
        from = feed + 1;
    }
}

std::vector<HexBytes> recordsOf(const std::vector<std::string>& lines) {
    std::vector<HexBytes> records;
    for (const std::string& line : lines) {
        if (!line.empty() && line[0] == ':') records.push_back(parseHexBytes(line.substr(1)));
    }
    return records;
}

void checkReader(const std::string& path, const std::vector<std::string>& lines,
                 const std::vector<HexBytes>& expected) {
    HexFileReader reader(path);
    FUZZ_CHECK(reader.totalLines == lines.size());
    std::vector<HexBytes> records;
    while (!reader.atEnd()) {
        records.push_back(reader.nextRecord());
        FUZZ_CHECK(reader.lineCount <= reader.totalLines);
    }
    // Lines after the last record are read by one more call, which finds none.
    if (records.size() == expected.size() + 1 && records.back().empty()) records.pop_back();
    FUZZ_CHECK(records == expected);
    FUZZ_CHECK(reader.lineCount == reader.totalLines);
    FUZZ_CHECK(reader.progress() == 1.0f);
}

// The image the records describe, read plainly. Where the format leaves a choice the parser's
// own is taken, as its unit tests pin it: a data record claiming more bytes than its line holds
// uses the bytes present, and an address record without its two bytes changes nothing.
std::map<uint32_t, uint8_t> imageOf(const std::vector<HexBytes>& records) {
    std::map<uint32_t, uint8_t> image;
    uint32_t linearBase = 0;
    uint32_t segmentBase = 0;
    for (const HexBytes& r : records) {
        if (r.size() <= 4) continue;
        const size_t dataOnLine = r.size() - 4;
        const uint32_t value = dataOnLine >= 2 ? (uint32_t{r[4]} << 8 | r[5]) : 0;
        switch (r[3]) {
            case 0: {
                const uint32_t address = linearBase + segmentBase + (uint32_t{r[1]} << 8 | r[2]);
                for (uint32_t i = 0; i < r[0] && i < dataOnLine; ++i) {
                    const uint32_t physical = (address + i) & PHYSICAL_MASK;
                    if (physical < kImageLimit) image[physical] = r[4 + i];
                }
                break;
            }
            case 2:
                if (dataOnLine < 2) break;
                segmentBase = value << 4;
                linearBase = 0;
                break;
            case 4:
                if (dataOnLine < 2) break;
                linearBase = value << 16;
                segmentBase = 0;
                break;
            default:
                linearBase = segmentBase = 0;
                break;
        }
    }
    return image;
}

void checkImage(const MemoryImage& image, const std::map<uint32_t, uint8_t>& expected) {
    FUZZ_CHECK(image.byteCount() == expected.size());
    auto next = expected.begin();
    image.forEachByte([&](uint32_t address, uint8_t value) {
        FUZZ_CHECK(next != expected.end());
        FUZZ_CHECK(address == next->first && value == next->second);
        ++next;
    });
    FUZZ_CHECK(next == expected.end());
    if (expected.empty()) {
        FUZZ_CHECK(image.start > image.end);
        return;
    }
    FUZZ_CHECK(image.start == (expected.begin()->first & ~uint32_t{3}));
    FUZZ_CHECK(image.end == ((expected.rbegin()->first + 4) & ~uint32_t{3}));
    for (const auto& [address, value] : expected) {
        FUZZ_CHECK(image.getByte(address) == value);
        // Full and physical addresses read the same byte.
        FUZZ_CHECK(image.getByte(address | FULL_ADDRESS_BIT) == value);
        // Neighbours the records did not define read as erased flash.
        for (uint32_t near : {address - 1, address + 1}) {
            if (expected.count(near & PHYSICAL_MASK) == 0) FUZZ_CHECK(image.getByte(near) == 0xFF);
        }
    }
    // A range read agrees with the bytes one by one, across page edges too.
    const uint32_t last = expected.rbegin()->first;
    for (uint32_t from : {image.start, last < 100 ? 0 : last - 100}) {
        uint8_t range[256];
        image.readRange(from, range, sizeof range);
        for (uint32_t i = 0; i < sizeof range; ++i) FUZZ_CHECK(range[i] == image.getByte(from + i));
    }
}

void checkLoaded(const HexFile& hex) {
    const MemoryImage& image = hex.image;
    const bool empty = !(image.start < image.end);
    if (!empty) {
        FUZZ_CHECK(image.start % 4 == 0 && image.end % 4 == 0);
        FUZZ_CHECK(image.end <= kImageLimit);
    }

    const FirmwareVersion version = hex.version();
    const uint32_t words[4] = {version.major, version.minor, version.patch, version.buildDate};
    for (uint32_t i = 0; i < 4; ++i) {
        FUZZ_CHECK(words[i] == image.getWord(VERSION_ADDRESS + 4 * i));
    }
    FUZZ_CHECK(hex.resetAddress() == image.getWord(RESET_ADDRESS_WORD));

    const ImageChecksum sum = hex.checksum();
    FUZZ_CHECK(sum.start == (image.start | FULL_ADDRESS_BIT));
    if (empty) {
        FUZZ_CHECK(sum.length == 0 && sum.crc == 0xFFFFFFFF);
        return;
    }
    FUZZ_CHECK(sum.length == image.end - image.start);
    FUZZ_CHECK(sum.crc <= 0xFFFF);
    if (sum.length > kRecomputeLimit) return;
    std::vector<uint8_t> flash(sum.length);
    const uint32_t resetWord = RESET_ADDRESS_WORD & PHYSICAL_MASK;
    for (uint32_t i = 0; i < sum.length; ++i) {
        const uint32_t a = image.start + i;
        flash[i] = a >= resetWord && a < resetWord + 4 ? 0xFF : image.getByte(a);
    }
    FUZZ_CHECK(sum.crc == crc16Xmodem(flash.data(), flash.size()));
}

bool blank(const std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t') return false;
    return true;
}

// The strict reading, written out on its own: every line blank or a record of whole pairs of
// digits (blanks after them allowed) whose byte count fits the line and whose bytes add up to 0,
// the last record an end-of-file record, and the reset word in the image whole and not erased.
HexIntegrity strictReading(const std::vector<std::string>& lines,
                           const std::map<uint32_t, uint8_t>& image) {
    using Fault = HexIntegrity::Fault;
    bool endOfFileLast = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const auto number = static_cast<uint32_t>(i + 1);
        if (line.empty() || line[0] != ':') {
            if (!blank(line, 0)) return {Fault::NotARecord, number};
            continue;
        }
        size_t digits = 0;
        while (1 + digits < line.size() && hexValue(line[1 + digits]) >= 0) ++digits;
        if (digits % 2 != 0 || !blank(line, 1 + digits)) return {Fault::NotHex, number};
        const HexBytes bytes = parseHexBytes(line.substr(1));
        if (bytes.size() < 5 || bytes.size() != size_t{bytes[0]} + 5u)
            return {Fault::ByteCount, number};
        unsigned sum = 0;
        for (uint8_t b : bytes) sum += b;
        if (sum % 256 != 0) return {Fault::Checksum, number};
        endOfFileLast = bytes[3] == 1;
    }
    if (!endOfFileLast) return {Fault::NoEndOfFile, 0};
    const uint32_t resetWord = RESET_ADDRESS_WORD & PHYSICAL_MASK;
    bool erased = true;
    for (uint32_t i = 0; i < 4; ++i) {
        const auto found = image.find(resetWord + i);
        if (found == image.end()) return {Fault::NoResetAddress, 0};
        erased = erased && found->second == 0xFF;
    }
    if (erased) return {Fault::NoResetAddress, 0};
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = scratchPath();
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkParseHexBytes(text);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    FUZZ_CHECK(std::fclose(file) == 0);

    const std::vector<std::string> lines = linesOf(text);
    const std::vector<HexBytes> records = recordsOf(lines);
    checkReader(path, lines, records);

    HexFile hex;
    hex.load(path);
    FUZZ_CHECK(hex.path == path);
    checkLoaded(hex);
    const std::map<uint32_t, uint8_t> image = imageOf(records);
    checkImage(hex.image, image);

    const HexIntegrity expected = strictReading(lines, image);
    FUZZ_CHECK(hex.integrity == expected);
    HexFileReader again(path);
    const HexIntegrity fromLines = again.checkLines();
    FUZZ_CHECK(expected.fault == HexIntegrity::Fault::NoResetAddress ? fromLines.ok()
                                                                     : fromLines == expected);
    FUZZ_CHECK(again.lineCount == 0);
    // Removed after every input, so that only an input that stopped the run stays behind.
    std::remove(path.c_str());
    return 0;
}
