#include "firmware/hex_file.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// 0..15 for a hexadecimal digit, -1 for anything else: a table, as this runs for every
// character of the file.
struct HexDigitTable {
    std::array<int8_t, 256> value{};
    HexDigitTable() {
        value.fill(-1);
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<int8_t>(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<int8_t>(10 + i);
            value['A' + i] = static_cast<int8_t>(10 + i);
        }
    }
};

// Appends to `out` instead of returning, so the loader can keep one buffer for every line.
void appendHexBytes(const char* text, size_t length, HexBytes& out) {
    static const HexDigitTable table;
    const size_t first = out.size();
    out.resize(first + length / 2);
    uint8_t* to = out.data() + first;
    size_t i = 0;
    for (; i + 1 < length; i += 2) {
        const int high = table.value[static_cast<unsigned char>(text[i])];
        const int low = table.value[static_cast<unsigned char>(text[i + 1])];
        if ((high | low) < 0) break;
        *to++ = static_cast<uint8_t>(high << 4 | low);
    }
    out.resize(first + i / 2);
}

struct Crc16Table {
    std::array<uint16_t, 256> entries{};
    Crc16Table() {
        for (unsigned byte = 0; byte < 256; ++byte) {
            uint16_t crc = static_cast<uint16_t>(byte << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            entries[byte] = crc;
        }
    }
};

// The CRC over a block of erased bytes as a function of the CRC before it. The CRC register's
// step is linear over GF(2) in the register for a fixed input byte, so a whole block of 0xFF
// bytes maps the register r to A r xor c: c is the block's CRC from 0, and column i of A is the
// block's CRC from (1 << i), xor c. That makes a gap of hundreds of megabytes (a file with data
// both low and high in the address space) cost microseconds instead of seconds.
class ErasedBlockCrc {
public:
    static constexpr size_t kBlock = 4096;

    ErasedBlockCrc() {
        const std::vector<uint8_t> erased(kBlock, 0xFF);
        constant_ = crc16Xmodem(erased.data(), kBlock, 0);
        for (int i = 0; i < 16; ++i)
            column_[i] =
                crc16Xmodem(erased.data(), kBlock, static_cast<uint16_t>(1u << i)) ^ constant_;
    }

    uint16_t apply(uint16_t crc) const {
        uint16_t out = constant_;
        for (int i = 0; i < 16; ++i)
            if (crc >> i & 1) out ^= column_[i];
        return out;
    }

private:
    uint16_t constant_ = 0;
    std::array<uint16_t, 16> column_{};
};

uint16_t crcOverErased(uint64_t length, uint16_t crc) {
    static const ErasedBlockCrc block;
    static const std::array<uint8_t, ErasedBlockCrc::kBlock> erased = [] {
        std::array<uint8_t, ErasedBlockCrc::kBlock> bytes;
        bytes.fill(0xFF);
        return bytes;
    }();
    for (; length >= ErasedBlockCrc::kBlock; length -= ErasedBlockCrc::kBlock)
        crc = block.apply(crc);
    return crc16Xmodem(erased.data(), static_cast<size_t>(length), crc);
}

bool blankFrom(const std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] != ' ' && text[i] != '\t') return false;
    }
    return true;
}

constexpr uint8_t kEndOfFileType = 1;

}  // namespace

HexBytes parseHexBytes(const std::string& text) {
    HexBytes bytes;
    bytes.reserve(text.size() / 2);
    appendHexBytes(text.data(), text.size(), bytes);
    return bytes;
}

