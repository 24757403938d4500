// The cable pulled in the middle of a settings load or save, at the first, a middle and the last
// request of the job: the job must end with the no-response error instead of hanging, the model
// must keep what it held before the job, and the program must be able to connect to and load a
// device plugged in again under the same port name.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "device_fixture.h"
#include "device_values.h"
#include "devicelink/messages.h"
#include "jobs/connect_jobs.h"
#include "jobs/device_model.h"
#include "sample_settings.h"
#include "settings/settings_jobs.h"

namespace {

// Only a guard against a hang, however loaded the machine; an unplugged link gives up in a
// fraction of this.
constexpr auto kHangBound = std::chrono::seconds(30);

enum class Job { Load, Save };

struct UnplugCase {
    const char* name;
    Job job;
    // Requests of the job the device answers; it vanishes when the next one arrives.
    uint32_t answered;

    friend void PrintTo(const UnplugCase& c, std::ostream* os) { *os << c.name; }
};

// Firmware 1.1.5 built 20180702, on the device and in the model: a save writes 13 variables, a
// load sends GetInfo and reads 16.
const UnplugCase kCases[] = {
    {"SaveAtFirstWrite", Job::Save, 0}, {"SaveAtMiddleWrite", Job::Save, 6},
    {"SaveAtLastWrite", Job::Save, 12}, {"LoadAtInfo", Job::Load, 0},
    {"LoadAtMiddleRead", Job::Load, 8}, {"LoadAtLastRead", Job::Load, 16},
};

DeviceInfo modelInfo() {
    DeviceInfo info;
    info.deviceId = 77;
    info.deviceKey = {1, 2, 3};
    info.firmwareVersion = FirmwareVersion::V115;
    info.hardware = {9, 8, 7};
    return info;
}

// The device plugged in afterwards, told apart from the first by its identity and callsign.
vsim::SimConfig replacementDevice() {
    vsim::SimConfig config;
    config.deviceId = 0x0000A1B2C3D4E5F6ull;
    config.variables[VarId::Callsign] = text("Q2NEW");
    config.variables[VarId::Locator] = text("IO91wm");
    return config;
}

// What a job left: its error text (empty on success), or nothing when it did not end in time.
std::optional<std::string> runOnRunner(DeviceModel& model, std::shared_ptr<AsyncTask> job) {
    // Shared with the handlers, which outlive a test that gave up waiting.
    auto ended = std::make_shared<std::promise<std::string>>();
    job->successHandlers.push_back([ended] { ended->set_value(""); });
    job->errorHandlers.push_back(
        [ended](std::string error) { ended->set_value(std::move(error)); });
    auto result = ended->get_future();
    model.runner.addTask(std::move(job));
    if (result.wait_for(kHangBound) != std::future_status::ready) return std::nullopt;
    return result.get();
}

class UnplugTest : public testing::TestWithParam<UnplugCase> {
protected:
    void SetUp() override {
        device_ = std::make_unique<SimulatedDevice>();
        model_ = std::make_shared<DeviceModel>();
        model_->setConnection(device_->connect());
        model_->setSettings(sampleSettingsBefore());
        model_->setInfo(modelInfo());
    }

    void TearDown() override {
        // A job still waiting on the device ends once the port is closed, so the runner can stop.
        if (model_ && model_->connection()) model_->connection()->closePort();
        model_.reset();
        device_.reset();
    }

    std::shared_ptr<AsyncTask> makeJob(Job job) {
        if (job == Job::Load) return std::make_shared<Task_WSPRLoad>(model_);
        return std::make_shared<Task_WSPRSave>(model_, sampleSettingsToSave());
    }

    // What the main window does for a device plugged in again: close the old port, open the
    // chosen one and keep the model.
    void replaceDevice(vsim::SimConfig config) {
        model_->connection()->closePort();
        device_.reset();  // frees the port name
        device_ = std::make_unique<SimulatedDevice>(std::move(config));
        model_->setConnection(device_->connect());
    }

    std::unique_ptr<SimulatedDevice> device_;
    std::shared_ptr<DeviceModel> model_;
};

}  // namespace

TEST_P(UnplugTest, JobFailsPromptlyModelKeepsItsValuesAndTheDeviceCanComeBack) {
    const UnplugCase& c = GetParam();
    vsim::Faults unplug;
    unplug.vanishAfter = c.answered + 1;
    device_->sim().setFaults(unplug);
    // The link works before the cable is pulled, and the device's count starts one early, which
    // lets a case pull it at the job's very first request.
    ASSERT_TRUE(model_->connection()->sendMsg(makeRequest(MsgType::GetMode)).received);

    const std::optional<std::string> error = runOnRunner(*model_, makeJob(c.job));

    ASSERT_TRUE(error.has_value()) << "the job did not end within " << kHangBound.count() << " s";
    // A save cut short after writes that reached the device says so around the reason.
    if (c.job == Job::Save && c.answered > 0) {
        const std::string head = "The settings were only partly saved.\n" + kNoResponse + "\n";
        const std::string tail = "\nPlease save again.";
        EXPECT_EQ(error->rfind(head, 0), 0u) << *error;
        EXPECT_EQ(error->find(tail), error->size() - tail.size()) << *error;
    } else {
        EXPECT_EQ(*error, kNoResponse);
    }
    EXPECT_TRUE(device_->sim().vanished());
    EXPECT_EQ(device_->sim().requestCount(), c.answered + 1u) << "unplugged at the wrong request";
    EXPECT_EQ(model_->settings(), sampleSettingsBefore());
    const DeviceInfo info = model_->info();
    EXPECT_EQ(info.deviceId, modelInfo().deviceId);
    EXPECT_EQ(info.deviceKey, modelInfo().deviceKey);
    EXPECT_EQ(info.firmwareVersion.toString(), modelInfo().firmwareVersion.toString());
    EXPECT_EQ(info.hardware.hardwareVariant, modelInfo().hardware.hardwareVariant);

    const std::string portName = device_->portName();
    replaceDevice(replacementDevice());
    ASSERT_EQ(device_->portName(), portName);
    ASSERT_EQ(runOnRunner(*model_, std::make_shared<Task_Connect>(model_)), std::string());
    ASSERT_EQ(runOnRunner(*model_, std::make_shared<Task_WSPRLoad>(model_)), std::string());
    EXPECT_EQ(model_->settings().callsign, "Q2NEW");
    EXPECT_EQ(model_->settings().locator, "IO91wm");
    EXPECT_EQ(model_->info().deviceId, 0x0000A1B2C3D4E5F6ull);
    EXPECT_EQ(model_->info().firmwareVersion.toString(), "v1.1.5-20180702");
}

INSTANTIATE_TEST_SUITE_P(SettingsJobs, UnplugTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<UnplugCase>& info) {
                             return std::string(info.param.name);
                         });
