// The firmware update job against the simulated device: what the device receives and in what order
// (from its request log), what it runs afterwards, the progress the window is shown, and how the
// job ends when the device refuses, answers wrongly or goes away part-way.

#include "workflows/firmware_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "damaged_hex.h"
#include "device_fixture.h"
#include "device_values.h"
#include "devicelink/messages.h"
#include "firmware/firmware_update_job.h"
#include "firmware/hex_file.h"
#include "jobs/device_model.h"
#include "request_words.h"
#include "response_timeout.h"
#include "sim/hex_image_gen.h"

using DeviceComm::Bytes;

namespace {

// Generous: the update waits 2 x 500 ms for restarts. Only a guard against a job that hangs.
constexpr double kHangSeconds = 10.0;

// Beside the shared one for Words, which this one would hide.
using ::operator+;
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The job asks the device's mode first and sends the enter request only to a running application.
const Words kEnterAndErase = {"GetMode", "EnterBootloader", "GetMode", "EraseFlash"};

Words records(size_t count) { return Words(count, "WriteHexRecord"); }

Bytes le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// One HEX record line, checksum included, without its line break.
std::string hexLine(uint16_t offset, uint8_t type, const Bytes& data) {
    Bytes record = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                    static_cast<uint8_t>(offset), type};
    record.insert(record.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : record) sum = static_cast<uint8_t>(sum + b);
    record.push_back(static_cast<uint8_t>(-sum));
    std::string line = ":";
    char hex[3];
    for (uint8_t b : record) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// What the device must receive: the bytes after the ':' of every line that has one, in file
// order. Read here on its own, so a fault in the program's reader cannot hide itself.
std::vector<Bytes> recordsOf(const std::string& path) {
    std::vector<Bytes> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != ':') continue;
        Bytes record;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            const int high = hexDigit(line[i]);
            const int low = hexDigit(line[i + 1]);
            if (high < 0 || low < 0) break;
            record.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        out.push_back(record);
    }
    return out;
}

struct Progress {
    float fraction;
    std::string text;
};

// How a job ended, as its handlers saw it.
struct Outcome {
    bool succeeded = false;
    std::string error;
    int successCalls = 0;
    Words errorCalls;
    std::vector<Progress> progress;
    double seconds = 0;
};

testing::AssertionResult succeeded(const Outcome& o) {
    if (o.succeeded && o.successCalls == 1 && o.errorCalls.empty()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "failed with '" << o.error << "'";
}

testing::AssertionResult failedWith(const Outcome& o, const std::string& error) {
    if (!o.succeeded && o.error == error && o.successCalls == 0 && o.errorCalls == Words{error}) {
        return testing::AssertionSuccess();
    }
    if (o.succeeded) return testing::AssertionFailure() << "succeeded";
    return testing::AssertionFailure() << "failed with '" << o.error << "'";
}

void expectProgress(const std::vector<Progress>& actual, const std::vector<Progress>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i) + ", '" + expected[i].text + "'");
        EXPECT_EQ(actual[i].text, expected[i].text);
        EXPECT_FLOAT_EQ(actual[i].fraction, expected[i].fraction);
    }
}

// The reports around programming, which are the same for every successful update.
const std::vector<Progress> kBeforeProgramming = {
    {0.0f, "Entering bootloader mode"},
    {0.0f, "Erasing (may take a few seconds)"},
    {0.0f, "Programming"},
};
const std::vector<Progress> kAfterProgramming = {
    {0.99f, "Verifying"},
    {0.99f, "Writing reset address"},
    {0.99f, "Resetting"},
    {1.0f, "Done"},
};

const vsim::Version kOldFirmware{1, 1, 5, 20180702};
const FirmwareVersion kNewFirmware{1, 2, 0, 20190315};
constexpr uint32_t kNewResetAddress = 0x9D000200;

vsim::HexImageOptions newImage() {
    vsim::HexImageOptions options;
    options.version = kNewFirmware;
    options.resetAddress = kNewResetAddress;
    options.programBytes = 1024;
    return options;
}

// A simulated device running its application, a model connected to it as the main window leaves
// them, and a folder for the HEX files of the test.
class FirmwareUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/firmware_update_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        startDevice(5);
    }

    void startDevice(uint32_t eraseMs,
                     std::function<void(const vsim::Request&)> onRequest = nullptr,
                     uint8_t startMode = DeviceMode::Application) {
        model_.reset();  // its connection is on the old port
        device_.reset();
        vsim::SimConfig config;
        config.firmware = kOldFirmware;
        config.startMode = startMode;
        config.eraseMs = eraseMs;
        config.onRequest = std::move(onRequest);
        device_ = std::make_unique<SimulatedDevice>(config);
        model_ = std::make_shared<DeviceModel>();
        model_->setConnection(device_->connect());
        // No device reports this: the job must leave the model's mode alone.
        model_->setMode(9);
    }

    void TearDown() override {
        for (const auto& path : files_) std::remove(path.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }

    vsim::SimDevice& sim() { return device_->sim(); }

    // Runs the whole update workflow with the new image to its end.
    FirmwareUpdate::Snapshot updateToNewImage() {
        HexFile file;
        file.load(writeImage(newImage()));
        FirmwareUpdate update(model_, file);
        update.start();
        update.wait();
        return update.snapshot();
    }

    std::string newPath() {
        files_.push_back(dir_ + "/image" + std::to_string(files_.size()) + ".hex");
        return files_.back();
    }

    std::string writeImage(const vsim::HexImageOptions& options) {
        const std::string path = newPath();
        vsim::writeHexImageFile(options, path);
        return path;
    }

    std::string writeText(const std::string& text) {
        const std::string path = newPath();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // `stopAt`: asks the job to stop, from its own progress handler, at the first report it
    // accepts; `stopFirst`: before the job starts.
    Outcome update(const std::string& path,
                   const std::function<bool(const Progress&)>& stopAt = nullptr,
                   bool stopFirst = false) {
        lastImage_ = HexFile();
        lastImage_.load(path);
        Task_FirmwareUpdate job(model_, lastImage_);
        if (stopFirst) job.requestStop();
        if (stopAt) {
            job.progressHandlers.push_back([&job, stopAt](float fraction, std::string text) {
                if (stopAt({fraction, text})) job.requestStop();
            });
        }
        Outcome o;
        job.successHandlers.push_back([&o] { ++o.successCalls; });
        job.errorHandlers.push_back([&o](std::string text) { o.errorCalls.push_back(text); });
        job.progressHandlers.push_back([&o](float fraction, std::string text) {
            o.progress.push_back({fraction, text});
        });
        const auto start = std::chrono::steady_clock::now();
        job.execute();
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        o.succeeded = job.succeeded;
        o.error = job.errorMessage;
        return o;
    }

    std::unique_ptr<SimulatedDevice> device_;
    std::shared_ptr<DeviceModel> model_;  // goes first: it holds a connection to the device
    HexFile lastImage_;
    std::string dir_;
    std::vector<std::string> files_;
};

template <typename Case>
class FirmwareUpdateTableTest : public FirmwareUpdateTest,
                                public testing::WithParamInterface<Case> {};

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

}  // namespace

