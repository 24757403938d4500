#include "firmware/hex_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ByteMap = std::map<uint32_t, uint8_t>;

// Every byte the image defines, as physical address to value.
ByteMap definedBytes(const MemoryImage& image) {
    ByteMap bytes;
    image.forEachByte([&](uint32_t address, uint8_t value) { bytes[address] = value; });
    return bytes;
}

// One record line with a correct checksum, without a line break.
std::string record(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                  static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                                  type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    bytes.push_back(static_cast<uint8_t>(-sum));
    std::string line = ":";
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}

std::string linear(uint16_t upper) {
    return record(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}
std::string segment(uint16_t paragraph) {
    return record(2, 0, {static_cast<uint8_t>(paragraph >> 8), static_cast<uint8_t>(paragraph)});
}
std::string data(uint16_t offset, const std::vector<uint8_t>& bytes) {
    return record(0, offset, bytes);
}
const std::string kEndOfFile = ":00000001FF";

std::string joinLines(const std::vector<std::string>& lines, const std::string& lineEnd,
                      bool finalBreak) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || finalBreak) text += lineEnd;
    }
    return text;
}

// Bit by bit, as the algorithm is usually written down, to check the table-driven one.
uint16_t referenceCrc(const std::vector<uint8_t>& bytes) {
    uint16_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Test files in a directory of their own, removed afterwards.
class HexFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "hex_file_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const std::string& file : files_) std::remove(file.c_str());
        rmdir(dir_.c_str());
    }

    std::string writeFile(const std::string& content) {
        const std::string path = dir_ + "/file" + std::to_string(files_.size()) + ".hex";
        std::ofstream(path, std::ios::binary) << content;
        files_.push_back(path);
        return path;
    }
    HexFile loadText(const std::string& content) {
        HexFile file;
        file.load(writeFile(content));
        return file;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

// ---- parseHexBytes -----------------------------------------------------------------------------

TEST(ParseHexBytes, ReadsPairsUpToTheFirstPairThatIsNotTwoDigits) {
    const struct {
        const char* text;
        HexBytes bytes;
    } cases[] = {
        {"", {}},           {"00FF7f", {0x00, 0xFF, 0x7F}}, {"aBcD", {0xAB, 0xCD}},
        {"0A1", {0x0A}},     // a lone last character is no pair
        {"0A1G22", {0x0A}},  // the bad pair ends it, even with good pairs after
        {"0AG122", {0x0A}},  // bad first digit of a pair
        {"0A 1B", {0x0A}},   // a blank is not a digit
        {":0A", {}},         // the colon is the caller's to strip
        {"0A\r", {0x0A}},    // a CR left at the end
        {"0x12", {}},        // no prefixes
        {"9:", {}},          // ':' sits just above '9'
        {"@A", {}},          // '@' just below 'A'
        {"`a", {}},          // '`' just below 'a'
        {"Gg", {}},          // just above 'F' and 'f'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseHexBytes(c.text), c.bytes);
    }
}

// ---- MemoryImage -------------------------------------------------------------------------------

TEST(MemoryImage, FinishAlignsTheRangeToWholeWords) {
    const struct {
        uint32_t first, last;  // bytes set at these physical addresses
        uint32_t start, end;   // the range after finish
    } cases[] = {
        {0x1D000003, 0x1D00A000, 0x1D000000, 0x1D00A004},
        {0x1D000000, 0x1D000003, 0x1D000000, 0x1D000004},  // already aligned: unchanged
        {0x1D000001, 0x1D000001, 0x1D000000, 0x1D000004},
        {0x00000000, 0x00000004, 0x00000000, 0x00000008},
        {0x1FBFFFFD, 0x1FBFFFFF, 0x1FBFFFFC, 0x1FC00000},  // up to the limit, not past it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << ".." << c.last);
        MemoryImage image;
        image.setByte(c.first, 1);
        image.setByte(c.last, 2);
        image.finish();
        EXPECT_EQ(image.start, c.start);
        EXPECT_EQ(image.end, c.end);
    }
}

TEST(MemoryImage, EmptyImageStaysEmptyThroughFinish) {
    MemoryImage image;
    image.finish();
    EXPECT_EQ(image.start, 0xFFFFFFFFu);
    EXPECT_EQ(image.end, 0u);
    EXPECT_EQ(image.byteCount(), 0u);
}

TEST(MemoryImage, WordsAreLittleEndianAndAddressesAreMaskedToPhysical) {
    MemoryImage image;
    image.setWord(0x9D001000, 0x11223344);
    EXPECT_EQ(image.getByte(0x1D001000), 0x44);
    EXPECT_EQ(image.getByte(0x1D001003), 0x11);
    EXPECT_EQ(image.getWord(0x1D001000), 0x11223344u);
    EXPECT_EQ(image.getWord(0xBD001000), 0x11223344u);  // other top bits, same physical address
    EXPECT_EQ(image.getWord(0x1D001002), 0xFFFF1122u);  // half of it outside what is stored
    EXPECT_EQ(image.getWord(0x1D002000), 0xFFFFFFFFu);
    EXPECT_EQ(
        definedBytes(image),
        (ByteMap{{0x1D001000, 0x44}, {0x1D001001, 0x33}, {0x1D001002, 0x22}, {0x1D001003, 0x11}}));
}

TEST(MemoryImage, BytesAcrossAPageBoundaryAndRewritesAreCountedOnce) {
    MemoryImage image;
    const uint8_t first[] = {1, 2, 3, 4};
    const uint8_t second[] = {9, 8};
    image.setBytes(0x1D000FFE, first, 4);
    image.setBytes(0x1D000FFF, second, 2);  // replaces two of them
    EXPECT_EQ(image.byteCount(), 4u);
    EXPECT_EQ(definedBytes(image),
              (ByteMap{{0x1D000FFE, 1}, {0x1D000FFF, 9}, {0x1D001000, 8}, {0x1D001001, 4}}));
    uint8_t range[6];
    image.readRange(0x1D000FFD, range, sizeof range);
    EXPECT_EQ(std::vector<uint8_t>(range, range + 6),
              (std::vector<uint8_t>{0xFF, 1, 9, 8, 4, 0xFF}));
}

// ---- Loading files -----------------------------------------------------------------------------

struct LoadCase {
    const char* name;
    std::vector<std::string> lines;
    ByteMap bytes;  // physical address -> value, every byte defined
    uint32_t start;
    uint32_t end;
};

const LoadCase kLoadCases[] = {
    {"VersionRecord",
     {linear(0x1D00), data(0x8000, {1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0xDE, 0xEE, 0x33, 0x01}),
      kEndOfFile},
     {{0x1D008000, 1},
      {0x1D008001, 0},
      {0x1D008002, 0},
      {0x1D008003, 0},
      {0x1D008004, 1},
      {0x1D008005, 0},
      {0x1D008006, 0},
      {0x1D008007, 0},
      {0x1D008008, 5},
      {0x1D008009, 0},
      {0x1D00800A, 0},
      {0x1D00800B, 0},
      {0x1D00800C, 0xDE},
      {0x1D00800D, 0xEE},
      {0x1D00800E, 0x33},
      {0x1D00800F, 0x01}},
     0x1D008000,
     0x1D008010},
    {"DataFromTheImageLimitUpIsDropped",
     {linear(0x1FBF), data(0xFFFE, {1, 2, 3, 4}), linear(0x9FC0), data(0x0000, {5}), linear(0xBFC0),
      data(0x0010, {6})},
     {{0x1FBFFFFE, 1}, {0x1FBFFFFF, 2}},
     0x1FBFFFFC,
     0x1FC00000},
    {"OnlyDataAboveTheLimitLeavesTheImageEmpty",
     {linear(0x9FC0), data(0x0000, {1, 2}), linear(0xFFFF), data(0xFFF0, {3})},
     {},
     0xFFFFFFFF,
     0},
    {"RangeIsAlignedToWords",
     {linear(0x1D00), data(0x0003, {0xAA}), data(0xA000, {0xBB})},
     {{0x1D000003, 0xAA}, {0x1D00A000, 0xBB}},
     0x1D000000,
     0x1D00A004},
    {"EndOfFileResetsTheBasesAndLaterDataStillCounts",
     {linear(0x1D00), data(0x0000, {1}), kEndOfFile, data(0x0010, {2})},
     {{0x1D000000, 1}, {0x00000010, 2}},
     0x00000010,
     0x1D000004},
    // An end-of-file record without its checksum is four bytes: skipped, so it resets nothing.
    {"FourByteLineIsSkipped",
     {linear(0x1D00), ":00000001", data(0x0020, {7})},
     {{0x1D000020, 7}},
     0x1D000020,
     0x1D000024},
    {"BadCharacterKeepsTheBytesBeforeIt",
     {linear(0x1D00), ":0400300011223G44", ":04004000Z1223344", data(0x0050, {9})},
     {{0x1D000030, 0x11}, {0x1D000031, 0x22}, {0x1D000050, 9}},
     0x1D000030,
     0x1D000054},
    {"ByteCountLargerThanTheLineUsesTheBytesPresent",
     {linear(0x1D00), ":10006000AABB"},
     {{0x1D000060, 0xAA}, {0x1D000061, 0xBB}},
     0x1D000060,
     0x1D000064},
    {"ExtendedSegmentAddress",
     {segment(0x1000), data(0x0004, {5})},
     {{0x00010004, 5}},
     0x00010004,
     0x00010008},
    {"LinearRecordClearsTheSegmentBase",
     {segment(0x1000), linear(0x1D00), data(0x0000, {1})},
     {{0x1D000000, 1}},
     0x1D000000,
     0x1D000004},
    {"SegmentRecordClearsTheLinearBase",
     {linear(0x1D00), segment(0x1000), data(0x0000, {1})},
     {{0x00010000, 1}},
     0x00010000,
     0x00010004},
    {"StartSegmentAndStartLinearRecordsResetTheBases",
     {linear(0x1D00), record(5, 0, {0x9D, 0x00, 0x10, 0x00}), data(0x0000, {1}), linear(0x1D00),
      record(3, 0, {0, 0, 0, 0}), data(0x0004, {2})},
     {{0x00000000, 1}, {0x00000004, 2}},
     0x00000000,
     0x00000008},
    // One data byte where the value needs two: too short to be a base, so the bases stay.
    {"BaseRecordWithoutItsValueLeavesTheBases",
     {linear(0x1D00), ":0200000410", data(0x0000, {1})},
     {{0x1D000000, 1}},
     0x1D000000,
     0x1D000004},
    {"LaterWriteReplacesTheEarlier",
     {linear(0x1D00), data(0x0000, {1, 2, 3}), data(0x0001, {9})},
     {{0x1D000000, 1}, {0x1D000001, 9}, {0x1D000002, 3}},
     0x1D000000,
     0x1D000004},
    // 0xFFFFFFFF masks to a dropped address; the next wraps to 0.
    {"AddressWrapsAt32Bits",
     {linear(0xFFFF), data(0xFFFF, {1, 2})},
     {{0x00000000, 2}},
     0x00000000,
     0x00000004},
    {"LinesWithoutAColonAreSkipped",
     {"garbage 0000000001", "", " :01000000AA", linear(0x1D00), "; :0100000055", data(0x0000, {1})},
     {{0x1D000000, 1}},
     0x1D000000,
     0x1D000004},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// A file's lines end in LF or CRLF, with or without a break after the last line; every way must
// read the same.
struct LineEndVariant {
    const char* lineEnd;
    bool finalBreak;
    std::string name() const {
        return std::string(lineEnd[0] == '\r' ? "CRLF" : "LF") +
               (finalBreak ? " with" : " without") + " final break";
    }
};
const LineEndVariant kLineEndVariants[] = {
    {"\n", true}, {"\n", false}, {"\r\n", true}, {"\r\n", false}};

class HexFileLoad : public HexFileTest, public testing::WithParamInterface<LoadCase> {};

// Each case with LF and CRLF line ends, with and without a break after the last line: all
// must give the same image.
TEST_P(HexFileLoad, GivesTheImageTheRecordsDefine) {
    const LoadCase& c = GetParam();
    for (const auto& v : kLineEndVariants) {
        SCOPED_TRACE(v.name());
        const HexFile file = loadText(joinLines(c.lines, v.lineEnd, v.finalBreak));
        EXPECT_EQ(definedBytes(file.image), c.bytes);
        EXPECT_EQ(file.image.byteCount(), c.bytes.size());
        EXPECT_EQ(file.image.start, c.start);
        EXPECT_EQ(file.image.end, c.end);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, HexFileLoad, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(HexFileTest, VersionAndResetAddressComeFromTheirFixedAddresses) {
    const struct {
        const char* what;
        std::vector<std::string> lines;
        FirmwareVersion version;
        uint32_t resetAddress;
    } cases[] = {
        {"both records",
         {linear(0x1D00), data(0x7000, {0x00, 0x10, 0x00, 0x9D}),
          data(0x8000, {1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0xDE, 0xEE, 0x33, 0x01}), kEndOfFile},
         {1, 1, 5, 20180702},
         0x9D001000},
        {"neither",
         {linear(0x1D00), data(0x0000, {1, 2, 3, 4}), kEndOfFile},
         {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
         0xFFFFFFFF},
        {"half a version record, two bytes of the reset word",
         {linear(0x1D00), data(0x7000, {0x34, 0x12}), data(0x8000, {2, 0, 0, 0, 3, 0, 0, 0}),
          kEndOfFile},
         {2, 3, 0xFFFFFFFF, 0xFFFFFFFF},
         0xFFFF1234},
        // The fixed addresses are full ones: the same bytes written through another segment
        // of the address space land on the same physical addresses.
        {"through the uncached segment",
         {linear(0xBD00), data(0x7000, {0x00, 0x20, 0x00, 0x9D}),
          data(0x8000, {1, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0x92, 0xC5, 0x33, 0x01})},
         {1, 0, 6, 20170130},
         0x9D002000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HexFile file = loadText(joinLines(c.lines, "\n", true));
        EXPECT_EQ(file.version(), c.version) << file.version().toString();
        EXPECT_EQ(file.resetAddress(), c.resetAddress);
    }
}

TEST_F(HexFileTest, CopiesAreIndependent) {
    const HexFile original = loadText(joinLines({linear(0x1D00), data(0, {1, 2})}, "\n", true));
    HexFile copy = original;
    copy.image.setByte(0x1D000000, 7);
    copy.image.setByte(0x1D000010, 8);
    EXPECT_EQ(original.image.getByte(0x1D000000), 1);
    EXPECT_EQ(original.image.getByte(0x1D000010), 0xFF);
    EXPECT_EQ(original.image.byteCount(), 2u);
    EXPECT_EQ(copy.image.getByte(0x1D000000), 7);
}

// ---- Integrity ---------------------------------------------------------------------------------

using Fault = HexIntegrity::Fault;

const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "None";
        case Fault::NotARecord:
            return "NotARecord";
        case Fault::NotHex:
            return "NotHex";
        case Fault::ByteCount:
            return "ByteCount";
        case Fault::Checksum:
            return "Checksum";
        case Fault::NoEndOfFile:
            return "NoEndOfFile";
        case Fault::NoResetAddress:
            return "NoResetAddress";
        case Fault::NotARegularFile:
            return "NotARegularFile";
        case Fault::TooLarge:
            return "TooLarge";
        case Fault::Unreadable:
            return "Unreadable";
    }
    return "?";
}

}  // namespace

void PrintTo(const HexIntegrity& integrity, std::ostream* os) {
    *os << faultName(integrity.fault) << " at line " << integrity.line;
}

namespace {

const std::string kResetWord = data(0x7000, {0x00, 0x10, 0x00, 0x9D});
const std::string kVersion =
    data(0x8000, {1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0xDE, 0xEE, 0x33, 0x01});

// A file that passes: the reset word, the version record, the end-of-file record.
std::vector<std::string> goodLines() { return {linear(0x1D00), kResetWord, kVersion, kEndOfFile}; }

// The good file with line `index` (0-based) replaced.
std::vector<std::string> goodWith(size_t index, const std::string& line) {
    std::vector<std::string> lines = goodLines();
    lines[index] = line;
    return lines;
}

// `line` with the character at `at` replaced.
std::string changed(std::string line, size_t at, char c) {
    line[at] = c;
    return line;
}

struct IntegrityCase {
    const char* name;
    std::vector<std::string> lines;
    HexIntegrity expected;
};

const IntegrityCase kIntegrityCases[] = {
    {"GoodFile", goodLines(), {}},
    {"LowerCaseDigits", {linear(0x1D00), ":047000000010009ddf", kVersion, kEndOfFile}, {}},
    // Blank lines do not lose a record, wherever they are.
    {"BlankLinesAnywhere",
     {"", linear(0x1D00), "  ", kResetWord, "\t", kVersion, kEndOfFile, "", ""},
     {}},
    {"BlanksAfterARecord", {linear(0x1D00), kResetWord + " \t", kVersion, kEndOfFile + "  "}, {}},
    // What the bootloader does with them is its business; the file still ends properly.
    {"RecordsAfterAnEndOfFileRecord",
     {linear(0x1D00), kResetWord, kEndOfFile, linear(0x1D00), kVersion, kEndOfFile},
     {}},
    // A single digit changed: the record no longer adds up.
    {"FlippedDigitInTheData", goodWith(2, changed(kVersion, 12, '7')), {Fault::Checksum, 3}},
    {"FlippedDigitInTheAddress", goodWith(1, changed(kResetWord, 4, '8')), {Fault::Checksum, 2}},
    {"FlippedChecksum", goodWith(3, ":00000001FE"), {Fault::Checksum, 4}},
    // A download cut off: after the last whole line, or in the middle of one.
    {"CutAfterALine", {linear(0x1D00), kResetWord, kVersion}, {Fault::NoEndOfFile, 0}},
    {"CutInTheMiddleOfALine",
     {linear(0x1D00), kResetWord, kVersion.substr(0, 21)},
     {Fault::ByteCount, 3}},
    {"EndOfFileRecordNotLast",
     {linear(0x1D00), kResetWord, kEndOfFile, kVersion},
     {Fault::NoEndOfFile, 0}},
    {"EndOfFileRecordWithoutItsChecksum", goodWith(3, ":00000001"), {Fault::ByteCount, 4}},
    {"ColonAlone", goodWith(0, ":"), {Fault::ByteCount, 1}},
    // Count 0x10, two data bytes on the line (checksum correct for what is there).
    {"ByteCountLargerThanTheLine", goodWith(2, ":1080000001006F"), {Fault::ByteCount, 3}},
    {"ByteCountSmallerThanTheLine", goodWith(1, ":02700000001000009DE1"), {Fault::ByteCount, 2}},
    {"NonHexCharacter", goodWith(2, changed(kVersion, 20, 'G')), {Fault::NotHex, 3}},
    {"LoneDigitAtTheEnd", goodWith(3, kEndOfFile + "0"), {Fault::NotHex, 4}},
    {"BlankInsideARecord", goodWith(1, ":04700000 0010009D7C"), {Fault::NotHex, 2}},
    {"RecordThatLostItsColon", goodWith(1, kResetWord.substr(1)), {Fault::NotARecord, 2}},
    {"BlankBeforeTheColon", goodWith(1, " " + kResetWord), {Fault::NotARecord, 2}},
    {"TextLine",
     {"; built by hand", linear(0x1D00), kResetWord, kVersion, kEndOfFile},
     {Fault::NotARecord, 1}},
    // The first bad line is the one reported.
    {"FirstFaultWins",
     {linear(0x1D00), changed(kResetWord, 4, '8'), "garbage", kVersion.substr(0, 9)},
     {Fault::Checksum, 2}},
    {"NoResetAddress", {linear(0x1D00), kVersion, kEndOfFile}, {Fault::NoResetAddress, 0}},
    {"HalfAResetAddress",
     {linear(0x1D00), data(0x7000, {0x00, 0x10}), kVersion, kEndOfFile},
     {Fault::NoResetAddress, 0}},
    {"ErasedResetAddress",
     {linear(0x1D00), data(0x7000, {0xFF, 0xFF, 0xFF, 0xFF}), kVersion, kEndOfFile},
     {Fault::NoResetAddress, 0}},
    // Record faults come before what the image lacks.
    {"NoResetAddressAndCutShort", {linear(0x1D00), kVersion}, {Fault::NoEndOfFile, 0}},
    {"EmptyFile", {}, {Fault::NoEndOfFile, 0}},
    {"BlankLinesOnly", {"", "", ""}, {Fault::NoEndOfFile, 0}},
};

void PrintTo(const IntegrityCase& c, std::ostream* os) { *os << c.name; }

class HexFileIntegrity : public HexFileTest, public testing::WithParamInterface<IntegrityCase> {};

// Each case with LF and CRLF line ends, with and without a break after the last line.
TEST_P(HexFileIntegrity, ReportsTheFirstFaultAndKeepsTheLenientImage) {
    const IntegrityCase& c = GetParam();
    for (const auto& v : kLineEndVariants) {
        SCOPED_TRACE(v.name());
        const std::string path = writeFile(joinLines(c.lines, v.lineEnd, v.finalBreak));
        HexFile file;
        file.load(path);
        EXPECT_EQ(file.integrity, c.expected);
        EXPECT_EQ(file.integrity.ok(), c.expected.fault == Fault::None);

        // The report changes nothing of what loading gives.
        HexFileReader reader(path);
        MemoryImage lenient;
        uint32_t linearBase = 0;
        for (HexBytes r; !reader.atEnd();) {
            reader.nextRecord(r);
            if (r.size() <= 4) continue;
            if (r[3] == 0) {
                lenient.setBytes(linearBase + (uint32_t{r[1]} << 8 | r[2]), r.data() + 4,
                                 std::min<size_t>(r[0], r.size() - 4));
            } else if (r[3] == 4) {
                if (r.size() >= 6) linearBase = (uint32_t{r[4]} << 8 | r[5]) << 16;
            } else {
                linearBase = 0;  // the table has no segment records
            }
        }
        lenient.finish();
        EXPECT_EQ(definedBytes(file.image), definedBytes(lenient));
        EXPECT_EQ(file.image.start, lenient.start);
        EXPECT_EQ(file.image.end, lenient.end);

        // Reading the lines again finds the same, but for what only the image can tell.
        HexFileReader again(path);
        const HexIntegrity lines = again.checkLines();
        if (c.expected.fault == Fault::NoResetAddress) {
            EXPECT_TRUE(lines.ok());
        } else {
            EXPECT_EQ(lines, c.expected);
        }
        // It leaves the reader at the start.
        EXPECT_EQ(again.lineCount, 0u);
        EXPECT_FALSE(again.atEnd());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HexFileIntegrity, testing::ValuesIn(kIntegrityCases),
                         [](const testing::TestParamInfo<IntegrityCase>& info) {
                             return std::string(info.param.name);
                         });

// (Files that cannot be read: WhatIsNoFirmwareFileLoadsAsAnEmptyImageWithTheReason.)
TEST_F(HexFileTest, NeverLoadedFilesAreNotIntact) {
    const HexIntegrity noEnd{Fault::NoEndOfFile, 0};
    EXPECT_EQ(HexFile().integrity, noEnd);
}

// The path is UTF-8 whatever the system's encoding of file names (on Windows a plain narrow
// path would be read in the ANSI code page and miss the folder).
TEST_F(HexFileTest, LoadsFromAFolderWithANonAsciiName) {
    // UTF-8 (the compilers' execution character set here): "Prüfung Прош", "firmware €".
    const std::string folder = dir_ + "/Pr\u00FCfung \u041F\u0440\u043E\u0448";
    ASSERT_EQ(folder.size(), dir_.size() + 18);  // two bytes for each letter beyond ASCII
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/firmware \u20AC.hex";
    std::ofstream(path, std::ios::binary) << joinLines(goodLines(), "\r\n", true);
    HexFile file;
    file.load(path);
    EXPECT_EQ(file.path, path);
    EXPECT_TRUE(file.integrity.ok());
    EXPECT_EQ(file.version(), (FirmwareVersion{1, 1, 5, 20180702}));
    HexFileReader reader(path);
    EXPECT_EQ(reader.totalLines, 5u);
    std::remove(path.c_str());
    rmdir(folder.c_str());
}

// ---- Checksum ----------------------------------------------------------------------------------

TEST(Crc16Xmodem, MatchesTheCheckValueWholeAndInPieces) {
    const std::string check = "123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
    EXPECT_EQ(crc16Xmodem(bytes, check.size()), 0x31C3);
    EXPECT_EQ(referenceCrc(std::vector<uint8_t>(check.begin(), check.end())), 0x31C3);
    EXPECT_EQ(crc16Xmodem(bytes + 4, 5, crc16Xmodem(bytes, 4)), 0x31C3);
    EXPECT_EQ(crc16Xmodem(bytes, 0), 0);
}

TEST(HexFileChecksum, CoversTheAlignedRangeWithGapsAndTheResetWordErased) {
    const struct {
        const char* what;
        ByteMap stored;                 // physical address -> value
        uint32_t start;                 // expected, a full address
        std::vector<uint8_t> expected;  // the bytes the CRC must cover
    } cases[] = {
        {"check string, padded to a word",
         {{0x1D000000, '1'},
          {0x1D000001, '2'},
          {0x1D000002, '3'},
          {0x1D000003, '4'},
          {0x1D000004, '5'},
          {0x1D000005, '6'},
          {0x1D000006, '7'},
          {0x1D000007, '8'},
          {0x1D000008, '9'}},
         0x9D000000,
         {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xFF, 0xFF, 0xFF}},
        {"gap reads as erased",
         {{0x1D000001, 0x00}, {0x1D000006, 0x5A}},
         0x9D000000,
         {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x5A, 0xFF}},
        {"reset word counts as erased",
         {{0x1D006FFF, 0x01},
          {0x1D007000, 0x00},
          {0x1D007001, 0x10},
          {0x1D007002, 0x00},
          {0x1D007003, 0x9D},
          {0x1D007004, 0x02}},
         0x9D006FFC,
         {0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0xFF, 0xFF, 0xFF}},
        {"low memory gets the full-address bit too",
         {{0x00000010, 0x00}},
         0x80000010,
         {0x00, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HexFile file;
        for (const auto& [address, value] : c.stored) file.image.setByte(address, value);
        file.image.finish();
        const ImageChecksum sum = file.checksum();
        EXPECT_EQ(sum.start, c.start);
        EXPECT_EQ(sum.length, c.expected.size());
        EXPECT_EQ(sum.crc, referenceCrc(c.expected));
    }
}

// Longer than the chunks the checksum is computed in, with the reset word in the middle of one.
TEST(HexFileChecksum, LargeImageMatchesTheCrcOfAllItsBytes) {
    HexFile file;
    std::vector<uint8_t> expected;
    for (uint32_t a = 0x1D000000; a < 0x1D00A000; ++a) {
        const auto value = static_cast<uint8_t>(a * 7 + (a >> 8));
        file.image.setByte(a, value);
        expected.push_back(a - 0x1D007000 < 4 ? 0xFF : value);
    }
    file.image.finish();
    const ImageChecksum sum = file.checksum();
    EXPECT_EQ(sum.length, expected.size());
    EXPECT_EQ(sum.crc, referenceCrc(expected));
}

// Erased stretches of whole pages are skipped in one step each; the result must be the CRC of
// every byte all the same, wherever the stretch starts and ends.
TEST(HexFileChecksum, LongErasedGapsMatchTheCrcOfAllTheirBytes) {
    const struct {
        const char* what;
        uint32_t first;
        uint32_t last;
    } cases[] = {
        {"page aligned, nine pages apart", 0x1D000000, 0x1D009000},
        {"unaligned ends, part pages on both sides", 0x1D000FFD, 0x1D00A001},
        {"a megabyte apart", 0x1D000004, 0x1D100003},
        {"gap over the reset word", 0x1D006000, 0x1D008010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HexFile file;
        file.image.setByte(c.first, 0x12);
        file.image.setByte(c.last, 0x34);
        file.image.finish();
        std::vector<uint8_t> expected(file.image.end - file.image.start, 0xFF);
        expected[c.first - file.image.start] = 0x12;
        expected[c.last - file.image.start] = 0x34;
        const ImageChecksum sum = file.checksum();
        EXPECT_EQ(sum.length, expected.size());
        EXPECT_EQ(sum.crc, referenceCrc(expected));
    }
}

TEST(HexFileChecksum, EmptyImageHasNoRangeAndTheEmptyMarker) {
    const ImageChecksum sum = HexFile().checksum();
    EXPECT_EQ(sum.crc, 0xFFFFFFFFu);
    EXPECT_EQ(sum.length, 0u);
    EXPECT_EQ(sum.start, 0xFFFFFFFFu);  // the empty start, with the full-address bit
}

// ---- HexFileReader -----------------------------------------------------------------------------

TEST_F(HexFileTest, ReaderCountsEveryReadAttemptAndReturnsLinesWithoutBreaks) {
    const struct {
        const char* what;
        std::string content;
        std::vector<std::string> lines;  // as nextLine returns them until atEnd
    } cases[] = {
        {"empty file", "", {""}},
        {"one line, no break", "a", {"a"}},
        {"one line, break", "a\n", {"a", ""}},
        {"two lines, no final break", "a\nb", {"a", "b"}},
        {"two lines, final break", "a\nb\n", {"a", "b", ""}},
        {"CRLF", "a\r\nb\r\n", {"a", "b", ""}},
        {"blank lines", "\n\n", {"", "", ""}},
        {"a CR inside a line stays", "a\rb\n", {"a\rb", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HexFileReader reader(writeFile(c.content));
        EXPECT_EQ(reader.totalLines, c.lines.size());
        EXPECT_EQ(reader.lineCount, 0u);
        std::vector<std::string> lines;
        while (!reader.atEnd() && lines.size() <= c.lines.size())
            lines.push_back(reader.nextLine());
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(reader.lineCount, reader.totalLines);
        EXPECT_FLOAT_EQ(reader.progress(), 1.0f);
    }
}

TEST_F(HexFileTest, ReaderProgressAndRewind) {
    HexFileReader reader(writeFile("a\nb\nc\n"));
    ASSERT_EQ(reader.totalLines, 4u);
    EXPECT_FLOAT_EQ(reader.progress(), 0.0f);
    EXPECT_EQ(reader.nextLine(), "a");
    EXPECT_FLOAT_EQ(reader.progress(), 0.25f);
    EXPECT_EQ(reader.nextLine(), "b");
    EXPECT_FLOAT_EQ(reader.progress(), 0.5f);
    while (!reader.atEnd()) reader.nextLine();
    reader.rewind();
    EXPECT_FALSE(reader.atEnd());
    EXPECT_EQ(reader.lineCount, 0u);
    EXPECT_EQ(reader.nextLine(), "a");
}

TEST_F(HexFileTest, NextRecordSkipsToColonLinesAndIsEmptyAtTheEnd) {
    HexFileReader reader(writeFile("junk\n:0102\r\n\n  :99\n:ab\n"));
    EXPECT_EQ(reader.nextRecord(), (HexBytes{0x01, 0x02}));
    EXPECT_EQ(reader.lineCount, 2u);
    EXPECT_EQ(reader.nextRecord(), (HexBytes{0xAB}));
    EXPECT_EQ(reader.lineCount, 5u);
    EXPECT_EQ(reader.nextRecord(), HexBytes{});
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.nextRecord(), HexBytes{});
    EXPECT_EQ(reader.lineCount, reader.totalLines);
}

TEST_F(HexFileTest, MissingFileReadsAsEmpty) {
    HexFileReader reader(dir_ + "/missing.hex");
    EXPECT_EQ(reader.totalLines, 0u);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.nextRecord(), HexBytes{});
    EXPECT_EQ(reader.nextLine(), "");
    reader.rewind();
    EXPECT_TRUE(reader.atEnd());
    // No lines: progress reports nothing done rather than dividing by zero.
    EXPECT_FLOAT_EQ(reader.progress(), 0.0f);
}

// A directory opens but every read fails: the reading ends as at the end of a file.
TEST_F(HexFileTest, ReadErrorEndsTheReading) {
    HexFileReader reader(dir_);
    EXPECT_EQ(reader.nextRecord(), HexBytes{});
    EXPECT_TRUE(reader.atEnd());
    EXPECT_LE(reader.lineCount, reader.totalLines);
    EXPECT_GE(reader.progress(), 0.0f);
    EXPECT_LE(reader.progress(), 1.0f);
}

}  // namespace

// What cannot be read as a firmware file loads as an empty image, with the reason in the
// integrity report, and is never opened when it is not a regular file: a named pipe would block
// the reader, /dev/zero would never end.
TEST_F(HexFileTest, WhatIsNoFirmwareFileLoadsAsAnEmptyImageWithTheReason) {
    using Type = HexIntegrity::FileType;
    const std::string fifo = dir_ + "/pipe.hex";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    files_.push_back(fifo);
    const std::string tooLarge = writeFile(":00000001FF\n");
    ASSERT_EQ(::truncate(tooLarge.c_str(), kMaxHexFileBytes + 1), 0);
    const struct {
        std::string path;
        Fault fault;
        Type type;
        int systemError;
    } cases[] = {
        {dir_ + "/missing.hex", Fault::Unreadable, Type::Regular, ENOENT},
        {dir_, Fault::NotARegularFile, Type::Directory, 0},
        {fifo, Fault::NotARegularFile, Type::Fifo, 0},
        {"/dev/zero", Fault::NotARegularFile, Type::Device, 0},
        {tooLarge, Fault::TooLarge, Type::Regular, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HexFile file;
        file.load(c.path);
        EXPECT_EQ(file.path, c.path);
        EXPECT_STREQ(faultName(file.integrity.fault), faultName(c.fault));
        EXPECT_EQ(file.integrity.type, c.type);
        EXPECT_EQ(file.integrity.systemError, c.systemError);
        EXPECT_EQ(file.text->size(), 0u);
        EXPECT_EQ(file.image.byteCount(), 0u);
        EXPECT_EQ(file.image.start, 0xFFFFFFFFu);
        EXPECT_EQ(file.image.end, 0u);
        EXPECT_EQ(file.version().major, 0xFFFFFFFFu);
        EXPECT_EQ(file.checksum().crc, 0xFFFFFFFFu);
        HexFileReader reader(c.path);
        EXPECT_FALSE(reader.isOpen());
        EXPECT_EQ(reader.totalLines, 0u);
    }
}

// A file of exactly the largest size is read whole and checked as any other.
TEST_F(HexFileTest, AFileOfTheLargestSizeIsRead) {
    const std::string records = joinLines(
        {linear(0x1D00), data(0x7000, {0, 0x10, 0, 0x9D}),
         data(0x8000, {1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0xDE, 0xEE, 0x33, 0x01}), kEndOfFile},
        "\n", true);
    const HexFile file =
        loadText(std::string(kMaxHexFileBytes - records.size() - 1, ' ') + "\n" + records);
    EXPECT_EQ(file.text->size(), kMaxHexFileBytes);
    EXPECT_TRUE(file.integrity.ok()) << faultName(file.integrity.fault);
    EXPECT_EQ(file.version(), (FirmwareVersion{1, 1, 5, 20180702}));
}
