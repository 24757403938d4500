#pragma once
// Intel HEX firmware images: a line reader that also serves the bootloader job (which sends the
// records to the device as they stand), and a sparse memory image that answers what the update
// needs to know about a file: the firmware version it carries, the reset-address word it holds
// and the CRC the programmed flash must have.
//
// A file is read from the disk once, whole, and only when it is a regular file of at most
// kMaxHexFileBytes: a directory, a named pipe (which would block the reader) or a device (which
// /dev/zero is, and never ends) is refused before it is opened. Everything the update decides and
// sends (integrity, version, board, downgrade, the CRC and the records themselves) comes from that
// one copy, so a file replaced or removed after it was checked changes nothing of what reaches the
// device.
//
// Parsing never fails on content. Lines without a leading ':' are skipped, a bad hexadecimal
// pair ends that line's bytes, records of four bytes or fewer are skipped, and a data record
// never yields more bytes than its line holds, whatever its byte count claims. A file that
// cannot be opened reads as an empty file, and a read error ends the file where it happens.
//
// Beside that lenient image, loading keeps a strict report of what is wrong with the file
// (HexIntegrity): a record that does not add up, a file cut short, no reset address. Loading
// never refuses a file; the chooser and the update job refuse one whose report is not ok, before
// the device is touched.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/firmware_version.h"

// Full addresses, as they appear in a file; the image masks them to physical addresses.
constexpr uint32_t VERSION_ADDRESS = 0x9D008000;     // 16 bytes: the firmware version
constexpr uint32_t RESET_ADDRESS_WORD = 0x9D007000;  // the application's reset address
constexpr uint32_t PHYSICAL_MASK = 0x1FFFFFFF;
constexpr uint32_t IMAGE_ADDRESS_LIMIT = 0x9FC00000;  // physical 0x1FC00000 and up: never stored
constexpr uint32_t FULL_ADDRESS_BIT = 0x80000000;

using HexBytes = std::vector<uint8_t>;

// The largest firmware file read. The boards' program flash starts at physical 0x1D000000 and
// holds 2 MiB at most; that much as Intel HEX, even in records of only 8 data bytes (29
// characters with CRLF for 8 bytes) and with the extended address records, stays under 7.5 MiB
// of text. A larger file holds no firmware for a Varnel, and is refused before it is read whole.
constexpr uint64_t kMaxHexFileBytes = uint64_t{8} << 20;

// What a strict reading of a HEX file found wrong: the first fault, and where.
struct HexIntegrity {
    enum class Fault : uint8_t {
        None,
        // A line that is neither blank nor a record: the lenient reader skips it, so a record
        // that lost its ':' (or has anything before it) would be lost without a word.
        NotARecord,
        // A record whose text after the ':' is not whole pairs of hexadecimal digits (blanks
        // after the last pair are allowed).
        NotHex,
        // A record shorter than its byte count, offset, type and checksum, or whose byte count
        // disagrees with the data on its line.
        ByteCount,
        // A record whose bytes, checksum included, do not add up to 0 (modulo 256).
        Checksum,
        // The last record is not an end-of-file record: the file was cut short, or holds none.
        NoEndOfFile,
        // The four bytes of the reset-address word are not all in the file, or read as erased.
        NoResetAddress,
        // Found before anything is read: the path names no regular file (a directory, a named
        // pipe, a device such as /dev/zero; `type` says which) ...
        NotARegularFile,
        // ... or one larger than kMaxHexFileBytes, which no board's firmware comes near ...
        TooLarge,
        // ... or the file cannot be opened or read (`systemError` says why).
        Unreadable,
    };
    // What a path that is not a regular file names.
    enum class FileType : uint8_t { Regular, Directory, Fifo, Device, Other };

    Fault fault = Fault::None;
    // 1-based line of the faulty record, as the reader counts lines; 0 for the faults of the
    // whole file (no end of file, no reset address, and the faults of the file itself).
    uint32_t line = 0;
    FileType type = FileType::Regular;  // for NotARegularFile
    int systemError = 0;                // for Unreadable: the system's error number

    bool ok() const { return fault == Fault::None; }
    friend bool operator==(const HexIntegrity& a, const HexIntegrity& b) {
        return a.fault == b.fault && a.line == b.line;
    }
    friend bool operator!=(const HexIntegrity& a, const HexIntegrity& b) { return !(a == b); }
};

// The strict checks of a file's lines, fed one line at a time in file order. Blank lines (empty,
// or spaces and tabs only) are allowed anywhere, so are records after an end-of-file record as
// long as the file ends with one.
class HexLineCheck {
public:
    // `text`: the line without its line break (and trailing CR). `record`: for a line that begins
    // with ':', the bytes the reader parsed after it (parseHexBytes); ignored otherwise.
    void line(const std::string& text, const HexBytes& record, uint32_t lineNumber);
    // The first faulty line, else NoEndOfFile when the last record was not an end-of-file record.
    // The reset address is not checked here: that needs the image.
    HexIntegrity result() const;

private:
    HexIntegrity first_;
    bool endOfFileLast_ = false;
};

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
    // setByte for `count` bytes from `address` upward (the address wrapping at 32 bits), with one
    // page lookup per page instead of one per byte.
    void setBytes(uint32_t address, const uint8_t* data, size_t count);
    // 0xFF (erased flash) where nothing is stored.
    uint8_t getByte(uint32_t address) const;
    // Whether a byte is stored at `address & PHYSICAL_MASK` (getByte gives 0xFF either way).
    bool defines(uint32_t address) const;
    uint32_t getWord(uint32_t address) const;  // little-endian
    void setWord(uint32_t address, uint32_t value);
    // Aligns the range to whole 32-bit words.
    void finish();

    // How many addresses hold a byte.
    size_t byteCount() const { return count_; }
    // Calls visit(physicalAddress, value) for every stored byte, lowest address first.
    template <typename Visit>
    void forEachByte(Visit&& visit) const;
    // The `length` bytes from physical address `physical` upward into `out`, 0xFF where nothing
    // is stored.
    void readRange(uint32_t physical, uint8_t* out, size_t length) const;
    // How many of the `length` bytes from physical address `physical` upward come before the
    // first stored page: bytes that certainly read as erased (0xFF).
    size_t erasedRunFrom(uint32_t physical, size_t length) const;

    uint32_t start = 0xFFFFFFFF;  // lowest stored physical address
    uint32_t end = 0;             // one past the highest