// ---- A full update

TEST_F(FirmwareUpdateTest, SendsEveryRecordAsWrittenAndTheDeviceRestartsIntoTheNewFirmware) {
    // Longer than a request's default time-out: the erase must be given its own.
    startDevice(250);
    vsim::HexImageOptions options = newImage();
    options.lineEndCrLf = true;
    const std::string path = writeImage(options);
    // Past the end-of-file record: blank lines the device never sees, and records the program's
    // image leaves out (boot flash, start addresses) that must reach the device all the same.
    std::ofstream(path, std::ios::app | std::ios::binary)
        << " \t\r\n"
        << "\r\n"
        << hexLine(0, 4, {0xBF, 0xC0}) << "\r\n"
        << hexLine(0x0010, 0, {0x11, 0x22, 0x33, 0x44}) << "\r\n"
        << hexLine(0, 3, {0x00, 0x00, 0x10, 0x00}) << "\r\n"
        << hexLine(0, 5, le32(kNewResetAddress)) << "\r\n"
        << hexLine(0, 1, {}) << "\r\n";
    const std::vector<Bytes> fileRecords = recordsOf(path);

    const Outcome o = update(path);

    ASSERT_TRUE(succeeded(o));
    const std::vector<vsim::Request> log = sim().requests();
    const Words tail = {"FlashCrc", "WriteResetAddress", "Reset"};
    ASSERT_EQ(describe(log), kEnterAndErase + records(fileRecords.size()) + tail);
    const size_t first = kEnterAndErase.size();
    for (size_t i = 0; i < fileRecords.size(); ++i) {
        ASSERT_EQ(log[first + i].payload, fileRecords[i]) << "record " << i;
    }
    // From the program area's first byte to the end of the version record.
    const uint32_t crcStart = options.programStart;
    const uint32_t crcLength = VERSION_ADDRESS + 16 - options.programStart;
    EXPECT_EQ(log[log.size() - 3].payload, le32(crcStart) + le32(crcLength));
    EXPECT_EQ(log[log.size() - 2].payload, le32(kNewResetAddress));
    for (size_t i : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, log.size() - 1}) {
        EXPECT_TRUE(log[i].payload.empty()) << describe(log[i].type);
    }

    EXPECT_EQ(int{sim().mode()}, int{DeviceMode::Application});
    EXPECT_EQ(sim().runningVersion(), (vsim::Version{kNewFirmware.major, kNewFirmware.minor,
                                                     kNewFirmware.patch, kNewFirmware.buildDate}));
    EXPECT_EQ(sim().flashWord(RESET_ADDRESS_WORD), kNewResetAddress);
    // The flash holds the image word for word, so its CRC is the image's; the reset word only
    // now differs from what was verified.
    for (uint32_t address = crcStart; address < crcStart + crcLength; address += 4) {
        if (address == RESET_ADDRESS_WORD) continue;
        ASSERT_EQ(sim().flashWord(address), lastImage_.image.getWord(address))
            << std::hex << address;
    }
    EXPECT_EQ(int{model_->mode()}, 9);
}

// ---- Entering the bootloader