uint16_t crc16Xmodem(const uint8_t* data, size_t length, uint16_t crc) {
    static const Crc16Table table;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ table.entries[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

// ---- HexLineCheck ------------------------------------------------------------------------------

void HexLineCheck::line(const std::string& text, const HexBytes& record, uint32_t lineNumber) {
    if (!first_.ok()) return;
    const auto fail = [&](HexIntegrity::Fault fault) { first_ = {fault, lineNumber}; };
    if (text.empty() || text[0] != ':') {
        if (!blankFrom(text, 0)) fail(HexIntegrity::Fault::NotARecord);
        return;
    }
    // The reader parsed whole pairs up to the first that is not two digits: whatever is left
    // is a bad character or a lone digit, unless it is blank.
    if (!blankFrom(text, 1 + 2 * record.size())) return fail(HexIntegrity::Fault::NotHex);
    // Byte count, two offset bytes, type, the data, checksum.
    if (record.size() < 5 || record[0] + size_t{5} != record.size())
        return fail(HexIntegrity::Fault::ByteCount);
    uint8_t sum = 0;
    for (uint8_t byte : record) sum = static_cast<uint8_t>(sum + byte);
    if (sum != 0) return fail(HexIntegrity::Fault::Checksum);
    endOfFileLast_ = record[3] == kEndOfFileType;
}

HexIntegrity HexLineCheck::result() const {
    if (!first_.ok()) return first_;
    if (!endOfFileLast_) return {HexIntegrity::Fault::NoEndOfFile, 0};
    return {};
}

// ---- MemoryImage -------------------------------------------------------------------------------

void MemoryImage::setByte(uint32_t address, uint8_t value) { setBytes(address, &value, 1); }

void MemoryImage::setBytes(uint32_t address, const uint8_t* data, size_t count) {
    constexpr uint32_t limit = IMAGE_ADDRESS_LIMIT & PHYSICAL_MASK;
    while (count > 0) {
        // Pages divide both the 32-bit wrap and the physical mask's, and the limit is on a page
        // boundary, so within one page the physical addresses run on and are all stored or all
        // ignored.
        const uint32_t physical = address & PHYSICAL_MASK;
        const uint32_t offset = physical & (kPageSize - 1);
        const uint32_t run = static_cast<uint32_t>(std::min<size_t>(count, kPageSize - offset));
        if (physical < limit) {
            Page& page = pages_[physical >> kPageBits];
            std::copy(data, data + run, page.data.begin() + offset);
            // Mark [offset, offset + run) defined, a 64-bit word at a time.
            for (uint32_t bit = offset; bit < offset + run;) {
                const uint32_t inWord = bit % 64;
                const uint32_t n = std::min(64 - inWord, offset + run - bit);
                const uint64_t mask = (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << inWord;
                uint64_t& word = page.defined[bit / 64];
                count_ += std::bitset<64>(mask & ~word).count();
                word |= mask;
                bit += n;
            }
            start = std::min(start, physical);
            end = std::max(end, physical + run);
        }
        address += run;
        data += run;
        count -= run;
    }
}

uint8_t MemoryImage::getByte(uint32_t address) const {
    const uint32_t physical = address & PHYSICAL_MASK;
    const auto found = pages_.find(physical >> kPageBits);
    return found == pages_.end() ? 0xFF : found->second.data[physical & (kPageSize - 1)];
}

bool MemoryImage::defines(uint32_t address) const {
    const uint32_t physical = address & PHYSICAL_MASK;
    const auto found = pages_.find(physical >> kPageBits);
    if (found == pages_.end()) return false;
    const uint32_t offset = physical & (kPageSize - 1);
    return found->second.defined[offset / 64] >> (offset % 64) & 1;
}

void MemoryImage::readRange(uint32_t physical, uint8_t* out, size_t length) const {
    std::fill(out, out + length, uint8_t{0xFF});
    const uint64_t first = physical;
    const uint64_t last = first + length;  // one past
    for (auto it = pages_.lower_bound(physical >> kPageBits); it != pages_.end(); ++it) {
        const uint64_t pageStart = uint64_t{it->first} << kPageBits;
        if (pageStart >= last) break;
        const uint64_t from = std::max(first, pageStart);
        const uint64_t to = std::min(last, pageStart + kPageSize);
        std::copy(it->second.data.begin() + (from - pageStart),
                  it->second.data.begin() + (to - pageStart), out + (from - first));
    }
}

size_t MemoryImage::erasedRunFrom(uint32_t physical, size_t length) const {
    const auto next = pages_.lower_bound(physical >> kPageBits);
    if (next == pages_.end()) return length;
    const uint64_t nextStart = uint64_t{next->first} << kPageBits;
    if (nextStart <= physical) return 0;
    return static_cast<size_t>(std::min<uint64_t>(length, nextStart - physical));
}

uint32_t MemoryImage::getWord(uint32_t address) const {
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) word |= static_cast<uint32_t>(getByte(address + i)) << (8 * i);
    return word;
}

void MemoryImage::setWord(uint32_t address, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) setByte(address + i, static_cast<uint8_t>(value >> (8 * i)));
}

void MemoryImage::finish() {
    // An empty image keeps its empty range: start above end.
    if (start > end) return;
    start &= ~uint32_t{3};
    end = (end + 3) & ~uint32_t{3};
}

// ---- HexFile -----------------------------------------------------------------------------------

void HexFile::load(const std::string& filePath) {
    path = filePath;
    HexFileReader reader(filePath);
    text = reader.text();
    uint32_t linearBase = 0;
    uint32_t segmentBase = 0;
    HexBytes record;
    HexLineCheck check;
    while (!reader.atEnd()) {
        reader.nextRecord(record, &check);
        if (record.size() <= 4) continue;
        const uint32_t offset = static_cast<uint32_t>(record[1]) << 8 | record[2];
        const uint8_t type = record[3];
        const uint8_t* data = record.data() + 4;
        const size_t dataOnLine = record.size() - 4;
        switch (type) {
            case 0: {
                // The byte count is the record's claim; the line is what is really there.
                const size_t count = std::min<size_t>(record[0], dataOnLine);
                image.setBytes(linearBase + segmentBase + offset, data, count);
                break;
            }
            case 2:
                if (dataOnLine >= 2) {
                    segmentBase = (static_cast<uint32_t>(data[0]) << 8 | data[1]) << 4;
                    linearBase = 0;
                }
                break;
            case 4:
                if (dataOnLine >= 2) {
                    linearBase = (static_cast<uint32_t>(data[0]) << 8 | data[1]) << 16;
                    segmentBase = 0;
                }
                break;
            default:
                linearBase = segmentBase = 0;
                break;
        }
    }
    image.finish();

    integrity = reader.refusal().ok() ? check.result() : reader.refusal();
    if (integrity.ok()) {
        // The word the device gets last, to start the application: it must be in the file whole.
        bool whole = true;
        for (uint32_t i = 0; i < 4; ++i) whole = whole && image.defines(RESET_ADDRESS_WORD + i);
        if (!whole || resetAddress() == 0xFFFFFFFF)
            integrity = {HexIntegrity::Fault::NoResetAddress, 0};
    }
}

HexFileReader HexFile::records() const { return HexFileReader(text); }

FirmwareVersion HexFile::version() const {
    FirmwareVersion v;
    v.major = image.getWord(VERSION_ADDRESS);
    v.minor = image.getWord(VERSION_ADDRESS + 4);
    v.patch = image.getWord(VERSION_ADDRESS + 8);
    v.buildDate = image.getWord(VERSION_ADDRESS + 12);
    return v;
}

uint32_t HexFile::resetAddress() const { return image.getWord(RESET_ADDRESS_WORD); }

ImageChecksum HexFile::checksum() const {
    ImageChecksum result;
    result.start = image.start | FULL_ADDRESS_BIT;
    if (!(image.start < image.end)) {
        result.length = 0;
        result.crc = 0xFFFFFFFF;
        return result;
    }
    result.length = image.end - image.start;

    // The bootloader computes over flash where the reset word is still erased; it is written
    // only after a good verify.
    const uint32_t resetWord = RESET_ADDRESS_WORD & PHYSICAL_MASK;
    std::array<uint8_t, 4096> chunk;
    uint16_t crc = 0;
    uint32_t address = image.start;
    uint32_t left = result.length;
    while (left > 0) {
        // The reset word reads as erased as well, so it needs no care inside an erased run.
        const auto erased = static_cast<uint32_t>(image.erasedRunFrom(address, left));
        if (erased > 0) {
            crc = crcOverErased(erased, crc);
            address += erased;
            left -= erased;
            continue;
        }
        const uint32_t n = std::min<uint32_t>(left, chunk.size());
        image.readRange(address, chunk.data(), n);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t at = resetWord + i - address;
            if (at < n) chunk[at] = 0xFF;
        }
        crc = crc16Xmodem(chunk.data(), n, crc);
        address += n;
        left -= n;
    }
    result.crc = crc;
    return result;
}

