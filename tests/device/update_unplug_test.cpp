// The cable pulled at each step of a firmware update: the job must end with the no-response error
// instead of hanging, the device must never have been given its reset address unless the image
// was verified, and the program must be able to connect to the same device plugged in again under
// the same port name, in whatever state the interrupted update left its flash, and bring it back
// with a new update.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "device_fixture.h"
#include "device_values.h"
#include "devicelink/messages.h"
#include "firmware/firmware_update_job.h"
#include "firmware/hex_file.h"
#include "jobs/connect_jobs.h"
#include "jobs/device_model.h"
#include "request_words.h"
#include "sim/hex_image_gen.h"

namespace {

// Only a guard against a hang, however loaded the machine: the update alone waits 500 ms after
// entering the bootloader and again after its reset, and an unplugged link gives up in a fraction
// of that.
constexpr auto kHangBound = std::chrono::seconds(30);

const vsim::Version kOldFirmware{1, 1, 5, 20180702};
const FirmwareVersion kNewFirmware{1, 2, 0, 20190315};
constexpr uint32_t kNewResetAddress = 0x9D000200;
const vsim::Version kBootloader{1, 0, 3, 20170410};
constexpr uint32_t kEraseMs = 20;
// The image's program bytes: where they start, how many, and their CRC-16/XMODEM, first and last
// word as the file has them (worked out from the file on their own).
constexpr uint32_t kProgramStart = 0x9D000000;
constexpr uint32_t kProgramBytes = 512;
constexpr uint16_t kProgramCrc = 0x0FA4;
constexpr uint32_t kFirstProgramWord = 0x6228B838;
constexpr uint32_t kLastProgramWord = 0x26D60E66;
constexpr uint32_t kErased = 0xFFFFFFFF;

// Lines with a record: each is one WriteHexRecord. Counted here on their own, so a fault in the
// program's reader cannot move the point where the cable is pulled.
size_t recordLines(const std::string& path) {
    std::ifstream in(path);
    size_t count = 0;
    std::string line;
    while (std::getline(in, line)) count += !line.empty() && line[0] == ':';
    return count;
}

// What an update sends for an image of `records` records, in order.
Words updateRequests(size_t records) {
    Words out = {"GetMode", "EnterBootloader", "GetMode", "EraseFlash"};
    out.insert(out.end(), records, "WriteHexRecord");
    out.insert(out.end(), {"FlashCrc", "WriteResetAddress", "Reset"});
    return out;
}

enum class Record { First, Middle, Last };

// What the flash holds in its reset-address word when the cable goes, which decides what the
// device starts when it is plugged in again.
enum class ResetWord {
    Old,     // not erased yet: the old application starts
    Erased,  // no application: the device stays in its bootloader
    New,     // verified and written: the new application starts
};

// The device as it comes back after the power cycle.
struct CameBack {
    uint8_t mode;
    // GetInfo's version: the application's, or in the bootloader the bootloader's own.
    const char* version;
    // What the interrupted update left of the new program bytes.
    uint32_t firstProgramWord;
    uint32_t lastProgramWord;
};

const CameBack kOldApplication{DeviceMode::Application, "v1.1.5-20180702", kErased, kErased};

struct UnplugCase {
    const char* name;
    // The request that meets the pulled cable; for WriteHexRecord, which record.
    uint32_t type;
    Record record;
    // The step the window showed last.
    const char* step;
    ResetWord resetWord;
    CameBack cameBack;

