/*
 * Checks when a firmware file is refused for a board, and the words that explain it. A table pairs
 * a file's condition with a board; a helper builds each file in memory, so no file is read from
 * disk, and the refusal is compared with the expected one. The last test reuses that helper, then
 * overwrites the recorded fault to reach each explanation.
 */
#include "firmware/firmware_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct ChoiceCase {
    const char* name;
    bool intact;
    std::optional<FirmwareVersion> version;  // none: nothing at the version address
    HardwareInfo hardware;
    FirmwareRefusal expected;
};

// The boards differ in their first two numbers; the third is 0 throughout.
const HardwareInfo kAlder1{1, 1, 0};
const HardwareInfo kAlder2{1, 2, 0};
const HardwareInfo kBirch1{2, 1, 0};
const HardwareInfo kUnknownBoard{3, 1, 0};
// Sorts below 1.1.0, because the minor number decides before the patch: the 9 does not count once
// 0 < 1.
const FirmwareVersion k109{1, 0, 9, 20170301};

// Each name becomes part of a test name, so it must be unique and made of letters and digits.
const ChoiceCase kChoiceCases[] = {
    {"CurrentFirmwareOnTheFirstBoard", true, FirmwareVersion::V115, kAlder1, FirmwareRefusal::None},
    {"OldFirmwareOnTheFirstBoard", true, k109, kAlder1, FirmwareRefusal::None},
    {"FirstFirmwareForLaterBoards", true, FirmwareVersion::V110, kAlder2, FirmwareRefusal::None},
    {"FirstFirmwareForTheBirchBoard", true, FirmwareVersion::V110, kBirch1, FirmwareRefusal::None},
    {"OldFirmwareOnALaterBoard", true, k109, kAlder2, FirmwareRefusal::UnsupportedDevice},
    {"OldFirmwareOnTheBirchBoard", true, k109, kBirch1, FirmwareRefusal::UnsupportedDevice},
    {"ABoardNoFirmwareKnows", true, FirmwareVersion::V115, kUnknownBoard,
     FirmwareRefusal::UnsupportedDevice},
    {"NoVersion", true, std::nullopt, kAlder1, FirmwareRefusal::InvalidFile},
    {"Damaged", false, FirmwareVersion::V115, kAlder1, FirmwareRefusal::InvalidFile},
    // A damaged file is reported as damaged, whatever board it would have been for.
    {"DamagedAndForAnotherBoard", false, k109, kAlder2, FirmwareRefusal::InvalidFile},
    {"NoVersionOnABoardNoFirmwareKnows", true, std::nullopt, kUnknownBoard,
     FirmwareRefusal::InvalidFile},
};

class FirmwareChoiceTest : public testing::TestWithParam<ChoiceCase> {};

HexFile imageWith(bool intact, const std::optional<FirmwareVersion>& version) {
    HexFile file;
    // A default integrity means no fault. The words below are written for a damaged file too, so
    // its refusal has to come from the recorded fault.
    file.integrity = intact ? HexIntegrity{} : HexIntegrity{HexIntegrity::Fault::Checksum, 3};
    // With a reset address present in each image, a file without a version lacks nothing else.
    file.image.setWord(RESET_ADDRESS_WORD, 0x9D001000);
    if (version) {
        // The version is four consecutive words, 4 addresses apart: for k109 they hold 1, 0, 9 and
        // 20170301.
        file.image.setWord(VERSION_ADDRESS, version->major);
        file.image.setWord(VERSION_ADDRESS + 4, version->minor);
        file.image.setWord(VERSION_ADDRESS + 8, version->patch);
        file.image.setWord(VERSION_ADDRESS + 12, version->buildDate);
    }
    file.image.finish();
    return file;
}

}  // namespace

TEST_P(FirmwareChoiceTest, RefusesDamagedFilesThenFirmwareForOtherBoards) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(firmwareRefusal(imageWith(c.intact, c.version), c.hardware), c.expected);
}

INSTANTIATE_TEST_SUITE_P(FirmwareChoice, FirmwareChoiceTest, testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing is set here, neither words nor integrity, and the board is one that the table's older
// firmware runs on.
TEST(FirmwareChoice, AFileNeverLoadedIsInvalid) {
    EXPECT_EQ(firmwareRefusal(HexFile(), kAlder1), FirmwareRefusal::InvalidFile);
}

TEST(FirmwareChoice, EachRefusalHasTheTextTheUserReads) {
    EXPECT_EQ(std::string(firmwareRefusalText(FirmwareRefusal::InvalidFile)),
              "The selected firmware file is invalid.");
    EXPECT_EQ(std::string(firmwareRefusalText(FirmwareRefusal::UnsupportedDevice)),
              "That firmware does not support the currently connected device.");
    EXPECT_EQ(std::string(firmwareRefusalText(FirmwareRefusal::None)), "");
}

// The reason given after "The selected firmware file is invalid.": the fault in words, and the
// line of the faulty record where there is one.
TEST(FirmwareChoice, AnInvalidFileSaysWhatIsWrongAndWhere) {
    using Fault = HexIntegrity::Fault;
    const struct {
        HexIntegrity integrity;
        std::string reason;
    } cases[] = {
        {{Fault::NotARecord, 7},
         "Line 7: the line is neither blank nor a record (a record starts with ':')."},
        {{Fault::NotHex, 12}, "Line 12: the record is not made of pairs of hexadecimal digits."},
        {{Fault::ByteCount, 3}, "Line 3: the record's byte count disagrees with its length."},
        {{Fault::Checksum, 1048}, "Line 1048: the record's checksum does not add up."},
        {{Fault::NoEndOfFile, 0},
         "The file does not end with an end-of-file record: it was cut short, or is not an "
         "Intel HEX file."},
        {{Fault::NoResetAddress, 0}, "The file holds no reset address for the firmware."},
        {{}, "The file holds no firmware version."},
    };
    for (const auto& c : cases) {
        // The image has a reset address but no version, so a recorded fault must win over the
        // missing version. Only the last row, with no fault, reaches the version text.
        HexFile file = imageWith(true, std::nullopt);
        file.integrity = c.integrity;
        EXPECT_EQ(english(invalidFileReason(file)), c.reason);
    }
}