private:
    // A firmware image is a few dense runs, so it is kept in 4 KiB pages with a mask of the
    // bytes defined: a map entry per byte cost a node allocation each and made a 256 KiB image
    // take some 12 MiB and most of the load time.
    static constexpr uint32_t kPageBits = 12;
    static constexpr uint32_t kPageSize = uint32_t{1} << kPageBits;
    struct Page {
        Page() { data.fill(0xFF); }
        std::array<uint8_t, kPageSize> data;             // 0xFF where nothing is stored
        std::array<uint64_t, kPageSize / 64> defined{};  // bit i of word w: byte 64 * w + i
    };
    std::map<uint32_t, Page> pages_;  // keyed by physical address >> kPageBits
    size_t count_ = 0;
};

template <typename Visit>
void MemoryImage::forEachByte(Visit&& visit) const {
    for (const auto& [number, page] : pages_) {
        for (uint32_t offset = 0; offset < kPageSize; ++offset) {
            if (page.defined[offset / 64] >> (offset % 64) & 1)
                visit(number << kPageBits | offset, page.data[offset]);
        }
    }
}

struct ImageChecksum {
    uint32_t crc = 0;     // CRC-16 of the range, or 0xFFFFFFFF for an empty image
    uint32_t start = 0;   // full address of the first byte
    uint32_t length = 0;  // bytes
};

class HexFileReader;

class HexFile {
public:
    virtual ~HexFile() = default;

    // Sets `path`, reads the file whole into `text`, then parses that copy into `image`, finishes
    // the image and fills `integrity`. `path` is UTF-8.
    void load(const std::string& path);
    // A reader over the text that was loaded: the records exactly as checked.
    HexFileReader records() const;
    // From the 16 bytes at VERSION_ADDRESS; `major` is 0xFFFFFFFF when the file defines nothing
    // there, which marks a file without valid firmware.
    FirmwareVersion version() const;
    uint32_t resetAddress() const;
    // The CRC the bootloader reports for the programmed range. The reset-address word counts as
    // erased: the device receives it only after verifying.
    ImageChecksum checksum() const;

    std::string path;
    // The file's bytes as loaded; shared by copies, never changed.
    std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
    MemoryImage image;
    // What the strict checks found when the file was loaded. A HexFile never loaded holds what
    // an empty file gives: no end-of-file record.
    HexIntegrity integrity{HexIntegrity::Fault::NoEndOfFile, 0};
};

// Reads lines and records from a file's text held in memory.
class HexFileReader {
public:
    // Reads the file whole (`path` is UTF-8, whatever the system's own encoding of file names)
    // and counts its lines. A file that cannot be opened or read, or that is not a regular file
    // of at most kMaxHexFileBytes, gives no lines at all; refusal() says why.
    explicit HexFileReader(const std::string& path);
    // Over text already read.
    explicit HexFileReader(std::shared_ptr<const std::string> text);
    virtual ~HexFileReader() = default;

    // Whether the file could be read (always, for a reader over text).
    bool isOpen() const { return open_; }
    // Why the file was not read: a NotARegularFile, TooLarge or Unreadable report; ok when it
    // was.
    const HexIntegrity& refusal() const { return refusal_; }
    // What was read.
    const std::shared_ptr<const std::string>& text() const { return text_; }

    void rewind();
    bool atEnd() const;
    // One line without its line break (a trailing CR is dropped too).
    std::string nextLine();
    // The bytes after the ':' of the next line that starts with one; empty at the end of the file.
    HexBytes nextRecord();
    // The same into a buffer the caller keeps, so reading a whole file allocates once. With
    // `check`, every line read on the way goes through it too.
    void nextRecord(HexBytes& record, HexLineCheck* check = nullptr);
    // Reads the whole text from the start through HexLineCheck and rewinds.
    HexIntegrity checkLines();
    // lineCount / totalLines.
    float progress() const;

    uint32_t lineCount = 0;
    // Every read attempt up to the end counts, so a file ending in a line break has one more
    // (empty) line than text lines.
    uint32_t totalLines = 0;

private:
    void countLines();
    // Reads the next line into line_ (line break and a trailing CR dropped); false at the end.
    bool readLine();

    std::shared_ptr<const std::string> text_;
    bool open_ = false;
    HexIntegrity refusal_;
    // Where the next line starts; past the text's end once its last line has been read.
    size_t next_ = 0;
    std::string line_;  // reused, so a line costs no allocation once it has grown
};