namespace {

struct ModeCase {
    const char* name;
    uint8_t startMode;  // the device's, when the update starts
    vsim::Faults faults;
    std::string error;  // empty: the update goes through
    Words requests;     // the whole log when it fails, else how it starts
    uint8_t modeAfter;

    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

vsim::Faults answerWith(uint32_t type, uint32_t replyType, Bytes payload, uint32_t occurrence = 0) {
    vsim::Faults faults;
    faults.replies.push_back({type, -1, occurrence, replyType, std::move(payload), false});
    return faults;
}

// The simulated bootloader refuses EnterBootloader, as a real one may: a device already in its
// bootloader must never be sent it.
const Words kEraseInBootloader = {"GetMode", "EraseFlash"};

const ModeCase kModeCases[] = {
    {"FromTheApplication", DeviceMode::Application, vsim::Faults(), "", kEnterAndErase + records(1),
     DeviceMode::Application},
    {"AlreadyInTheBootloader", DeviceMode::Bootloader, vsim::Faults(), "",
     kEraseInBootloader + records(1), DeviceMode::Application},
    {"InTheBootloaderWithoutFirmware", DeviceMode::BootloaderNoFirmware, vsim::Faults(), "",
     kEraseInBootloader + records(1), DeviceMode::Application},
    // Mode 2 after the enter request goes on like 1.
    {"ModeTwoAfterEntering", DeviceMode::Application,
     answerWith(MsgType::GetMode, MsgType::Data, {2}, 2), "", kEnterAndErase + records(1),
     DeviceMode::Application},
    // Acknowledged but not carried out: the device goes on running its application.
    {"StillInTheApplication",
     DeviceMode::Application,
     answerWith(MsgType::EnterBootloader, MsgType::Ack, {}),
     "Failed to enter bootloader mode",
     {"GetMode", "EnterBootloader", "GetMode"},
     DeviceMode::Application},
    {"EmptyModeReply",
     DeviceMode::Application,
     answerWith(MsgType::GetMode, MsgType::Data, {}),
     "Message too short",
     {"GetMode"},
     DeviceMode::Application},
    {"EmptyModeReplyAfterEntering",
     DeviceMode::Application,
     answerWith(MsgType::GetMode, MsgType::Data, {}, 2),
     "Message too short",
     {"GetMode", "EnterBootloader", "GetMode"},
     DeviceMode::Bootloader},
};

using EnterBootloaderTest = FirmwareUpdateTableTest<ModeCase>;

}  // namespace

TEST_P(EnterBootloaderTest, ErasesOnlyOnceTheDeviceReportsABootloader) {
    const ModeCase& c = GetParam();
    startDevice(5, nullptr, c.startMode);
    sim().setFaults(c.faults);

    const Outcome o = update(writeImage(newImage()));

    const Words log = describe(sim().requests());
    if (c.error.empty()) {
        EXPECT_TRUE(succeeded(o));
        ASSERT_GE(log.size(), c.requests.size());
        EXPECT_EQ(Words(log.begin(), log.begin() + c.requests.size()), c.requests);
        EXPECT_EQ(std::count(log.begin(), log.end(), "EnterBootloader"),
                  c.startMode == DeviceMode::Application ? 1 : 0);
        EXPECT_EQ(sim().runningVersion().minor, kNewFirmware.minor);
        expectProgress(std::vector<Progress>(o.progress.begin(), o.progress.begin() + 3),
                       kBeforeProgramming);
    } else {
        EXPECT_TRUE(failedWith(o, c.error));
        EXPECT_EQ(log, c.requests);
        // Nothing erased: the old application is still there to start.
        EXPECT_EQ(sim().flashWord(VERSION_ADDRESS + 8), kOldFirmware.patch);
        expectProgress(o.progress, {{0.0f, "Entering bootloader mode"}});
    }
    EXPECT_EQ(int{sim().mode()}, int{c.modeAfter});
    EXPECT_EQ(int{model_->mode()}, 9);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, EnterBootloaderTest, testing::ValuesIn(kModeCases),
                         caseName<ModeCase>);

// ---- Failures once the bootloader runs

namespace {

constexpr int kAllRecords = -1;

struct FailureCase {
    const char* name;
    vsim::Faults faults;
    std::string error;
    int recordsLogged;  // WriteHexRecord requests the device received; kAllRecords: the whole file
    Words tail;         // what it received after them
    std::string lastStep;
    bool erased;

    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

vsim::Faults refuse(uint32_t type, uint32_t occurrence, const std::string& text) {
    vsim::Faults faults;
    faults.errors.push_back({type, -1, occurrence, text});
    return faults;
}

vsim::Faults wrongCrc() {
    vsim::Faults faults;
    faults.wrongFlashCrc = true;
    return faults;
}

vsim::Faults unplugAfter(uint32_t answered) {
    vsim::Faults faults;
    faults.vanishAfter = answered;
    return faults;
}

const FailureCase kFailureCases[] = {
    {"EraseRefused",
     refuse(MsgType::EraseFlash, 0, "Flash locked"),
     "Error reading from device: Flash locked",
     0,
     {},
     "Erasing (may take a few seconds)",
     false},
    {"FifthRecordRefused",
     refuse(MsgType::WriteHexRecord, 5, "Bad record"),
     "Error reading from device: Bad record",
     5,
     {},
     "Programming",
     true},
    // Cable pulled after the 20th record was acknowledged.
    {"UnpluggedWhileProgramming", unplugAfter(4 + 20), kNoResponse, 20, {}, "Programming", true},
    {"CrcDiffers", wrongCrc(), "Verification failed", kAllRecords, {"FlashCrc"}, "Verifying", true},
    {"CrcReplyOneByte",
     answerWith(MsgType::FlashCrc, MsgType::Data, {0x12}),
     "Message too short",
     kAllRecords,
     {"FlashCrc"},
     "Verifying",
     true},
    {"CrcAnsweredWithAck",
     answerWith(MsgType::FlashCrc, MsgType::Ack, {}),
     "Error reading from device: unexpected response type.",
     kAllRecords,
     {"FlashCrc"},
     "Verifying",
     true},
    {"ResetAddressRefused",
     refuse(MsgType::WriteResetAddress, 0, "Write protected"),
     "Error reading from device: Write protected",
     kAllRecords,
     {"FlashCrc", "WriteResetAddress"},
     "Writing reset address",
     true},
};

using UpdateFailureTest = FirmwareUpdateTableTest<FailureCase>;

}  // namespace

TEST_P(UpdateFailureTest, StopsAtTheFailedStepLeavingTheDeviceInItsBootloader) {
    const FailureCase& c = GetParam();
    const std::string path = writeImage(newImage());
    const size_t fileRecords = recordsOf(path).size();
    sim().setFaults(c.faults);

    const Outcome o = update(path);

    EXPECT_TRUE(failedWith(o, c.error));
    EXPECT_LT(o.seconds, kHangSeconds);
    const size_t sent = c.recordsLogged == kAllRecords ? fileRecords : c.recordsLogged;
    EXPECT_EQ(describe(sim().requests()), kEnterAndErase + records(sent) + c.tail);
    ASSERT_FALSE(o.progress.empty());
    EXPECT_EQ(o.progress.back().text, c.lastStep);
    EXPECT_NE(int{sim().mode()}, int{DeviceMode::Application});
    // Once erased, the reset address comes back only after a good verify: until then the
    // bootloader starts no half-written application.
    if (c.erased) {
        EXPECT_EQ(sim().flashWord(RESET_ADDRESS_WORD), 0xFFFFFFFFu);
    }
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, UpdateFailureTest, testing::ValuesIn(kFailureCases),
                         caseName<FailureCase>);

// ---- Stopping on request

namespace {

struct StopCase {
    const char* name;
    bool stopFirst;
    std::function<bool(const Progress&)> stopAt;
    Words requests;  // the whole log; kAllRecords in place of the records: every record
    size_t recordsLogged;
    const char* lastStep;  // empty: none reported
    uint8_t modeAfter;
    bool erased;

    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

constexpr size_t kEveryRecord = static_cast<size_t>(-1);

std::function<bool(const Progress&)> at(const std::string& step, float above = -1.0f) {
    return [step, above](const Progress& p) { return p.text == step && p.fraction > above; };
}

const StopCase kStopCases[] = {
    {"BeforeTheJobStarts", true, nullptr, {}, 0, "", DeviceMode::Application, false},
    // Asked while the device enters its bootloader: seen before the erase goes out.
    {"WhileEnteringTheBootloader",
     false,
     at("Entering bootloader mode"),
     {"GetMode", "EnterBootloader", "GetMode"},
     0,
     "Erasing (may take a few seconds)",
     DeviceMode::Bootloader,
     false},
    // The first programming report after the start comes after ten lines: one record each.
    {"DuringProgramming", false, at("Programming", 0.0f), kEnterAndErase, 10, "Programming",
     DeviceMode::Bootloader, true},
    {"BeforeVerifying", false, at("Verifying"), kEnterAndErase, kEveryRecord, "Verifying",
     DeviceMode::Bootloader, true},
};

using StopRequestTest = FirmwareUpdateTableTest<StopCase>;

}  // namespace

TEST_P(StopRequestTest, EndsTheJobBeforeItsNextRequest) {
    const StopCase& c = GetParam();
    const std::string path = writeImage(newImage());
    const size_t sent = c.recordsLogged == kEveryRecord ? recordsOf(path).size() : c.recordsLogged;

    const Outcome o = update(path, c.stopAt, c.stopFirst);

    EXPECT_TRUE(failedWith(o, Task_FirmwareUpdate::kStoppedText));
    EXPECT_EQ(describe(sim().requests()), c.requests + records(sent));
    EXPECT_EQ(o.progress.empty() ? "" : o.progress.back().text, c.lastStep);
    EXPECT_EQ(int{sim().mode()}, int{c.modeAfter});
    EXPECT_EQ(sim().flashWord(RESET_ADDRESS_WORD) == 0xFFFFFFFFu, c.erased);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, StopRequestTest, testing::ValuesIn(kStopCases),
                         caseName<StopCase>);

// ---- The file changing after it was loaded

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct FileChangeCase {
    const char* name;
    // What becomes of the file; `older` is another valid image, of older firmware.
    enum { Removed, ReplacedByOlder, CutShort, Grown } change;
    // Changed when the device receives a request of this type; 0: after loading, before the job
    // starts.
    uint32_t atRequest;

    friend void PrintTo(const FileChangeCase& c, std::ostream* os) { *os << c.name; }
};

const FileChangeCase kFileChangeCases[] = {
    {"RemovedBeforeTheStart", FileChangeCase::Removed, 0},
    {"ReplacedByAnOlderImageBeforeTheStart", FileChangeCase::ReplacedByOlder, 0},
    {"CutShortBeforeTheStart", FileChangeCase::CutShort, 0},
    {"ReplacedByAnOlderImageWhileEntering", FileChangeCase::ReplacedByOlder,
     MsgType::EnterBootloader},
    {"ReplacedByAnOlderImageWhileErasing", FileChangeCase::ReplacedByOlder, MsgType::EraseFlash},
    {"RemovedWhileErasing", FileChangeCase::Removed, MsgType::EraseFlash},
    // Records appended while programming are not the file that was checked: none goes out, and
    // the progress never passes the whole.
    {"GrownWhileProgramming", FileChangeCase::Grown, MsgType::WriteHexRecord},
};

using FileChangeTest = FirmwareUpdateTableTest<FileChangeCase>;

}  // namespace

// What was checked is what is sent: the records, the CRC and the reset address come from the
// text read when the file was loaded, whatever becomes of the file afterwards. The change is
// made from the device's request hook, so it lands in the phase named, without sleeps.
TEST_P(FileChangeTest, OnlyTheRecordsOfTheFileAsLoadedReachTheDevice) {
    const FileChangeCase& c = GetParam();
    const std::string path = writeImage(newImage());
    const std::string loadedText = readText(path);
    const std::vector<Bytes> loadedRecords = recordsOf(path);
    vsim::HexImageOptions older = newImage();
    older.version = FirmwareVersion{1, 0, 9, 20170101};
    older.resetAddress = kNewResetAddress + 0x100;
    const std::string olderPath = writeImage(older);
    ASSERT_NE(recordsOf(olderPath), loadedRecords);

    const auto change = [c, path, olderPath, loadedText] {
        switch (c.change) {
            case FileChangeCase::Removed:
                std::remove(path.c_str());
                break;
            case FileChangeCase::ReplacedByOlder:
                std::rename(olderPath.c_str(), path.c_str());
                break;
            case FileChangeCase::CutShort:
                std::ofstream(path, std::ios::binary | std::ios::trunc)
                    << loadedText.substr(0, loadedText.size() / 2);
                break;
            case FileChangeCase::Grown: {
                std::ofstream out(path, std::ios::app | std::ios::binary);
                for (int i = 0; i < 200; ++i) out << hexLine(0, 1, {}) << "\n";
                break;
            }
        }
    };
    if (c.atRequest != 0) {
        startDevice(
            5, [change, type = c.atRequest, done = false](const vsim::Request& request) mutable {
                if (done || request.type != type) return;
                done = true;
                change();
            });
    }
    HexFile file;
    file.load(path);
    ASSERT_TRUE(file.integrity.ok());
    if (c.atRequest == 0) change();

    Task_FirmwareUpdate job(model_, file);
    float mostProgress = 0;
    job.progressHandlers.push_back([&](float fraction, const std::string& step) {
        if (step == "Programming") mostProgress = std::max(mostProgress, fraction);
    });
    job.execute();

    ASSERT_TRUE(job.succeeded) << job.errorMessage;
    EXPECT_LE(mostProgress, Task_FirmwareUpdate::kProgrammingShare);
    std::vector<Bytes> sentRecords;
    for (const vsim::Request& request : sim().requests()) {
        if (request.type == MsgType::WriteHexRecord) sentRecords.push_back(request.payload);
    }
    EXPECT_EQ(sentRecords, loadedRecords);
    const Words tail = {"FlashCrc", "WriteResetAddress", "Reset"};
    EXPECT_EQ(describe(sim().requests()), kEnterAndErase + records(loadedRecords.size()) + tail);
    EXPECT_EQ(sim().runningVersion(), (vsim::Version{kNewFirmware.major, kNewFirmware.minor,
                                                     kNewFirmware.patch, kNewFirmware.buildDate}));
    EXPECT_EQ(sim().flashWord(RESET_ADDRESS_WORD), kNewResetAddress);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, FileChangeTest, testing::ValuesIn(kFileChangeCases),
                         caseName<FileChangeCase>);

// ---- Programming progress

namespace {

struct ProgressCase {
    const char* name;
    uint32_t lines;
    bool finalLineBreak;
    std::vector<uint32_t> blankLines;  // lines without a record, 1-based
    std::vector<uint32_t> reportedAfter;
    uint32_t countedLines;  // what the progress is a share of