    friend void PrintTo(const UnplugCase& c, std::ostream* os) { *os << c.name; }
};

const UnplugCase kCases[] = {
    {"AtEnterBootloader", MsgType::EnterBootloader, Record::First, "Entering bootloader mode",
     ResetWord::Old, kOldApplication},
    // The first question of the mode, before the enter request.
    {"AtGetMode", MsgType::GetMode, Record::First, "Entering bootloader mode", ResetWord::Old,
     kOldApplication},
    {"AtEraseFlash", MsgType::EraseFlash, Record::First, "Erasing (may take a few seconds)",
     ResetWord::Old, kOldApplication},
    {"AtFirstRecord",
     MsgType::WriteHexRecord,
     Record::First,
     "Programming",
     ResetWord::Erased,
     {DeviceMode::BootloaderNoFirmware, "v1.0.3-20170410", kErased, kErased}},
    {"AtMiddleRecord",
     MsgType::WriteHexRecord,
     Record::Middle,
     "Programming",
     ResetWord::Erased,
     {DeviceMode::BootloaderNoFirmware, "v1.0.3-20170410", kFirstProgramWord, kErased}},
    {"AtLastRecord",
     MsgType::WriteHexRecord,
     Record::Last,
     "Programming",
     ResetWord::Erased,
     {DeviceMode::BootloaderNoFirmware, "v1.0.3-20170410", kFirstProgramWord, kLastProgramWord}},
    {"AtFlashCrc",
     MsgType::FlashCrc,
     Record::First,
     "Verifying",
     ResetWord::Erased,
     {DeviceMode::BootloaderNoFirmware, "v1.0.3-20170410", kFirstProgramWord, kLastProgramWord}},
    {"AtWriteResetAddress",
     MsgType::WriteResetAddress,
     Record::First,
     "Writing reset address",
     ResetWord::Erased,
     {DeviceMode::BootloaderNoFirmware, "v1.0.3-20170410", kFirstProgramWord, kLastProgramWord}},
    {"AtReset",
     MsgType::Reset,
     Record::First,
     "Resetting",
     ResetWord::New,
     {DeviceMode::Application, "v1.2.0-20190315", kFirstProgramWord, kLastProgramWord}},
};

// Requests the device answers before the cable goes.
size_t answeredBefore(const UnplugCase& c, size_t records) {
    const Words all = updateRequests(records);
    if (c.type != MsgType::WriteHexRecord) {
        return static_cast<size_t>(std::find(all.begin(), all.end(), describe(c.type)) -
                                   all.begin());
    }
    const size_t firstRecord = 4;
    switch (c.record) {
        case Record::First:
            return firstRecord;
        case Record::Middle:
            return firstRecord + records / 2;
        case Record::Last:
            break;
    }
    return firstRecord + records - 1;
}

struct JobEnd {
    std::string error;  // empty on success
    std::vector<std::string> steps;
    double seconds = 0;
};

// How a job on the model's runner ended, or nothing when it did not end in time.
std::optional<JobEnd> runOnRunner(DeviceModel& model, std::shared_ptr<AsyncTask> job) {
    // Shared with the handlers, which outlive a test that gave up waiting.
    auto ended = std::make_shared<std::promise<std::string>>();
    auto steps = std::make_shared<std::vector<std::string>>();
    job->successHandlers.push_back([ended] { ended->set_value(""); });
    job->errorHandlers.push_back(
        [ended](std::string error) { ended->set_value(std::move(error)); });
    job->progressHandlers.push_back([steps](float, std::string text) {
        if (steps->empty() || steps->back() != text) steps->push_back(std::move(text));
    });
    auto result = ended->get_future();
    const auto start = std::chrono::steady_clock::now();
    model.runner.addTask(std::move(job));
    if (result.wait_for(kHangBound) != std::future_status::ready) return std::nullopt;
    JobEnd end;
    end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    end.error = result.get();
    end.steps = *steps;
    return end;
}

// A device running its old application, a model connected to it, and the new image in a
// folder of the test's own.
class UpdateUnplugTest : public testing::TestWithParam<UnplugCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/update_unplug_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        imagePath_ = dir_ + "/image.hex";
        vsim::HexImageOptions image;
        image.version = kNewFirmware;
        image.resetAddress = kNewResetAddress;
        image.programStart = kProgramStart;
        image.programBytes = kProgramBytes;  // a few dozen records
        vsim::writeHexImageFile(image, imagePath_);

        vsim::SimConfig config;
        config.firmware = kOldFirmware;
        config.bootloader = kBootloader;
        config.eraseMs = kEraseMs;
        device_ = std::make_unique<SimulatedDevice>(config);
        model_ = std::make_shared<DeviceModel>();
        model_->setConnection(device_->connect());
        // No device reports this: only a connect job that read the device changes it.
        model_->setMode(9);
    }

    void TearDown() override {
        // A job still waiting on the device ends once the port is closed, so the runner can stop.
        if (model_ && model_->connection()) model_->connection()->closePort();
        model_.reset();
        device_.reset();
        if (!imagePath_.empty()) std::remove(imagePath_.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }

    // The same device plugged in again, with what the interrupted update left in its flash; and
    // what the main window does then: close the old port, open the chosen one, keep the model.
    void replugDevice() {
        model_->connection()->closePort();
        device_->replug();
        model_->setConnection(device_->connect());
    }

    std::unique_ptr<SimulatedDevice> device_;
    std::shared_ptr<DeviceModel> model_;
    std::string dir_;
    std::string imagePath_;
};

}  // namespace

