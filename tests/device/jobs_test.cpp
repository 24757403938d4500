// The device jobs against the simulated device: what each job asks the device and in what order
// (from the device's request log), what it leaves in the model and in the device, and how it ends
// when the device refuses, stays silent or goes away.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "device_fixture.h"
#include "device_values.h"
#include "devicelink/messages.h"
#include "jobs/connect_jobs.h"
#include "jobs/device_model.h"
#include "request_words.h"
#include "response_timeout.h"
#include "sample_settings.h"
#include "settings/settings_jobs.h"

using DeviceComm::Bytes;

// Readable failure output for the records compared whole. Static: other test files of this
// executable may print the same types their own way.
static void PrintTo(const WsprSettings& s, std::ostream* os) {
    *os << "{callsign '" << s.callsign << "', locator '" << s.locator << "', frequency "
        << s.frequency << ", outputPower " << int{s.outputPower} << ", paBias " << s.paBias
        << ", reportedPower " << int{s.reportedPower} << ", repeatRate " << int{s.repeatRate}
        << ", maxRunTime " << s.maxRunTime << ", value1 " << s.value1 << ", filterType "
        << s.filterType << ", options " << int{s.options} << ", changeCounter " << s.changeCounter
        << ", cwIdentFrequency " << s.cwIdentFrequency << ", cwCallsign '" << s.cwCallsign << "'}";
}