// ---- HexFileReader -----------------------------------------------------------------------------

namespace {

// Why `path` may not be read as a firmware file, found without opening it: opening a named pipe
// would wait for a writer, and a device may never end. Ok when it is a regular file of at most
// kMaxHexFileBytes.
HexIntegrity fileRefusal(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    using Fault = HexIntegrity::Fault;
    using Type = HexIntegrity::FileType;
    HexIntegrity refusal;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        refusal.fault = Fault::Unreadable;
        refusal.systemError = error.value();
        return refusal;
    }
    if (status.type() != fs::file_type::regular) {
        refusal.fault = Fault::NotARegularFile;
        switch (status.type()) {
            case fs::file_type::directory:
                refusal.type = Type::Directory;
                break;
            case fs::file_type::fifo:
                refusal.type = Type::Fifo;
                break;
            case fs::file_type::character:
            case fs::file_type::block:
                refusal.type = Type::Device;
                break;
            default:
                refusal.type = Type::Other;
                break;
        }
        return refusal;
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > kMaxHexFileBytes) refusal.fault = Fault::TooLarge;
    return refusal;
}

}  // namespace

HexFileReader::HexFileReader(const std::string& path) {
    const std::filesystem::path where = std::filesystem::u8path(path);
    refusal_ = fileRefusal(where);
    std::string read;
    if (refusal_.ok()) {
        std::ifstream in(where, std::ios::in | std::ios::binary);
        if (in.is_open()) {
            // Through the stream, which turns a read error into its bad state (the buffer's own
            // iterator would throw). Never more than the largest file taken, even from a file
            // that grows while it is read.
            std::array<char, 64 * 1024> block;
            while (read.size() <= kMaxHexFileBytes &&
                   (in.read(block.data(), block.size()) || in.gcount() > 0)) {
                read.append(block.data(), static_cast<size_t>(in.gcount()));
            }
            open_ = !in.bad();
            if (!open_) refusal_ = {HexIntegrity::Fault::Unreadable, 0};
            if (read.size() > kMaxHexFileBytes) {
                open_ = false;
                refusal_ = {HexIntegrity::Fault::TooLarge, 0};
            }
        } else {
            refusal_.fault = HexIntegrity::Fault::Unreadable;
            refusal_.systemError = errno;
        }
    }
    if (!open_) read.clear();
    text_ = std::make_shared<const std::string>(std::move(read));
    countLines();
}