TEST_P(UpdateUnplugTest, JobFailsPromptlyNeverWritesAnUnverifiedResetAddressAndTheDeviceComesBack) {
    const UnplugCase& c = GetParam();
    const size_t records = recordLines(imagePath_);
    ASSERT_GT(records, 20u);
    const size_t answered = answeredBefore(c, records);
    const uint32_t oldResetWord = device_->sim().flashWord(RESET_ADDRESS_WORD);
    ASSERT_NE(oldResetWord, 0xFFFFFFFFu);

    vsim::Faults unplug;
    unplug.vanishAfter = static_cast<uint32_t>(answered + 1);
    device_->sim().setFaults(unplug);
    // The link works before the cable is pulled, and the device's count starts one early, which
    // lets a case pull it at the job's very first request.
    ASSERT_TRUE(model_->connection()->sendMsg(makeRequest(MsgType::GetMode)).received);

    HexFile image;
    image.load(imagePath_);
    auto job = std::make_shared<Task_FirmwareUpdate>(model_, image);
    const std::optional<JobEnd> end = runOnRunner(*model_, job);

    ASSERT_TRUE(end.has_value()) << "the update did not end within " << kHangBound.count() << " s";
    RecordProperty("seconds_to_error", std::to_string(end->seconds));
    EXPECT_EQ(end->error, kNoResponse);
    ASSERT_FALSE(end->steps.empty());
    EXPECT_EQ(end->steps.back(), c.step);

    // Everything up to the chosen request reached the device, and that one did not.
    EXPECT_TRUE(device_->sim().vanished());
    const Words all = updateRequests(records);
    ASSERT_EQ(all[answered], describe(c.type));
    Words expected = {"GetMode"};
    expected.insert(expected.end(), all.begin(), all.begin() + static_cast<long>(answered));
    const Words log = describe(device_->sim().requests());
    EXPECT_EQ(log, expected) << "unplugged at the wrong request";
    const bool resetAddressSent =
        std::find(log.begin(), log.end(), "WriteResetAddress") != log.end();
    EXPECT_EQ(resetAddressSent, c.type == MsgType::Reset);
    switch (c.resetWord) {
        case ResetWord::Old:
            EXPECT_EQ(device_->sim().flashWord(RESET_ADDRESS_WORD), oldResetWord);
            break;
        case ResetWord::Erased:
            EXPECT_EQ(device_->sim().flashWord(RESET_ADDRESS_WORD), 0xFFFFFFFFu);
            break;
        case ResetWord::New:
            EXPECT_EQ(device_->sim().flashWord(RESET_ADDRESS_WORD), kNewResetAddress);
            break;
    }

    const std::string portName = device_->portName();
    replugDevice();
    ASSERT_EQ(device_->portName(), portName);
    // The device that comes back is the one the update left.
    EXPECT_EQ(device_->sim().flashWord(kProgramStart), c.cameBack.firstProgramWord);
    EXPECT_EQ(device_->sim().flashWord(kProgramStart + kProgramBytes - 4),
              c.cameBack.lastProgramWord);
    const std::optional<JobEnd> connected =
        runOnRunner(*model_, std::make_shared<Task_Connect>(model_));
    ASSERT_TRUE(connected.has_value()) << "the connect job did not end";
    ASSERT_EQ(connected->error, "");
    EXPECT_EQ(int{model_->mode()}, int{c.cameBack.mode});
    EXPECT_EQ(model_->info().firmwareVersion.toString(), c.cameBack.version);

    // A new update brings it back, whatever it was left with.
    auto again = std::make_shared<Task_FirmwareUpdate>(model_, image);
    const std::optional<JobEnd> recovered = runOnRunner(*model_, again);
    ASSERT_TRUE(recovered.has_value()) << "the second update did not end";
    EXPECT_EQ(recovered->error, "");
    EXPECT_EQ(int{device_->sim().mode()}, int{DeviceMode::Application});
    EXPECT_EQ(device_->sim().runningVersion().text(), "v1.2.0-20190315");
    EXPECT_EQ(device_->sim().flashWord(RESET_ADDRESS_WORD), kNewResetAddress);
    EXPECT_EQ(device_->sim().flashCrc(kProgramStart, kProgramBytes), kProgramCrc);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, UpdateUnplugTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<UnplugCase>& info) {
                             return std::string(info.param.name);
                         });