namespace {

const std::string kFirmwareUpdateMode =
    "Device is in firmware update mode, settings cannot currently be changed. Please disconnect "
    "and reconnect the USB cable then try again.";

constexpr FirmwareVersion kV103{1, 0, 3, 20161201};
constexpr FirmwareVersion kV105{1, 0, 5, 20170120};
constexpr FirmwareVersion kV106DayBefore{1, 0, 6, 20170129};
constexpr FirmwareVersion kV115DayBefore{1, 1, 5, 20180701};

// Only a guard against a hang turning into a stuck test run; nothing here measures time.
constexpr auto kDeadline = std::chrono::seconds(20);

Words vars(const char* verb, const std::vector<uint16_t>& ids) {
    Words out;
    for (uint16_t id : ids) out.push_back(std::string(verb) + " " + std::to_string(id));
    return out;
}

// The requests with a request sent again straight after itself (an attempt that timed out)
// counted once. On a loaded machine any attempt may time out; what must hold is the order.
Words onceEach(const Words& log) {
    Words once;
    for (const auto& request : log) {
        if (once.empty() || once.back() != request) once.push_back(request);
    }
    return once;
}

const std::vector<uint16_t> kLoadOrder = {1, 4, 5, 3, 8, 7, 11, 10, 9, 13, 12, 6};
const std::vector<uint16_t> kSaveOrder = {8, 7, 10, 9, 11, 13, 12, 6, 3};

// How a job ended, as the job and its handlers saw it.
struct Outcome {
    bool succeeded = false;
    bool finished = false;
    std::string errorMessage;
    int successCalls = 0;
    Words errorCalls;
};

Outcome runJob(AsyncTask& job) {
    auto seen = std::make_shared<Outcome>();
    job.successHandlers.push_back([seen] { ++seen->successCalls; });
    job.errorHandlers.push_back(
        [seen](std::string t) { seen->errorCalls.push_back(std::move(t)); });
    job.execute();
    seen->succeeded = job.succeeded;
    seen->finished = job.finished;
    seen->errorMessage = job.errorMessage;
    return *seen;
}

testing::AssertionResult succeeded(const Outcome& o) {
    if (o.finished && o.succeeded && o.successCalls == 1 && o.errorCalls.empty()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "failed with '" << o.errorMessage << "' (" << o.successCalls << " success and "
           << o.errorCalls.size() << " error handler calls)";
}

testing::AssertionResult failedWith(const Outcome& o, const std::string& error) {
    if (o.finished && !o.succeeded && o.errorMessage == error && o.successCalls == 0 &&
        o.errorCalls == Words{error}) {
        return testing::AssertionSuccess();
    }
    auto failure = testing::AssertionFailure();
    if (o.succeeded) return failure << "succeeded";
    failure << "failed with '" << o.errorMessage << "', " << o.successCalls
            << " success handler calls, error handlers called with:";
    for (const auto& t : o.errorCalls) failure << " '" << t << "'";
    return failure;
}

// How sampleSettingsToSave() must look in the device.
const std::vector<std::pair<uint16_t, Bytes>> kNewSettingsOnWire = {
    {VarId::Callsign, text("Q1ABC")},
    {VarId::Locator, text("JO01")},
    {VarId::OutputPower, {0xF6}},
    {VarId::PaBias, {0x9B, 0x01}},
    {VarId::ReportedPower, {0x17}},
    {VarId::MaxRunTime, Bytes(8, 0xFF)},
    {VarId::RepeatRate, {0x19}},
    {VarId::Frequency, {0xCC, 0x1A, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {VarId::ChangeCounter, le(4, 8)},
    {VarId::CwIdentFrequency, {0x64, 0x6C, 0x6B, 0x00}},
    {VarId::CwCallsign, text("Q1ABC/P")},
    {VarId::FilterType, {0x02}},
    {VarId::Options, {0x01}},
};

DeviceInfo oldInfo(const FirmwareVersion& firmware) {
    DeviceInfo info;
    info.deviceId = 77;
    info.deviceKey = {1, 2, 3};
    info.firmwareVersion = firmware;
    info.hardware = {9, 8, 7};
    return info;
}

// The model's fields a job may write, for before-and-after comparisons.
struct ModelState {
    uint8_t mode = 0;
    uint32_t status = 0;
    uint32_t statusDetail = 0;
    WsprSettings settings;
    DeviceInfo info;

    static ModelState of(const DeviceModel& m) {
        return {m.mode(), m.status(), m.statusDetail(), m.settings(), m.info()};
    }
};

void expectSameInfo(const DeviceInfo& actual, const DeviceInfo& expected) {
    EXPECT_EQ(actual.deviceId, expected.deviceId);
    EXPECT_EQ(actual.deviceKey, expected.deviceKey);
    EXPECT_EQ(actual.firmwareVersion.toString(), expected.firmwareVersion.toString());
    EXPECT_EQ(actual.hardware.hardwareVariant, expected.hardware.hardwareVariant);
    EXPECT_EQ(actual.hardware.hardwareRevision, expected.hardware.hardwareRevision);
    EXPECT_EQ(actual.hardware.hardwareWord3, expected.hardware.hardwareWord3);
}

void expectSameState(const DeviceModel& model, const ModelState& expected) {
    const ModelState now = ModelState::of(model);
    EXPECT_EQ(int{now.mode}, int{expected.mode});
    EXPECT_EQ(now.status, expected.status);
    EXPECT_EQ(now.statusDetail, expected.statusDetail);
    EXPECT_EQ(now.settings, expected.settings);
    expectSameInfo(now.info, expected.info);
}

// A model whose every field differs from what the devices here report.
void fillModel(DeviceModel& model, const FirmwareVersion& firmware) {
    model.setMode(9);
    model.setStatus(5);
    model.setStatusDetail(9);
    model.setSettings(sampleSettingsBefore());
    model.setInfo(oldInfo(firmware));
}

enum class JobKind { Connect, Status, Load, Save };

const char* nameOf(JobKind kind) {
    switch (kind) {
        case JobKind::Connect:
            return "Connect";
        case JobKind::Status:
            return "Status";
        case JobKind::Load:
            return "Load";
        case JobKind::Save:
            return "Save";
    }
    return "?";
}

std::shared_ptr<DeviceCommTask> makeJob(JobKind kind, std::shared_ptr<DeviceModel> model) {
    switch (kind) {
        case JobKind::Connect:
            return std::make_shared<Task_Connect>(std::move(model));
        case JobKind::Status:
            return std::make_shared<Task_StatusCheck>(std::move(model));
        case JobKind::Load:
            return std::make_shared<Task_WSPRLoad>(std::move(model));
        case JobKind::Save:
            return std::make_shared<Task_WSPRSave>(std::move(model), sampleSettingsToSave());
    }
    return nullptr;
}

vsim::SimConfig withFirmware(const FirmwareVersion& firmware) {
    vsim::SimConfig config;
    config.firmware = simVersion(firmware);
    return config;
}

struct FailureCase {
    const char* name;
    vsim::Faults faults;
    std::string error;
    size_t requests;  // logged by the device

    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

vsim::Faults refuse(uint32_t type, int varId = -1, uint32_t occurrence = 0,
                    std::string why = "Variable locked") {
    vsim::Faults faults;
    faults.errors.push_back({type, varId, occurrence, std::move(why)});
    return faults;
}

vsim::Faults unplugAfter(uint32_t answered) {
    vsim::Faults faults;
    faults.vanishAfter = answered;
    return faults;
}

const std::string kLocked = "Error reading from device: Variable locked";

// A simulated device and a model connected to it, as the main window leaves them after opening
// the port.
class JobTest : public testing::Test {
protected:
    void start(vsim::SimConfig config = vsim::SimConfig()) {
        model_.reset();  // its connection is on the old port
        device_.reset();
        device_ = std::make_unique<SimulatedDevice>(std::move(config));
        model_ = std::make_shared<DeviceModel>();
        model_->setConnection(device_->connect());
    }

    vsim::SimDevice& sim() { return device_->sim(); }
    Words requests() { return describe(sim().requests()); }

    Outcome run(JobKind kind) { return runJob(*makeJob(kind, model_)); }
    Outcome save(const WsprSettings& settings) {
        return runJob(*std::make_shared<Task_WSPRSave>(model_, settings));
    }

    std::unique_ptr<SimulatedDevice> device_;
    std::shared_ptr<DeviceModel> model_;  // goes first: it holds a connection to the device
};

template <typename Case>
class JobTableTest : public JobTest, public testing::WithParamInterface<Case> {};

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

}  // namespace

// ---- Connect

namespace {

using Staying = Task_Connect::StaysInBootloader;

struct ConnectCase {
    const char* name;
    Staying staying;  // what a device that stays in its bootloader means to this connect
    uint8_t startMode;
    bool leaveBootloaderOnReset;
    bool stayInBootloaderFault;
    Words requests;
    std::string error;  // empty: success
    uint8_t mode;
    bool applicationVersion;  // else the bootloader's

    friend void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }
};

const Words kIdentify = {"GetMode", "GetInfo"};
const Words kRestart = {"Reset", "GetMode"};

constexpr Staying kFails = Staying::Fails;
constexpr Staying kConnects = Staying::Connects;

const ConnectCase kConnectCases[] = {
    {"Application", kFails, 0, true, false, kIdentify, "", 0, true},
    {"BootloaderThatRestarts", kFails, 1, true, false, kIdentify + kRestart + Words{"GetInfo"}, "",
     0, true},
    {"BootloaderThatIgnoresReset", kFails, 1, false, false, kIdentify + kRestart,
     kFirmwareUpdateMode, 1, false},
    {"BootloaderHeldThereByAFault", kFails, 1, true, true, kIdentify + kRestart,
     kFirmwareUpdateMode, 1, false},
    {"BootloaderWithoutApplication", kFails, 2, true, false, kIdentify, "", 2, false},
    // The connect before a firmware update: the bootloader is where the update works.
    {"ForAnUpdateBootloaderThatRestarts", kConnects, 1, true, false,
     kIdentify + kRestart + Words{"GetInfo"}, "", 0, true},
    {"ForAnUpdateBootloaderThatIgnoresReset", kConnects, 1, false, false, kIdentify + kRestart, "",
     1, false},
    {"ForAnUpdateBootloaderWithoutApplication", kConnects, 2, true, false, kIdentify, "", 2, false},
};

using ConnectTest = JobTableTest<ConnectCase>;

}  // namespace

TEST_P(ConnectTest, IdentifiesTheDeviceAndLeavesTheBootloaderIfItCan) {
    const ConnectCase& c = GetParam();
    vsim::SimConfig config;
    config.firmware = {1, 1, 3, 20171012};
    config.bootloader = {1, 0, 0, 20160901};
    config.hardwareVariant = 2;
    config.hardwareRevision = 3;
    config.hardwareWord3 = 0x55AA;
    config.startMode = c.startMode;
    config.leaveBootloaderOnReset = c.leaveBootloaderOnReset;
    start(config);
    if (c.stayInBootloaderFault) {
        vsim::Faults faults;
        faults.stayInBootloader = true;
        sim().setFaults(faults);
    }
    fillModel(*model_, FirmwareVersion{});

    const Outcome outcome = runJob(*std::make_shared<Task_Connect>(model_, c.staying));

    if (c.error.empty()) {
        EXPECT_TRUE(succeeded(outcome));
    } else {
        EXPECT_TRUE(failedWith(outcome, c.error));
    }
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(int{model_->mode()}, int{c.mode});
    const DeviceInfo info = model_->info();
    EXPECT_EQ(info.firmwareVersion.toString(),
              c.applicationVersion ? "v1.1.3-20171012" : "v1.0.0-20160901");
    EXPECT_EQ(info.hardware.hardwareVariant, 2u);
    EXPECT_EQ(info.hardware.hardwareRevision, 3u);
    EXPECT_EQ(info.hardware.hardwareWord3, 0x55AAu);
    // Only the settings load reads the identity.
    EXPECT_EQ(info.deviceId, 77u);
    EXPECT_EQ(info.deviceKey, (Bytes{1, 2, 3}));
    // Nothing else of the model is the connect's business.
    EXPECT_EQ(model_->status(), 5u);
    EXPECT_EQ(model_->settings(), sampleSettingsBefore());
}

INSTANTIATE_TEST_SUITE_P(Modes, ConnectTest, testing::ValuesIn(kConnectCases),
                         caseName<ConnectCase>);

// ---- Status

namespace {

struct StatusCase {
    const char* name;
    FirmwareVersion firmware;
    uint8_t startMode;
    std::string callsign;  // empty: the device reports "not configured"
    uint8_t repeatRate;    // 100: every timeslot; the device's clock stands at a slot's start
    Words requests;
    uint32_t status;
    uint32_t statusDetail;

    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

// The model starts with status 5 and detail 9, which no device here reports.
const StatusCase kStatusCases[] = {
    {"FirmwareWithoutStatus", kV103, 0, "Q1ABC", 100, {"GetMode"}, 5, 9},
    {"FirstFirmwareWithStatus", FirmwareVersion::V104, 0, "", 0, {"GetMode", "GetStatus"}, 3, 9},
    {"Transmitting", FirmwareVersion::V115, 0, "Q1ABC", 100, {"GetMode", "GetStatus"}, 2, 1},
    {"WaitingForTimeslot", FirmwareVersion::V115, 0, "Q1ABC", 0, {"GetMode", "GetStatus"}, 2, 0},
    {"Bootloader", FirmwareVersion::V115, 1, "Q1ABC", 100, {"GetMode"}, 5, 9},
    {"BootloaderWithoutApplication", FirmwareVersion::V115, 2, "Q1ABC", 100, {"GetMode"}, 5, 9},
};

using StatusTest = JobTableTest<StatusCase>;

}  // namespace

TEST_P(StatusTest, ReadsTheStatusOnlyFromAnApplicationThatKnowsIt) {
    const StatusCase& c = GetParam();
    vsim::SimConfig config = withFirmware(c.firmware);
    config.startMode = c.startMode;
    config.variables[VarId::Callsign] = text(c.callsign);
    config.variables[VarId::RepeatRate] = {c.repeatRate};
    config.clock = [] { return std::chrono::system_clock::time_point(); };
    start(config);
    fillModel(*model_, c.firmware);

    EXPECT_TRUE(succeeded(run(JobKind::Status)));
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(int{model_->mode()}, int{c.startMode});
    EXPECT_EQ(model_->status(), c.status);
    EXPECT_EQ(model_->statusDetail(), c.statusDetail);
}

INSTANTIATE_TEST_SUITE_P(Devices, StatusTest, testing::ValuesIn(kStatusCases),
                         caseName<StatusCase>);

// The simulated device never reports status 1 and gives every other payload only through a
// reply rule, so the reply handling is checked on its own.
TEST(StatusReply, DetailOnlyForStatusTwoAndShortRepliesRefused) {
    struct Case {
        const char* name;
        Bytes payload;
        bool tooShort;
        uint32_t status;
        uint32_t statusDetail;
    } cases[] = {
        {"status 1 in two bytes", {0x01, 0x00}, false, 1, 9},
        {"status 2, waiting", {0x02, 0x00, 0x00}, false, 2, 0},
        {"status 2, transmitting", {0x02, 0x00, 0x01}, false, 2, 1},
        {"longer reply", {0x02, 0x00, 0x01, 0xFF}, false, 2, 1},
        {"detail ignored for status 8", {0x08, 0x00, 0x01}, false, 8, 9},
        {"high byte of the status", {0x02, 0x01, 0x01}, false, 0x0102, 9},
        {"status 2 without detail", {0x02, 0x00}, true, 2, 9},
        {"one byte", {0x01}, true, 5, 9},
        {"empty", {}, true, 5, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        model.setStatus(5);
        model.setStatusDetail(9);
        if (c.tooShort) {
            try {
                applyStatusReply(model, c.payload);
                ADD_FAILURE() << "accepted";
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "Message too short");
            }
        } else {
            applyStatusReply(model, c.payload);
        }
        EXPECT_EQ(model.status(), c.status);
        EXPECT_EQ(model.statusDetail(), c.statusDetail);
    }
}

// ---- Load and save: which variables, by firmware version

namespace {

struct VersionCase {
    const char* name;
    FirmwareVersion firmware;
    std::vector<uint16_t> optional;  // the variables beyond those every firmware has, in order

    friend void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }
};

const VersionCase kVersionCases[] = {
    {"v1_0_5", kV105, {}},
    {"v1_0_6_built_a_day_early", kV106DayBefore, {}},
    {"v1_0_6", FirmwareVersion::V106, {14, 15}},
    {"v1_1_3", FirmwareVersion::V113, {14, 15, 16}},
    {"v1_1_5_built_a_day_early", kV115DayBefore, {14, 15, 16}},
    {"v1_1_5", FirmwareVersion::V115, {14, 15, 16, 18}},
};

bool has(const std::vector<uint16_t>& ids, uint16_t id) {
    for (uint16_t i : ids) {
        if (i == id) return true;
    }
    return false;
}

using LoadVersionTest = JobTableTest<VersionCase>;
using SaveVersionTest = JobTableTest<VersionCase>;

}  // namespace

TEST_P(LoadVersionTest, ReadsWhatTheFirmwareJustReadHolds) {
    const VersionCase& c = GetParam();
    vsim::SimConfig config = withFirmware(c.firmware);
    config.variables[VarId::CwIdentFrequency] = le(7040100, 4);
    config.variables[VarId::CwCallsign] = text("Q1ABC/P");
    config.variables[VarId::FilterType] = {2};
    config.variables[VarId::Options] = {1};
    start(config);
    // The model's version says the opposite of the device's about the optional variables: the
    // version read in the job must decide.
    const bool newest = c.firmware >= FirmwareVersion::V115;
    fillModel(*model_, newest ? FirmwareVersion{1, 0, 0, 20160101} : FirmwareVersion::V115);

    ASSERT_TRUE(succeeded(run(JobKind::Load)));

    EXPECT_EQ(requests(),
              Words{"GetInfo"} + vars("ReadVar", kLoadOrder) + vars("ReadVar", c.optional));
    const WsprSettings s = model_->settings();
    const bool cw = has(c.optional, VarId::CwIdentFrequency);
    EXPECT_EQ(s.cwIdentFrequency, cw ? 7040100u : 0u);
    EXPECT_EQ(s.cwCallsign, cw ? "Q1ABC/P" : "");
    EXPECT_EQ(s.filterType, has(c.optional, VarId::FilterType) ? 2 : 0);
    EXPECT_EQ(s.options, has(c.optional, VarId::Options) ? 1 : 0);
    EXPECT_EQ(model_->info().firmwareVersion.toString(), c.firmware.toString());
}

TEST_P(SaveVersionTest, WritesWhatTheModelsFirmwareHolds) {
    const VersionCase& c = GetParam();
    start(withFirmware(c.firmware));
    fillModel(*model_, c.firmware);
    std::vector<std::pair<uint16_t, std::optional<Bytes>>> before;
    for (const auto& [id, bytes] : kNewSettingsOnWire) before.emplace_back(id, sim().variable(id));

    ASSERT_TRUE(succeeded(save(sampleSettingsToSave())));

    EXPECT_EQ(requests(), vars("WriteVar", kSaveOrder) + vars("WriteVar", c.optional));
    for (size_t i = 0; i < kNewSettingsOnWire.size(); ++i) {
        const auto& [id, written] = kNewSettingsOnWire[i];
        SCOPED_TRACE("variable " + std::to_string(id));
        const bool skipped = id >= VarId::CwIdentFrequency && !has(c.optional, id);
        EXPECT_EQ(sim().variable(id), skipped ? before[i].second : written);
    }
    // Skipped or not, the model takes the whole record.
    EXPECT_EQ(model_->settings(), sampleSettingsToSave());
}

INSTANTIATE_TEST_SUITE_P(Firmware, LoadVersionTest, testing::ValuesIn(kVersionCases),
                         caseName<VersionCase>);
INSTANTIATE_TEST_SUITE_P(Firmware, SaveVersionTest, testing::ValuesIn(kVersionCases),
                         caseName<VersionCase>);

// ---- Load

namespace {

// A Birch board with firmware 1.1.5 whose every variable holds a value no other variable holds, in
// every wire width, so that a value read from the wrong reply shows.
vsim::SimConfig everyValueConfig() {
    vsim::SimConfig config = withFirmware(FirmwareVersion::V115);
    config.hardwareVariant = 2;
    config.hardwareRevision = 4;
    config.hardwareWord3 = 6;
    config.deviceId = 0x0102030405060708ull;
    config.deviceKey = {0xDE, 0xAD, 0x00, 0xBE, 0xEF};
    config.variables = {
        {VarId::Value1, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {VarId::ChangeCounter, le(0x1234567890ull, 8)},
        {VarId::Callsign, text(std::string("Q1ABC\0\0\0", 8))},
        {VarId::Locator, text("JO01ab")},
        {VarId::ReportedPower, {0x17}},
        {VarId::OutputPower, {0xF6}},
        {VarId::PaBias, {0x9B, 0x01}},
        {VarId::MaxRunTime, Bytes(8, 0xFF)},
        {VarId::RepeatRate, {25}},
        {VarId::Frequency, {0xCC, 0x1A, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {VarId::CwIdentFrequency, le(7040100, 4)},
        {VarId::CwCallsign, text("Q1ABC/P")},
        {VarId::FilterType, {2}},
        {VarId::Options, {1}},
    };
    return config;
}

// What loading everyValueConfig() must give.
WsprSettings everyValueSettings() {
    WsprSettings expected;
    expected.value1 = 0x8877665544332211ull;
    expected.changeCounter = 0x1234567890ull;
    expected.callsign = "Q1ABC";
    expected.locator = "JO01ab";
    expected.reportedPower = 23;
    expected.outputPower = -10;
    expected.paBias = 411;
    expected.maxRunTime = -1;
    expected.repeatRate = 25;
    expected.frequency = 14097100;
    expected.cwIdentFrequency = 7040100;
    expected.cwCallsign = "Q1ABC/P";
    expected.filterType = 2;
    expected.options = 1;
    return expected;
}

DeviceInfo everyValueInfo() {
    DeviceInfo info;
    info.deviceId = 0x0102030405060708ull;
    info.deviceKey = {0xDE, 0xAD, 0x00, 0xBE, 0xEF};  // all of it, past the zero byte
    info.firmwareVersion = FirmwareVersion::V115;
    info.hardware = {2, 4, 6};
    return info;
}

// A USB device answers after a millisecond or a few, not at once: time enough for a reply to be
// still on its way when the next request goes out. (At 1 ms the pseudo-terminal often delivers
// two replies in one read, which hides a reply taken by the wrong request.)
constexpr uint32_t kUsbReplyMs = 3;
// The late-reply tests' reply time-out, and a late reply a quarter past it: the link has given up
// and tries again, the device then answers both attempts, and the late reply comes while the
// link still waits for it (up to one more time-out). The margins on either side are wide enough
// for a loaded machine; at the device's 100 ms and 130 ms they were not.
constexpr uint32_t kLateTestTimeoutMs = 400;
constexpr uint32_t kLateMs = kLateTestTimeoutMs + kLateTestTimeoutMs / 4;

vsim::Faults oneLateReply(uint32_t request) {
    vsim::Faults faults;
    faults.delayMs = kUsbReplyMs;
    faults.lateRequest = request;
    faults.lateMs = kLateMs;
    return faults;
}

}  // namespace

TEST_F(JobTest, LoadReadsEveryValueInItsWireForm) {
    start(everyValueConfig());
    fillModel(*model_, FirmwareVersion{});

    ASSERT_TRUE(succeeded(run(JobKind::Load)));

    EXPECT_EQ(model_->settings(), everyValueSettings());
    expectSameInfo(model_->info(), everyValueInfo());
    // Loading is not polling.
    EXPECT_EQ(int{model_->mode()}, 9);
    EXPECT_EQ(model_->status(), 5u);
}

// One reply comes late, by 150 ms to 1.5 s, at requests across a load and a save, with the
// device's own 100 ms time-out. The protocol carries no request id: a late reply taken for the
// reply to a later request would load one variable's bytes as another's, or write them back. A
// loaded machine may add retries of its own; whatever happens, a load ends with exactly the
// device's values or a clear failure that leaves the model alone, and a save leaves every
// variable with the value it had or the value a clean save writes.
const uint32_t kLateReplies[] = {150, 250, 400, 700, 1500};

bool endedClearly(const Outcome& o) {
    return failedWith(o, kNoResponse) || failedWith(o, kRepliesDisagreeText);
}

TEST_F(JobTest, LoadWithOneLateReplyReadsExactlyTheDevicesValuesOrFails) {
    const ResponseTimeoutScope deviceTimeout;
    // GetInfo; the device id; the key; the change counter; the last read (firmware 1.1.5).
    const size_t reads = 1 + kLoadOrder.size() + 4;
    for (const uint32_t lateMs : kLateReplies) {
        for (const uint32_t late : {1u, 3u, 4u, 5u, static_cast<uint32_t>(reads)}) {
            SCOPED_TRACE("reply to request " + std::to_string(late) + " " + std::to_string(lateMs) +
                         " ms late");
            start(everyValueConfig());
            fillModel(*model_, FirmwareVersion{});
            const ModelState before = ModelState::of(*model_);
            vsim::Faults faults = oneLateReply(late);
            faults.lateMs = lateMs;
            sim().setFaults(faults);
            testing::internal::CaptureStderr();  // the link's retry diagnostics
            const Outcome outcome = run(JobKind::Load);
            testing::internal::GetCapturedStderr();

            // Up to 700 ms the link's own resynchronising between attempts catches the reply.
            if (lateMs <= 700) {
                EXPECT_TRUE(succeeded(outcome));
            }
            if (outcome.succeeded) {
                EXPECT_EQ(model_->settings(), everyValueSettings());
                expectSameInfo(model_->info(), everyValueInfo());
            } else {
                EXPECT_TRUE(endedClearly(outcome)) << outcome.errorMessage;
                expectSameState(*model_, before);
            }
        }
    }
}

TEST_F(JobTest, SaveWithOneLateAckLeavesOnlyValuesACleanSaveWrites) {
    const ResponseTimeoutScope deviceTimeout;
    std::vector<uint16_t> order = kSaveOrder;
    order.insert(order.end(), {14, 15, 16, 18});  // firmware 1.1.5 has these too
    const auto deviceHolds = [this, &order] {
        std::map<uint16_t, Bytes> held;
        for (const uint16_t id : order) held[id] = sim().variable(id).value_or(Bytes{});
        return held;
    };
    // What a clean save leaves in the device.
    start(withFirmware(FirmwareVersion::V115));
    fillModel(*model_, FirmwareVersion::V115);
    const auto old = deviceHolds();
    ASSERT_TRUE(succeeded(save(sampleSettingsToSave())));
    const auto saved = deviceHolds();

    for (const uint32_t lateMs : kLateReplies) {
        for (const uint32_t late : {1u, 2u, 9u, static_cast<uint32_t>(order.size())}) {
            SCOPED_TRACE("Ack to write " + std::to_string(late) + " " + std::to_string(lateMs) +
                         " ms late");
            start(withFirmware(FirmwareVersion::V115));
            fillModel(*model_, FirmwareVersion::V115);
            const ModelState before = ModelState::of(*model_);
            vsim::Faults faults = oneLateReply(late);
            faults.lateMs = lateMs;
            sim().setFaults(faults);
            testing::internal::CaptureStderr();
            const Outcome outcome = save(sampleSettingsToSave());
            testing::internal::GetCapturedStderr();

            const auto now = deviceHolds();
            if (lateMs <= 700) {
                EXPECT_TRUE(succeeded(outcome));
            }
            if (outcome.succeeded) {
                EXPECT_EQ(now, saved);
                EXPECT_EQ(model_->settings(), sampleSettingsToSave());
            } else {
                EXPECT_TRUE(
                    outcome.errorMessage == kNoResponse ||
                    outcome.errorMessage.rfind("The settings were only partly saved.\n", 0) == 0)
                    << outcome.errorMessage;
                expectSameState(*model_, before);
                for (const uint16_t id : order) {
                    EXPECT_TRUE(now.at(id) == old.at(id) || now.at(id) == saved.at(id))
                        << "variable " << id;
                }
            }
        }
    }
}

// The connect (as after a firmware update) and the status poll with one reply late, each followed
// at once by a load, as the window runs them: a reply the first job gave up on must not reach the
// load either.
TEST_F(JobTest, ConnectOrPollWithOneLateReplyThenALoadGetOnlyTheDevicesValues) {
    const ResponseTimeoutScope deviceTimeout;
    for (const JobKind first : {JobKind::Connect, JobKind::Status}) {
        for (const uint32_t lateMs : kLateReplies) {
            for (const uint32_t late : {1u, 2u}) {
                SCOPED_TRACE(std::string(first == JobKind::Connect ? "connect" : "poll") +
                             ", reply to request " + std::to_string(late) + " " +
                             std::to_string(lateMs) + " ms late");
                start(everyValueConfig());
                fillModel(*model_, FirmwareVersion{});
                vsim::Faults faults = oneLateReply(late);
                faults.lateMs = lateMs;
                sim().setFaults(faults);
                testing::internal::CaptureStderr();
                const Outcome identified = run(first);
                const ModelState before = ModelState::of(*model_);
                const Outcome loaded = run(JobKind::Load);
                testing::internal::GetCapturedStderr();

                if (lateMs <= 700) {
                    EXPECT_TRUE(succeeded(identified));
                }
                if (identified.succeeded) {
                    EXPECT_EQ(int{model_->mode()}, 0);
                    if (first == JobKind::Connect) {
                        EXPECT_EQ(model_->info().firmwareVersion, everyValueInfo().firmwareVersion);
                        EXPECT_EQ(model_->info().hardware.hardwareRevision, 4u);
                    }
                } else {
                    EXPECT_TRUE(endedClearly(identified)) << identified.errorMessage;
                }
                if (loaded.succeeded) {
                    EXPECT_EQ(model_->settings(), everyValueSettings());
                    expectSameInfo(model_->info(), everyValueInfo());
                } else {
                    EXPECT_TRUE(endedClearly(loaded)) << loaded.errorMessage;
                    expectSameState(*model_, before);
                }
            }
        }
    }
}

// A write's Ack comes late, and the device refuses a later write. The refusal must reach the
// user, not the Ack the late reply left behind.
TEST_F(JobTest, SaveWithOneLateAckStillReportsTheNextWritesRefusal) {
    const ResponseTimeoutScope lateTestTimeout(kLateTestTimeoutMs);
    std::vector<uint16_t> order = kSaveOrder;
    order.insert(order.end(), {14, 15, 16, 18});  // firmware 1.1.5 has these too
    for (size_t late = 1; late < order.size(); ++late) {
        const uint16_t refused = order[late];
        SCOPED_TRACE("late Ack to write " + std::to_string(late) + ", refused variable " +
                     std::to_string(refused));
        start(withFirmware(FirmwareVersion::V115));
        fillModel(*model_, FirmwareVersion::V115);
        const ModelState before = ModelState::of(*model_);
        vsim::Faults faults = oneLateReply(static_cast<uint32_t>(late));
        faults.errors.push_back({MsgType::WriteVar, refused, 0, "Variable locked"});
        sim().setFaults(faults);
        testing::internal::CaptureStderr();
        const Outcome outcome = save(sampleSettingsToSave());
        testing::internal::GetCapturedStderr();

        ASSERT_TRUE(outcome.finished && !outcome.succeeded);
        EXPECT_NE(outcome.errorMessage.find(kLocked), std::string::npos) << outcome.errorMessage;
        expectSameState(*model_, before);
        // Every write up to the refused one in its turn, and the one with the late Ack sent again.
        const std::vector<uint16_t> written(order.begin(),
                                            order.begin() + static_cast<long>(late) + 1);
        const Words log = requests();
        EXPECT_EQ(onceEach(log), vars("WriteVar", written));
        ASSERT_GT(log.size(), late);
        EXPECT_EQ(log[late], log[late - 1]);
    }
}

TEST_F(JobTest, LoadKeepsTheLowHalfOfFrequencyAndRunTime) {
    start();
    struct Case {
        Bytes frequency;
        uint32_t expectedFrequency;
        Bytes runTime;
        int32_t expectedRunTime;
    } cases[] = {
        {{0xCC, 0x1A, 0xD7, 0, 0, 0, 0, 0}, 14097100, {0x80, 0x51, 0x01, 0, 0, 0, 0, 0}, 86400},
        {{0xCC, 0x1A, 0xD7, 0, 0x01, 0, 0, 0}, 14097100, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, -1},
        {Bytes(8, 0xFF), 0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}, INT32_MAX},
        {Bytes(8, 0x00), 0, {0, 0, 0, 0x80, 0, 0, 0, 0}, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedRunTime);
        sim().setVariable(VarId::Frequency, c.frequency);
        sim().setVariable(VarId::MaxRunTime, c.runTime);
        ASSERT_TRUE(succeeded(run(JobKind::Load)));
        EXPECT_EQ(model_->settings().frequency, c.expectedFrequency);
        EXPECT_EQ(model_->settings().maxRunTime, c.expectedRunTime);
    }
}

namespace {

const FailureCase kFailureCases[] = {
    {"InfoRefused", refuse(MsgType::GetInfo), kLocked, 1},
    {"IdentityRefused", refuse(MsgType::ReadVar, VarId::DeviceKey), kLocked, 4},
    {"LastCommonVariableRefused", refuse(MsgType::ReadVar, VarId::Frequency), kLocked, 13},
    {"LastOptionalVariableRefused", refuse(MsgType::ReadVar, VarId::Options), kLocked, 17},
    {"RefusedWithoutText", refuse(MsgType::ReadVar, VarId::Callsign, 0, ""),
     "Error reading from device: ", 6},
    {"UnpluggedHalfway", unplugAfter(8), kNoResponse, 8},
};

using LoadFailureTest = JobTableTest<FailureCase>;
using SaveFailureTest = JobTableTest<FailureCase>;

}  // namespace

TEST_P(LoadFailureTest, StopsAtTheFailingRequestAndLeavesTheModelAlone) {
    const FailureCase& c = GetParam();
    start();
    sim().setFaults(c.faults);
    fillModel(*model_, FirmwareVersion::V115);
    const ModelState before = ModelState::of(*model_);

    EXPECT_TRUE(failedWith(run(JobKind::Load), c.error));
    EXPECT_EQ(sim().requestCount(), c.requests);
    expectSameState(*model_, before);
}

INSTANTIATE_TEST_SUITE_P(Devices, LoadFailureTest, testing::ValuesIn(kFailureCases),
                         caseName<FailureCase>);

// ---- Save

TEST_F(JobTest, SaveWritesTheRecordAsGivenAndTheModelHoldsWhatWasWritten) {
    // Every field of this record is one that settingsToSave would change: the save job must
    // neither normalise the callsign nor raise the counter of a new callsign, nor fill in the CW
    // ident frequency.
    start();
    fillModel(*model_, FirmwareVersion::V115);
    WsprSettings model = model_->settings();
    model.callsign = "Q1ABC";
    model.changeCounter = 5;
    model_->setSettings(model);
    WsprSettings record = sampleSettingsToSave();
    record.callsign = " \tq1xyz\r\n";
    record.changeCounter = 3;
    record.cwIdentFrequency = 1;

    ASSERT_TRUE(succeeded(save(record)));

    EXPECT_EQ(requests(), vars("WriteVar", kSaveOrder) + vars("WriteVar", {14, 15, 16, 18}));
    EXPECT_EQ(sim().variable(VarId::Callsign), text(record.callsign));
    EXPECT_EQ(sim().variable(VarId::ChangeCounter), le(3, 8));
    EXPECT_EQ(sim().variable(VarId::CwIdentFrequency), le(1, 4));
    EXPECT_EQ(model_->settings(), record);
}

TEST_F(JobTest, SaveDecidesByTheModelsFirmwareNotTheDevices) {
    start(withFirmware(FirmwareVersion::V115));
    fillModel(*model_, kV105);

    ASSERT_TRUE(succeeded(save(sampleSettingsToSave())));

    EXPECT_EQ(requests(), vars("WriteVar", kSaveOrder));
    EXPECT_EQ(model_->settings().cwCallsign, "Q1ABC/P");
}

TEST_F(JobTest, SaveRefusedHalfwayKeepsTheEarlierWritesInTheDeviceOnly) {
    start();
    fillModel(*model_, FirmwareVersion::V115);
    const ModelState before = ModelState::of(*model_);
    const auto oldBias = sim().variable(VarId::PaBias);
    sim().setFaults(refuse(MsgType::WriteVar, -1, 4, "Flash busy"));

    EXPECT_TRUE(failedWith(save(sampleSettingsToSave()),
                           "The settings were only partly saved.\n"
                           "Error reading from device: Flash busy\n"
                           "The device now holds the new: callsign, locator, output power.\n"
                           "It still holds the old: PA bias, reported power, max run time, repeat "
                           "rate, transmit frequency, CW ident frequency, CW callsign, filter "
                           "type.\nPlease save again."));

    EXPECT_EQ(requests(), vars("WriteVar", {8, 7, 10, 9}));
    EXPECT_EQ(sim().variable(VarId::Callsign), text("Q1ABC"));
    EXPECT_EQ(sim().variable(VarId::Locator), text("JO01"));
    EXPECT_EQ(sim().variable(VarId::OutputPower), Bytes{0xF6});
    EXPECT_EQ(sim().variable(VarId::PaBias), oldBias);
    expectSameState(*model_, before);
}

namespace {

// A save cut short names the settings the device holds new, may hold new and still holds old;
// only the settings the save changes, never the change counter. Nothing taken for certain: the
// failure as it is.
const FailureCase kSaveFailureCases[] = {
    {"FirstWriteRefused", refuse(MsgType::WriteVar, VarId::Callsign), kLocked, 1},
    {"CounterRefused", refuse(MsgType::WriteVar, VarId::ChangeCounter),
     "The settings were only partly saved.\n" + kLocked +
         "\nThe device now holds the new: callsign, locator, output power, PA bias, reported "
         "power, max run time, repeat rate, transmit frequency.\n"
         "It still holds the old: CW ident frequency, CW callsign, filter type.\n"
         "Please save again.",
     9},
    {"LastOptionalVariableRefused", refuse(MsgType::WriteVar, VarId::Options),
     "The settings were only partly saved.\n" + kLocked +
         "\nThe device now holds the new: callsign, locator, output power, PA bias, reported "
         "power, max run time, repeat rate, transmit frequency, CW ident frequency, CW callsign, "
         "filter type.\nPlease save again.",
     13},
    {"UnpluggedHalfway", unplugAfter(5),
     "The settings were only partly saved.\n" + kNoResponse +
         "\nThe device now holds the new: callsign, locator, output power, PA bias, reported "
         "power.\nIt may or may not hold the new: max run time.\n"
         "It still holds the old: repeat rate, transmit frequency, CW ident frequency, CW "
         "callsign, filter type.\nPlease save again.",
     5},
};

}  // namespace

TEST_P(SaveFailureTest, StopsAtTheFailingRequestAndLeavesTheModelAlone) {
    const FailureCase& c = GetParam();
    start();
    sim().setFaults(c.faults);
    fillModel(*model_, FirmwareVersion::V115);
    const ModelState before = ModelState::of(*model_);

    EXPECT_TRUE(failedWith(save(sampleSettingsToSave()), c.error));
    EXPECT_EQ(sim().requestCount(), c.requests);
    expectSameState(*model_, before);
}

INSTANTIATE_TEST_SUITE_P(Devices, SaveFailureTest, testing::ValuesIn(kSaveFailureCases),
                         caseName<FailureCase>);

// ---- Replies of the wrong type, or too short for what the job reads from them

namespace {

const std::string kTooShort = "Message too short";
const std::string kUnexpectedType = "Error reading from device: unexpected response type.";

vsim::Faults answerWith(uint32_t type, int varId, uint32_t replyType, Bytes payload,
                        bool carryOut = false) {
    vsim::Faults faults;
    faults.replies.push_back({type, varId, 0, replyType, std::move(payload), carryOut});
    return faults;
}

// A GetInfo reply one byte short of the 28 a job reads.
Bytes infoOneByteShort() { return Bytes(27, 0x01); }

struct BadReplyCase {
    const char* name;
    JobKind job;
    vsim::Faults faults;
    std::string error;
    Words requests;
    // What steps before the failing read stored, and which stays in the model; -1: nothing.
    int mode;
    int64_t status;

    friend void PrintTo(const BadReplyCase& c, std::ostream* os) { *os << c.name; }
};

const BadReplyCase kBadReplyCases[] = {
    {"Connect_ModeEmpty", JobKind::Connect,
     answerWith(MsgType::GetMode, -1, MsgType::Data, Bytes()), kTooShort, Words{"GetMode"}, -1, -1},
    {"Connect_InfoOneByteShort", JobKind::Connect,
     answerWith(MsgType::GetInfo, -1, MsgType::Data, infoOneByteShort()), kTooShort, kIdentify, 0,
     -1},
    {"Connect_ModeAcked", JobKind::Connect, answerWith(MsgType::GetMode, -1, MsgType::Ack, Bytes()),
     kUnexpectedType, Words{"GetMode"}, -1, -1},
    {"Status_TwoWithoutDetail", JobKind::Status,
     answerWith(MsgType::GetStatus, -1, MsgType::Data, Bytes{0x02, 0x00}), kTooShort,
     Words{"GetMode", "GetStatus"}, 0, 2},  // stored before the detail byte is read
    {"Status_ModeAcked", JobKind::Status, answerWith(MsgType::GetMode, -1, MsgType::Ack, Bytes()),
     kUnexpectedType, Words{"GetMode"}, -1, -1},
    {"Load_InfoOneByteShort", JobKind::Load,
     answerWith(MsgType::GetInfo, -1, MsgType::Data, infoOneByteShort()), kTooShort,
     Words{"GetInfo"}, -1, -1},
    {"Load_FrequencySevenBytes", JobKind::Load,
     answerWith(MsgType::ReadVar, VarId::Frequency, MsgType::Data, Bytes(7, 0xFF)), kTooShort,
     Words{"GetInfo"} + vars("ReadVar", kLoadOrder), -1, -1},
    // A text is read whatever its length, so only the type check can stop this one.
    {"Load_CallsignAcked", JobKind::Load,
     answerWith(MsgType::ReadVar, VarId::Callsign, MsgType::Ack, Bytes()), kUnexpectedType,
     Words{"GetInfo"} + vars("ReadVar", {1, 4, 5, 3, 8}), -1, -1},
    {"Save_FirstWriteAnsweredWithData", JobKind::Save,
     answerWith(MsgType::WriteVar, VarId::Callsign, MsgType::Data, Bytes()), kUnexpectedType,
     vars("WriteVar", {8}), -1, -1},
    // The device took the value; the model still must not.
    {"Save_LastWriteTakenButAnsweredWithData", JobKind::Save,
     answerWith(MsgType::WriteVar, VarId::Options, MsgType::Data, {0x01}, true),
     "The settings were only partly saved.\n" + kUnexpectedType +
         "\nThe device now holds the new: callsign, locator, output power, PA bias, reported "
         "power, max run time, repeat rate, transmit frequency, CW ident frequency, CW callsign, "
         "filter type.\nPlease save again.",
     vars("WriteVar", kSaveOrder) + vars("WriteVar", {14, 15, 16, 18}), -1, -1},
};

using BadReplyTest = JobTableTest<BadReplyCase>;

}  // namespace

TEST_P(BadReplyTest, FailsWithTheReadersTextAndKeepsOnlyWhatEarlierStepsStored) {
    const BadReplyCase& c = GetParam();
    start();
    sim().setFaults(c.faults);
    fillModel(*model_, FirmwareVersion::V115);
    ModelState expected = ModelState::of(*model_);
    if (c.mode >= 0) expected.mode = static_cast<uint8_t>(c.mode);
    if (c.status >= 0) expected.status = static_cast<uint32_t>(c.status);

    EXPECT_TRUE(failedWith(run(c.job), c.error));
    EXPECT_EQ(requests(), c.requests);
    expectSameState(*model_, expected);
}

INSTANTIATE_TEST_SUITE_P(Devices, BadReplyTest, testing::ValuesIn(kBadReplyCases),
                         caseName<BadReplyCase>);

TEST_F(JobTest, LoadReadsATextUpToItsFirstZeroByte) {
    const struct {
        const char* name;
        uint16_t id;
        Bytes reply;
        std::string expected;
    } cases[] = {
        {"callsign, letters after the zero", VarId::Callsign, text(std::string("Q1ABC\0Q9X", 9)),
         "Q1ABC"},
        {"locator, zero first", VarId::Locator, text(std::string("\0JO01", 5)), ""},
        {"CW callsign, zero then a high byte", VarId::CwCallsign,
         text(std::string("Q1ABC/P\0\xFF", 9)), "Q1ABC/P"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(withFirmware(FirmwareVersion::V115));
        fillModel(*model_, FirmwareVersion::V115);
        ASSERT_TRUE(succeeded(run(JobKind::Load)));
        WsprSettings expected = model_->settings();
        if (c.id == VarId::Callsign) expected.callsign = c.expected;
        if (c.id == VarId::Locator) expected.locator = c.expected;
        if (c.id == VarId::CwCallsign) expected.cwCallsign = c.expected;
        sim().setFaults(answerWith(MsgType::ReadVar, c.id, MsgType::Data, c.reply));

        ASSERT_TRUE(succeeded(run(JobKind::Load)));
        EXPECT_EQ(model_->settings(), expected);
    }
}

// ---- Every job against a device that does not cooperate, and without a device

namespace {

enum class Trouble { Refuses, Silent, Unplugged };

std::string troubleName(const testing::TestParamInfo<std::tuple<JobKind, Trouble>>& info) {
    static const char* const names[] = {"Refusing", "Silent", "Unplugged"};
    return std::string(nameOf(std::get<0>(info.param))) + "_" +
           names[static_cast<int>(std::get<1>(info.param))];
}

using TroubleTest = JobTableTest<std::tuple<JobKind, Trouble>>;

}  // namespace

TEST_P(TroubleTest, FirstRequestFailsAndTheModelStaysAsItWas) {
    // A silent device is waited for as long as the device's replies are.
    const ResponseTimeoutScope deviceTimeout;
    const auto [job, trouble] = GetParam();
    start();
    fillModel(*model_, FirmwareVersion::V115);
    const ModelState before = ModelState::of(*model_);
    std::string error = kNoResponse;
    switch (trouble) {
        case Trouble::Refuses: {
            vsim::Faults faults;
            for (uint32_t type : {MsgType::GetMode, MsgType::GetInfo, MsgType::GetStatus,
                                  MsgType::ReadVar, MsgType::WriteVar}) {
                faults.errors.push_back({type, -1, 0, "Device busy"});
            }
            sim().setFaults(faults);
            error = "Error reading from device: Device busy";
            break;
        }
        case Trouble::Silent: {
            vsim::Faults faults;
            faults.dropEvery = 1;
            sim().setFaults(faults);
            break;
        }
        case Trouble::Unplugged:
            sim().vanish();
            break;
    }

    EXPECT_TRUE(failedWith(run(job), error));
    expectSameState(*model_, before);
}

INSTANTIATE_TEST_SUITE_P(Jobs, TroubleTest,
                         testing::Combine(testing::Values(JobKind::Connect, JobKind::Status,
                                                          JobKind::Load, JobKind::Save),
                                          testing::Values(Trouble::Refuses, Trouble::Silent,
                                                          Trouble::Unplugged)),
                         troubleName);

TEST_F(JobTest, FailureLaterInAJobKeepsWhatEarlierStepsStored) {
    struct Case {
        const char* name;
        JobKind job;
        uint32_t refused;
    } cases[] = {
        {"connect, info refused", JobKind::Connect, MsgType::GetInfo},
        {"status, status refused", JobKind::Status, MsgType::GetStatus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        sim().setFaults(refuse(c.refused, -1, 0, "No"));
        fillModel(*model_, FirmwareVersion::V115);
        ModelState expected = ModelState::of(*model_);
        expected.mode = 0;

        EXPECT_TRUE(failedWith(run(c.job), "Error reading from device: No"));
        expectSameState(*model_, expected);
    }
}

TEST_F(JobTest, WithoutADeviceEveryJobFailsWithoutTouchingThePort) {
    enum Setup { NoModel, NoConnection, PortClosed };
    const char* const setupNames[] = {"no model", "no connection", "port closed"};
    for (JobKind kind : {JobKind::Connect, JobKind::Status, JobKind::Load, JobKind::Save}) {
        for (Setup setup : {NoModel, NoConnection, PortClosed}) {
            SCOPED_TRACE(std::string(nameOf(kind)) + ", " + setupNames[setup]);
            start();
            std::shared_ptr<DeviceModel> model = model_;
            if (setup == NoModel) model = nullptr;
            if (setup == NoConnection) model_->setConnection(nullptr);
            if (setup == PortClosed) model_->connection()->closePort();
            fillModel(*model_, FirmwareVersion::V115);
            const ModelState before = ModelState::of(*model_);

            EXPECT_TRUE(failedWith(runJob(*makeJob(kind, model)), kNoResponse));
            EXPECT_EQ(sim().requestCount(), 0u);
            expectSameState(*model_, before);
        }
    }
}

// ---- On the model's runner, as the main window runs them

TEST_F(JobTest, ConnectLoadAndPollRunInQueueOrderOnTheRunner) {
    vsim::SimConfig config;
    config.variables[VarId::Callsign] = text("Q1ABC");
    config.variables[VarId::RepeatRate] = {100};
    config.clock = [] { return std::chrono::system_clock::time_point(); };
    start(config);

    struct Report {
        std::string job;
        bool ok;
        std::thread::id thread;
    };
    // Shared with the handlers, which would outlive a test that gave up waiting.
    auto reports = std::make_shared<std::vector<Report>>();  // written on the runner's thread
    auto allDone = std::make_shared<std::promise<void>>();
    std::shared_ptr<AsyncTask> jobs[] = {std::make_shared<Task_Connect>(model_),
                                         std::make_shared<Task_WSPRLoad>(model_),
                                         std::make_shared<Task_StatusCheck>(model_)};
    const char* const names[] = {"connect", "load", "status"};
    for (size_t i = 0; i < 3; ++i) {
        const auto record = [reports, allDone, name = names[i], last = i == 2](bool ok) {
            reports->push_back({name, ok, std::this_thread::get_id()});
            if (last) allDone->set_value();
        };
        jobs[i]->successHandlers.push_back([record] { record(true); });
        jobs[i]->errorHandlers.push_back([record](const std::string&) { record(false); });
    }
    for (auto& job : jobs) model_->runner.addTask(job);
    ASSERT_EQ(allDone->get_future().wait_for(kDeadline), std::future_status::ready);

    ASSERT_EQ(reports->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*reports)[i].job, names[i]);
        EXPECT_TRUE((*reports)[i].ok) << jobs[i]->errorMessage;
        EXPECT_NE((*reports)[i].thread, std::this_thread::get_id());
    }
    const Words poll = {"GetMode", "GetStatus"};
    EXPECT_EQ(requests(), kIdentify + Words{"GetInfo"} + vars("ReadVar", kLoadOrder) +
                              vars("ReadVar", {14, 15, 16, 18}) + poll);
    EXPECT_EQ(model_->settings().callsign, "Q1ABC");
    EXPECT_EQ(model_->status(), 2u);
    EXPECT_EQ(model_->statusDetail(), 1u);
}