HexFileReader::HexFileReader(std::shared_ptr<const std::string> text)
    : text_(text ? std::move(text) : std::make_shared<const std::string>()), open_(true) {
    countLines();
}

void HexFileReader::countLines() {
    // Every line up to the end counts, so the count is the number of line breaks plus the last
    // line, which is empty when the text ends with a break.
    totalLines =
        open_ ? static_cast<uint32_t>(std::count(text_->begin(), text_->end(), '\n')) + 1 : 0;
    rewind();
}

void HexFileReader::rewind() {
    next_ = 0;
    lineCount = 0;
}

bool HexFileReader::atEnd() const { return !open_ || next_ > text_->size(); }

bool HexFileReader::readLine() {
    if (atEnd()) return false;
    const std::string& text = *text_;
    size_t end = text.find('\n', next_);
    if (end == std::string::npos) end = text.size();
    line_.assign(text, next_, end - next_);
    next_ = end + 1;
    ++lineCount;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    return true;
}

std::string HexFileReader::nextLine() {
    if (!readLine()) return std::string();
    return line_;
}

HexBytes HexFileReader::nextRecord() {
    HexBytes record;
    nextRecord(record);
    return record;
}

void HexFileReader::nextRecord(HexBytes& record, HexLineCheck* check) {
    record.clear();
    while (readLine()) {
        const bool isRecord = !line_.empty() && line_[0] == ':';
        if (isRecord) appendHexBytes(line_.data() + 1, line_.size() - 1, record);
        if (check != nullptr) check->line(line_, record, lineCount);
        if (isRecord) return;
    }
}

HexIntegrity HexFileReader::checkLines() {
    rewind();
    HexLineCheck check;
    HexBytes record;
    while (!atEnd()) nextRecord(record, &check);
    rewind();
    return check.result();
}

float HexFileReader::progress() const {
    // A file that could not be opened has no lines; report nothing done rather than 0/0.
    if (totalLines == 0) return 0.0f;
    return static_cast<float>(lineCount) / static_cast<float>(totalLines);
}