    friend void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<uint32_t> everyTenth(uint32_t upTo) {
    std::vector<uint32_t> lines;
    for (uint32_t line = 10; line <= upTo; line += 10) lines.push_back(line);
    return lines;
}

const ProgressCase kProgressCases[] = {
    {"NineLines", 9, false, {}, {}, 9},
    {"TwentyFiveLinesWithABlankLine", 25, false, {3}, {10, 20}, 25},
    // The record after it is on line 21.
    {"BlankLineTwenty", 25, false, {20}, {10}, 25},
    {"ThousandLinesAndAFinalLineBreak", 1000, true, {}, everyTenth(1000), 1001},
};

// An extended address record, the reset-address word, data records and an end-of-file record:
// `lines` lines in all.
std::string programFile(const ProgressCase& c) {
    std::ostringstream text;
    for (uint32_t line = 1; line <= c.lines; ++line) {
        bool blank = false;
        for (uint32_t l : c.blankLines) blank = blank || l == line;
        if (blank) {
            // An empty line: nothing before its line break.
        } else if (line == 1) {
            text << hexLine(0, 4, {0x1D, 0x00});
        } else if (line == 2) {
            text << hexLine(RESET_ADDRESS_WORD & 0xFFFF, 0, le32(kNewResetAddress));
        } else if (line == c.lines) {
            text << hexLine(0, 1, {});
        } else {
            const auto offset = static_cast<uint16_t>(16 * line);
            text << hexLine(offset, 0, Bytes(16, static_cast<uint8_t>(line)));
        }
        if (line < c.lines || c.finalLineBreak) text << "\n";
    }
    return text.str();
}

using ProgrammingProgressTest = FirmwareUpdateTableTest<ProgressCase>;

}  // namespace

TEST_P(ProgrammingProgressTest, ReportsProgrammingEveryTenLinesOfTheFile) {
    const ProgressCase& c = GetParam();

    const Outcome o = update(writeText(programFile(c)));

    ASSERT_TRUE(succeeded(o));
    std::vector<Progress> expected = kBeforeProgramming;
    for (uint32_t line : c.reportedAfter) {
        expected.push_back(
            {0.99f * static_cast<float>(line) / static_cast<float>(c.countedLines), "Programming"});
    }
    expected.insert(expected.end(), kAfterProgramming.begin(), kAfterProgramming.end());
    expectProgress(o.progress, expected);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, ProgrammingProgressTest, testing::ValuesIn(kProgressCases),
                         caseName<ProgressCase>);

// ---- Damaged files

namespace {

const std::string kInvalidFile = "The selected firmware file is invalid.";

class DamagedFileTest : public FirmwareUpdateTableTest<hexdamage::Damage> {};

}  // namespace

TEST_P(DamagedFileTest, IsRefusedBeforeAnythingIsSent) {
    const std::string good = readText(writeImage(newImage()));
    const std::string path = writeText(hexdamage::damaged(GetParam(), good));

    const Outcome o = update(path);

    EXPECT_FALSE(lastImage_.integrity.ok());
    EXPECT_TRUE(failedWith(o, kInvalidFile));
    EXPECT_TRUE(o.progress.empty());
    EXPECT_EQ(sim().requestCount(), 0u);
    EXPECT_EQ(int{sim().mode()}, int{DeviceMode::Application});
    EXPECT_EQ(sim().runningVersion(), kOldFirmware);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, DamagedFileTest, testing::ValuesIn(hexdamage::damages()),
                         [](const testing::TestParamInfo<hexdamage::Damage>& info) {
                             return std::string(info.param.name);
                         });

// The same file, undamaged and split and joined the same way, goes through.
TEST_F(FirmwareUpdateTest, TheUndamagedFileOfTheDamageTableIsProgrammed) {
    const std::string good = readText(writeImage(newImage()));
    const Outcome o = update(writeText(hexdamage::joinLines(hexdamage::splitLines(good))));
    ASSERT_TRUE(succeeded(o));
    EXPECT_TRUE(lastImage_.integrity.ok());
    EXPECT_EQ(sim().runningVersion(), (vsim::Version{kNewFirmware.major, kNewFirmware.minor,
                                                     kNewFirmware.patch, kNewFirmware.buildDate}));
}

// A job given an image that was never loaded has nothing it could check: refused as well.
TEST_F(FirmwareUpdateTest, AnImageNeverLoadedIsRefused) {
    HexFile neverLoaded;
    neverLoaded.path = writeImage(newImage());
    Task_FirmwareUpdate job(model_, neverLoaded);
    job.execute();

    EXPECT_FALSE(job.succeeded);
    EXPECT_EQ(job.errorMessage, kInvalidFile);
    EXPECT_EQ(sim().requestCount(), 0u);
}

// ---- The update as both programs run it

namespace {

// Who asks the update to stop: the user (requestStop) or a hang-up (ownerGone).
enum class Asker { User, Gone };
using Answer = FirmwareUpdate::StopAnswer;

struct WorkflowStopCase {
    const char* name;
    // Stop requests are made from the device's request hook when it receives the `occurrence`th
    // request of `type`, before it answers: the job is waiting for that reply.
    uint32_t type;
    size_t occurrence;
    // One request per entry, in order, with the answer expected.
    std::vector<std::pair<Asker, Answer>> asks;
    bool stopped;
    bool stopBeforeErase;
    std::string lastRequest;  // what the device received last
    uint8_t modeAfter;
};

constexpr Asker kUser = Asker::User;
constexpr Asker kGone = Asker::Gone;

const WorkflowStopCase kWorkflowStopCases[] = {
    {"NoStop", 0, 0, {}, false, false, "GetInfo", DeviceMode::Application},
    {"WhileEnteringTheBootloader",
     MsgType::EnterBootloader,
     1,
     {{kUser, Answer::Stopping}},
     true,
     true,
     "GetMode",
     DeviceMode::Bootloader},
    {"OnceWhileErasing",
     MsgType::EraseFlash,
     1,
     {{kUser, Answer::Warned}},
     false,
     false,
     "GetInfo",
     DeviceMode::Application},
    {"TwiceWhileProgramming",
     MsgType::WriteHexRecord,
     5,
     {{kUser, Answer::Warned}, {kUser, Answer::Stopping}},
     true,
     false,
     "WriteHexRecord",
     DeviceMode::Bootloader},
    {"ThriceWhileVerifying",
     MsgType::FlashCrc,
     1,
     {{kUser, Answer::Warned}, {kUser, Answer::Stopping}, {kUser, Answer::AlreadyStopping}},
     true,
     false,
     "FlashCrc",
     DeviceMode::Bootloader},
    // A hang-up before the erase: nothing has changed, and nobody watches any more.
    {"OwnerGoneWhileEnteringTheBootloader",
     MsgType::EnterBootloader,
     1,
     {{kGone, Answer::Stopping}, {kGone, Answer::AlreadyStopping}},
     true,
     true,
     "GetMode",
     DeviceMode::Bootloader},
    // Once the erase has begun no number of hang-ups stops it, nor counts towards a stop.
    {"OwnerGoneTwiceWhileErasing",
     MsgType::EraseFlash,
     1,
     {{kGone, Answer::GoesOn}, {kGone, Answer::GoesOn}},
     false,
     false,
     "GetInfo",
     DeviceMode::Application},
    {"OwnerGoneThriceWhileProgramming",
     MsgType::WriteHexRecord,
     5,
     {{kGone, Answer::GoesOn}, {kGone, Answer::GoesOn}, {kGone, Answer::GoesOn}},
     false,
     false,
     "GetInfo",
     DeviceMode::Application},
    {"OwnerGoneThenTheUserOnceWhileVerifying",
     MsgType::FlashCrc,
     1,
     {{kGone, Answer::GoesOn}, {kUser, Answer::Warned}, {kGone, Answer::GoesOn}},
     false,
     false,
     "GetInfo",
     DeviceMode::Application},
    {"OwnerGoneThenTheUserTwiceWhileProgramming",
     MsgType::WriteHexRecord,
     5,
     {{kGone, Answer::GoesOn}, {kUser, Answer::Warned}, {kUser, Answer::Stopping}},
     true,
     false,
     "WriteHexRecord",
     DeviceMode::Bootloader},
};

using FirmwareUpdateWorkflowTest = FirmwareUpdateTableTest<WorkflowStopCase>;

}  // namespace

TEST_P(FirmwareUpdateWorkflowTest, FollowsTheStopRuleAndReconnectsUnlessStopped) {
    const WorkflowStopCase& c = GetParam();
    std::atomic<FirmwareUpdate*> running{nullptr};
    // Written on the device thread, read after the update.
    std::mutex answersLock;
    std::vector<Answer> answers;
    startDevice(5, [&, seen = size_t{0}](const vsim::Request& request) mutable {
        if (c.asks.empty() || request.type != c.type || ++seen != c.occurrence) return;
        for (const auto& ask : c.asks) {
            FirmwareUpdate& update = *running.load();
            const Answer answer =
                ask.first == Asker::Gone ? update.ownerGone() : update.requestStop();
            std::lock_guard<std::mutex> hold(answersLock);
            answers.push_back(answer);
        }
    });
    HexFile file;
    file.load(writeImage(newImage()));
    FirmwareUpdate update(model_, file);
    running = &update;

    update.start();
    update.wait();
    const FirmwareUpdate::Snapshot end = update.snapshot();

    std::vector<Answer> expected;
    bool warned = false, goesOn = false;
    for (const auto& ask : c.asks) {
        expected.push_back(ask.second);
        warned = warned || ask.second == Answer::Warned;
        goesOn = goesOn || ask.second == Answer::GoesOn;
    }
    {
        std::lock_guard<std::mutex> hold(answersLock);
        EXPECT_EQ(answers, expected);
    }
    EXPECT_TRUE(end.finished);
    EXPECT_EQ(end.succeeded, !c.stopped) << english(end.error);
    EXPECT_EQ(end.stopped, c.stopped);
    EXPECT_EQ(end.stopBeforeErase, c.stopBeforeErase);
    EXPECT_EQ(end.warned, warned);
    EXPECT_EQ(end.ownerGoneIgnored, goesOn);
    const Words log = describe(sim().requests());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.lastRequest);
    EXPECT_EQ(int{sim().mode()}, int{c.modeAfter});
    if (c.stopBeforeErase) {
        EXPECT_EQ(std::count(log.begin(), log.end(), "EraseFlash"), 0);
        EXPECT_NE(sim().flashWord(RESET_ADDRESS_WORD), 0xFFFFFFFFu);
    }
    if (c.stopped) {
        // Whoever stopped it wants the program to end: no reconnect.
        EXPECT_FALSE(end.reconnected);
        EXPECT_EQ(std::count(log.begin(), log.end(), "WriteResetAddress"), 0);
    } else {
        EXPECT_TRUE(end.reconnected);
        EXPECT_EQ(int{end.modeAfter}, int{DeviceMode::Application});
        EXPECT_EQ(end.versionAfter, kNewFirmware);
        ASSERT_GE(log.size(), 5u);
        EXPECT_EQ(Words(log.end() - 5, log.end()),
                  (Words{"FlashCrc", "WriteResetAddress", "Reset", "GetMode", "GetInfo"}));
        // Every step reached whoever takes the reports, in order, ending with "Done".
        std::vector<std::string> steps;
        for (const FirmwareUpdate::Report& report : update.takeReports()) {
            if (steps.empty() || steps.back() != report.step) steps.push_back(report.step);
        }
        EXPECT_EQ(steps,
                  (std::vector<std::string>{
                      "Entering bootloader mode", "Erasing (may take a few seconds)", "Programming",
                      "Verifying", "Writing reset address", "Resetting", "Done"}));
    }
    EXPECT_EQ(update.requestStop(), Answer::Finished);
    EXPECT_EQ(update.ownerGone(), Answer::Finished);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, FirmwareUpdateWorkflowTest,
                         testing::ValuesIn(kWorkflowStopCases), caseName<WorkflowStopCase>);

// A device whose Reset does not leave its bootloader: the update is written and verified, the
// reconnect finds it there (mode 1) instead of failing, and both programs say so and what to do.
// From mode 1, the update sends no EnterBootloader, which the bootloader would refuse.
TEST_F(FirmwareUpdateTest, ADeviceThatStaysInItsBootloaderIsUpdatedAndSaidToNeedAReplug) {
    startDevice(5, nullptr, DeviceMode::Bootloader);
    vsim::Faults faults;
    faults.stayInBootloader = true;
    sim().setFaults(faults);
    model_->setMode(DeviceMode::Bootloader);
    const FirmwareUpdate::Snapshot end = updateToNewImage();

    EXPECT_TRUE(end.succeeded) << english(end.error);
    EXPECT_TRUE(end.reconnected) << english(end.reconnectError);
    EXPECT_EQ(int{end.modeAfter}, int{DeviceMode::Bootloader});
    const Words log = describe(sim().requests());
    EXPECT_EQ(std::count(log.begin(), log.end(), "EnterBootloader"), 0);
    EXPECT_EQ(Words(log.begin(), log.begin() + 2), (Words{"GetMode", "EraseFlash"}));
    // The reconnect tried the restart once and was content with the bootloader.
    EXPECT_EQ(Words(log.end() - 5, log.end()),
              (Words{"Reset", "GetMode", "GetInfo", "Reset", "GetMode"}));
    EXPECT_EQ(sim().flashWord(RESET_ADDRESS_WORD), kNewResetAddress);

    std::vector<std::string> window, commandLine;
    for (const UserText& line :
         FirmwareUpdate::notStartedText(end, FirmwareUpdate::Presenter::Window))
        window.push_back(english(line));
    for (const UserText& line :
         FirmwareUpdate::notStartedText(end, FirmwareUpdate::Presenter::CommandLine))
        commandLine.push_back(english(line));
    const std::string stays =
        "The new firmware is written and verified, but the Varnel stays in its bootloader.";
    EXPECT_EQ(window, (std::vector<std::string>{
                          stays, "Unplug the Varnel, plug it in again, then press Connect."}));
    EXPECT_EQ(commandLine, (std::vector<std::string>{
                               stays,
                               "Unplug the Varnel and plug it in again to start its firmware; "
                               "'varnel-cli status' then shows which it runs."}));
}

// A device found waiting in its bootloader with valid firmware in flash, whose update fails before
// the erase: its firmware is whole, and the messages say so, not that it has none.
TEST_F(FirmwareUpdateTest, AFailureBeforeTheEraseLeavesTheFirmwareOfADeviceInItsBootloaderWhole) {
    startDevice(5, nullptr, DeviceMode::Bootloader);
    // The update's first request, which asks the mode, is refused; the reconnect's is answered.
    vsim::Faults faults = refuse(MsgType::GetMode, 1, "Busy");
    faults.stayInBootloader = true;
    sim().setFaults(faults);
    model_->setMode(DeviceMode::Bootloader);
    const FirmwareUpdate::Snapshot end = updateToNewImage();

    EXPECT_FALSE(end.succeeded);
    EXPECT_TRUE(end.reconnected) << english(end.reconnectError);
    EXPECT_EQ(int{end.modeAfter}, int{DeviceMode::Bootloader});
    EXPECT_NE(sim().flashWord(RESET_ADDRESS_WORD), 0xFFFFFFFFu);
    const std::string unchanged =
        "The firmware on the Varnel was not changed, but the Varnel may still be waiting in its "
        "bootloader.";
    std::vector<std::string> window;
    for (const UserText& line :
         FirmwareUpdate::unfinishedText(end, FirmwareUpdate::Presenter::Window))
        window.push_back(english(line));
    EXPECT_EQ(window, (std::vector<std::string>{
                          "Firmware update failed.", "Error reading from device: Busy", unchanged,
                          "Unplug the Varnel, plug it in again, then press Connect."}));
}

// A failed update still reconnects, so that both programs can say what the device runs now.
TEST_F(FirmwareUpdateTest, AFailedUpdateReconnectsAndFindsTheDeviceWithoutFirmware) {
    vsim::Faults faults;
    faults.wrongFlashCrc = true;
    sim().setFaults(faults);
    const FirmwareUpdate::Snapshot end = updateToNewImage();

    EXPECT_FALSE(end.succeeded);
    EXPECT_FALSE(end.stopped);
    EXPECT_EQ(english(end.error), "Verification failed");
    EXPECT_TRUE(end.reconnected);
    EXPECT_EQ(int{end.modeAfter}, int{DeviceMode::BootloaderNoFirmware});
}

// ---- An update cut short: where it leaves the device, and the one message about it

namespace {

const std::string kCutShort = "Firmware update cut short.";
const std::string kLeftWithoutFirmware =
    "The Varnel is left in its bootloader without valid firmware, ready for another try.";
const std::string kConnectAndUpdate = "Press Connect, then update the firmware again.";
const std::string kFlashAgain = "Run 'varnel-cli flash' again.";

struct CutShortCase {
    const char* name;
    vsim::Faults faults;
    // Two stop requests when the device receives this WriteHexRecord (1-based); 0: none.
    size_t stopTwiceAtRecord;
    bool stopped;
    bool reconnected;
    bool erased;  // the device's flash holds no valid firmware afterwards
    std::vector<std::string> window;
    std::vector<std::string> commandLine;

    friend void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.name; }
};

vsim::Faults silentAfter(uint32_t answered) {
    vsim::Faults faults;
    faults.silentAfter = answered;
    return faults;
}

const CutShortCase kCutShortCases[] = {
    // Mode, enter, mode, erase and 20 records answered; the cable goes at the 21st record.
    {"ConnectionLostMidTransfer",
     unplugAfter(4 + 20),
     0,
     false,
     false,
     true,
     {kCutShort, kNoResponse, kLeftWithoutFirmware, kConnectAndUpdate},
     {kCutShort, kNoResponse, kLeftWithoutFirmware, kFlashAgain}},
    // The cable stays in, the device answers nothing more: the reconnect fails too, and that is
    // no news.
    {"DeviceStopsAnsweringMidTransfer",
     silentAfter(4 + 20),
     0,
     false,
     false,
     true,
     {kCutShort, kNoResponse, kLeftWithoutFirmware, kConnectAndUpdate},
     {kCutShort, kNoResponse, kLeftWithoutFirmware, kFlashAgain}},
    {"StopRequestedTwiceAfterTheErase",
     vsim::Faults(),
     5,
     true,
     false,
     true,
     {"The firmware update was stopped.", kLeftWithoutFirmware, kConnectAndUpdate},
     {"The firmware update was stopped.", kLeftWithoutFirmware, kFlashAgain}},
    // The device acknowledges but goes on running its application: nothing is erased, and the
    // reconnect finds the old firmware.
    {"FailureBeforeTheErase",
     answerWith(MsgType::EnterBootloader, MsgType::Ack, {}),
     0,
     false,
     true,
     false,
     {"Firmware update failed.", "Failed to enter bootloader mode",
      "The firmware on the Varnel was not changed: it still runs its old firmware."},
     {"Firmware update failed.", "Failed to enter bootloader mode",
      "The firmware on the Varnel was not changed: it still runs its old firmware."}},
    // In its bootloader when the cable goes: the old firmware is whole, and starts on the next
    // connect.
    {"ConnectionLostBeforeTheErase",
     unplugAfter(2),
     0,
     false,
     false,
     false,
     {"Firmware update failed.", kNoResponse,
      "The firmware on the Varnel was not changed, but the Varnel may still be waiting in its "
      "bootloader.",
      "Press Connect to start its firmware."},
     {"Firmware update failed.", kNoResponse,
      "The firmware on the Varnel was not changed, but the Varnel may still be waiting in its "
      "bootloader.",
      "Connecting to it again (for example with 'varnel-cli status') starts its firmware."}},
};

using CutShortTest = FirmwareUpdateTableTest<CutShortCase>;

std::vector<std::string> englishLines(const std::vector<UserText>& texts) {
    std::vector<std::string> out;
    for (const UserText& text : texts) out.push_back(english(text));
    return out;
}

}  // namespace

TEST_P(CutShortTest, TheOneMessageSaysWhereTheDeviceIsLeftAndWhatToDo) {
    const CutShortCase& c = GetParam();
    std::atomic<FirmwareUpdate*> running{nullptr};
    if (c.stopTwiceAtRecord != 0) {
        startDevice(5, [&, seen = size_t{0}](const vsim::Request& request) mutable {
            if (request.type != MsgType::WriteHexRecord || ++seen != c.stopTwiceAtRecord) return;
            running.load()->requestStop();
            running.load()->requestStop();
        });
    }
    // As a connect leaves it: the device runs its application.
    model_->setMode(DeviceMode::Application);
    sim().setFaults(c.faults);
    // A device that stops answering costs every attempt its time-out: the device's own, not
    // the tests' longer one.
    std::optional<ResponseTimeoutScope> deviceTimeout;
    if (c.faults.silentAfter != 0) deviceTimeout.emplace();
    HexFile file;
    file.load(writeImage(newImage()));
    FirmwareUpdate update(model_, file);
    running = &update;

    update.start();
    update.wait();
    const FirmwareUpdate::Snapshot end = update.snapshot();

    EXPECT_TRUE(end.finished);
    EXPECT_FALSE(end.succeeded);
    EXPECT_TRUE(end.hadFirmware);
    EXPECT_EQ(end.stopped, c.stopped) << english(end.error);
    EXPECT_EQ(end.reconnected, c.reconnected) << english(end.reconnectError);
    EXPECT_EQ(englishLines(FirmwareUpdate::unfinishedText(end, FirmwareUpdate::Presenter::Window)),
              c.window);
    EXPECT_EQ(
        englishLines(FirmwareUpdate::unfinishedText(end, FirmwareUpdate::Presenter::CommandLine)),
        c.commandLine);
    // What the messages say of the device is what it holds.
    EXPECT_EQ(sim().flashWord(RESET_ADDRESS_WORD) == 0xFFFFFFFFu, c.erased);
    const Words log = describe(sim().requests());
    EXPECT_EQ(std::count(log.begin(), log.end(), "WriteResetAddress"), 0);
    if (!c.erased) {
        EXPECT_EQ(std::count(log.begin(), log.end(), "EraseFlash"), 0);
        EXPECT_EQ(sim().flashWord(VERSION_ADDRESS + 8), kOldFirmware.patch);
    }
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, CutShortTest, testing::ValuesIn(kCutShortCases),
                         caseName<CutShortCase>);
