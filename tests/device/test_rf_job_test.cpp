// The RF test job and the stop request against the simulated device: the bytes the device
// receives (from its request log), the test mode they put it in or take it out of, and how the
// job ends when the device refuses, stays silent, answers with something else or is not there.
// Then the stop a test owes: sent only when owed, forgotten only when acknowledged, and never
// waited for beyond its bound.

#include "jobs/test_rf_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "device_fixture.h"
#include "device_values.h"
#include "devicelink/message_types.h"
#include "jobs/device_model.h"
#include "response_timeout.h"

namespace {

using namespace std::chrono_literals;
using DeviceComm::Bytes;

// How a job ended, as the job and its handlers saw it.
struct Outcome {
    bool finished = false;
    bool succeeded = false;
    std::string errorMessage;
    int successCalls = 0;
    std::vector<std::string> errorCalls;
};

Outcome runJob(AsyncTask& job) {
    auto seen = std::make_shared<Outcome>();
    job.successHandlers.push_back([seen] { ++seen->successCalls; });
    job.errorHandlers.push_back(
        [seen](std::string text) { seen->errorCalls.push_back(std::move(text)); });
    job.execute();
    seen->finished = job.finished;
    seen->succeeded = job.succeeded;
    seen->errorMessage = job.errorMessage;
    return *seen;
}

testing::AssertionResult succeeded(const Outcome& o) {
    if (o.finished && o.succeeded && o.successCalls == 1 && o.errorCalls.empty()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "failed with '" << o.errorMessage << "'";
}

testing::AssertionResult failedWith(const Outcome& o, const std::string& error) {
    if (o.finished && !o.succeeded && o.errorMessage == error && o.successCalls == 0 &&
        o.errorCalls == std::vector<std::string>{error}) {
        return testing::AssertionSuccess();
    }
    auto failure = testing::AssertionFailure();
    if (o.succeeded) return failure << "succeeded";
    failure << "failed with '" << o.errorMessage << "', " << o.successCalls
            << " success handler calls, error handlers called with:";
    for (const auto& text : o.errorCalls) failure << " '" << text << "'";
    return failure;
}

// A simulated device and a model connected to it, as the main window hands them to the dialog.
class TestRFJobTest : public testing::Test {
protected:
    void start(vsim::SimConfig config = vsim::SimConfig()) {
        model_.reset();
        device_.reset();
        device_ = std::make_unique<SimulatedDevice>(std::move(config));
        model_ = std::make_shared<DeviceModel>();
        model_->setConnection(device_->connect());
    }

    vsim::SimDevice& sim() { return device_->sim(); }

    Outcome test(uint64_t frequency, uint16_t bias) {
        auto job = std::make_shared<Task_TestRF>(model_, frequency, bias);
        return runJob(*job);
    }

    std::unique_ptr<SimulatedDevice> device_;
    std::shared_ptr<DeviceModel> model_;  // goes first: it holds a connection to the device
};

TEST_F(TestRFJobTest, RequestCarriesModeFrequencyAndBiasLittleEndian) {
    struct Case {
        uint64_t frequency;
        uint16_t bias;
        Bytes payload;
    };
    const Case cases[] = {
        {14097100, 411, {0x04, 0x00, 0xCC, 0x1A, 0xD7, 0, 0, 0, 0, 0, 0x9B, 0x01}},
        {2500, 0, {0x04, 0x00, 0xC4, 0x09, 0, 0, 0, 0, 0, 0, 0x00, 0x00}},
        {200000000, 1000, {0x04, 0x00, 0x00, 0xC2, 0xEB, 0x0B, 0, 0, 0, 0, 0xE8, 0x03}},
        // Every byte of both fields distinct, so a short or swapped field shows.
        {0x0102030405060708ull, 0xFEFF, {0x04, 0x00, 8, 7, 6, 5, 4, 3, 2, 1, 0xFF, 0xFE}},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz, bias " << c.bias);
        sim().clearRequests();
        EXPECT_TRUE(succeeded(test(c.frequency, c.bias)));
        const auto log = sim().requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].type, uint32_t{MsgType::TestRF});
        EXPECT_EQ(log[0].payload, c.payload);
        const vsim::RfTest rf = sim().rfTest();
        EXPECT_TRUE(rf.active);
        EXPECT_EQ(rf.frequency, c.frequency);
        EXPECT_EQ(rf.bias, c.bias);
        EXPECT_EQ(sim().status().code, uint16_t{DeviceStatus::TestRF});
    }
}

TEST_F(TestRFJobTest, StopRequestEndsTheTest) {
    start();
    ASSERT_TRUE(succeeded(test(7040100, 300)));
    ASSERT_TRUE(sim().rfTest().active);
    sim().clearRequests();

    const DeviceComm::MsgResponse reply = model_->connection()->sendMsg(makeTestRFStopRequest());
    EXPECT_TRUE(reply.received);
    EXPECT_EQ(reply.type, uint32_t{MsgType::Ack});
    const auto log = sim().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, uint32_t{MsgType::TestRF});
    EXPECT_EQ(log[0].payload, (Bytes{0x01, 0x00}));
    EXPECT_FALSE(sim().rfTest().active);
    EXPECT_NE(sim().status().code, uint16_t{DeviceStatus::TestRF});
}

struct FailureCase {
    const char* name;
    vsim::SimConfig config;
    vsim::Faults faults;
    std::string error;
    size_t requests;  // test requests the device received (the link tries three times)

    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

vsim::SimConfig firmware(uint32_t major, uint32_t minor, uint32_t patch, uint32_t buildDate) {
    vsim::SimConfig config;
    config.firmware = {major, minor, patch, buildDate};
    return config;
}

vsim::Faults refuse(std::string why) {
    vsim::Faults faults;
    faults.errors.push_back({MsgType::TestRF, -1, 0, std::move(why)});
    return faults;
}

vsim::Faults dropEveryReply() {
    vsim::Faults faults;
    faults.dropEvery = 1;
    return faults;
}

vsim::Faults answerWith(uint32_t type, Bytes payload) {
    vsim::Faults faults;
    faults.replies.push_back({MsgType::TestRF, -1, 0, type, std::move(payload), false});
    return faults;
}

const FailureCase kFailureCases[] = {
    {"ErrorReply", {}, refuse("PA overheated"), "Error reading from device: PA overheated", 1},
    {"FirmwareWithoutTheTest",
     firmware(1, 0, 3, 20161201),
     {},
     "Error reading from device: Unknown message type 17",
     1},
    {"NoReply", {}, dropEveryReply(), kNoResponse, 3},
    {"DataInsteadOfAck",
     {},
     answerWith(MsgType::Data, {0x04, 0x00}),
     "Error reading from device: unexpected response type.",
     1},
};

class TestRFFailureTest : public TestRFJobTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(TestRFFailureTest, FailsWithTheTextOfTheReply) {
    // A silent device is waited for as long as the device's replies are.
    const ResponseTimeoutScope deviceTimeout;
    const FailureCase& c = GetParam();
    start(c.config);
    sim().setFaults(c.faults);
    EXPECT_TRUE(failedWith(test(14097100, 411), c.error));
    EXPECT_EQ(sim().requestCount(), c.requests);
    for (const auto& request : sim().requests()) EXPECT_EQ(request.type, uint32_t{MsgType::TestRF});
}

INSTANTIATE_TEST_SUITE_P(Devices, TestRFFailureTest, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TestRFJobTest, WithoutAConnectionFailsWithoutSendingAnything) {
    start();
    model_->setConnection(nullptr);
    EXPECT_TRUE(failedWith(test(14097100, 411), kNoResponse));
    EXPECT_EQ(sim().requestCount(), 0u);

    auto orphan = std::make_shared<Task_TestRF>(nullptr, 14097100, 411);
    EXPECT_TRUE(failedWith(runJob(*orphan), kNoResponse));
}

TEST_F(TestRFJobTest, UnpluggedDeviceFailsWithNoResponse) {
    start();
    sim().vanish();
    EXPECT_TRUE(failedWith(test(14097100, 411), kNoResponse));
    EXPECT_EQ(sim().requestCount(), 0u);
}

// ---- The stop owed

struct OwedStopCase {
    const char* name;
    bool owed;
    bool connected;
    vsim::Faults faults;
    bool acknowledged;
    size_t stopsSent;  // the link tries three times when no reply comes
    bool owedAfter;
    bool transmittingAfter;

    friend void PrintTo(const OwedStopCase& c, std::ostream* os) { *os << c.name; }
};

vsim::Faults refuseTheStop() {
    vsim::Faults faults;
    faults.errors.push_back({MsgType::TestRF, -1, 0, "Busy"});
    return faults;
}

const OwedStopCase kOwedStopCases[] = {
    {"NothingOwed", false, true, {}, true, 0, false, true},
    {"Acknowledged", true, true, {}, true, 1, false, false},
    {"Refused", true, true, refuseTheStop(), false, 1, true, true},
    // The device carries the stop out, but nothing says so.
    {"NoReply", true, true, dropEveryReply(), false, 3, true, false},
    {"NoConnection", true, false, {}, false, 0, true, true},
};

class OwedStopTest : public TestRFJobTest, public testing::WithParamInterface<OwedStopCase> {};

TEST_P(OwedStopTest, SentWhenOwedAndForgottenWhenAcknowledged) {
    // The stop is waited for only so long: what fits in that bound is the device's time-out.
    const ResponseTimeoutScope deviceTimeout;
    const OwedStopCase& c = GetParam();
    start();
    ASSERT_TRUE(succeeded(test(7040100, 300)));
    const auto connection = model_->connection();
    if (!c.connected) model_->setConnection(nullptr);
    model_->setTestRFStopOwed(c.owed);
    sim().setFaults(c.faults);
    sim().clearRequests();

    EXPECT_EQ(sendOwedTestRFStop(model_), c.acknowledged);
    EXPECT_EQ(model_->testRFStopOwed(), c.owedAfter);

    // A later request shows that the queue has drained: nothing more is on its way.
    sim().setFaults({});
    ASSERT_TRUE(connection->sendMsg(makeRequest(MsgType::GetMode)).received);
    const auto log = sim().requests();
    ASSERT_EQ(log.size(), c.stopsSent + 1);
    for (size_t i = 0; i < c.stopsSent; ++i) {
        EXPECT_EQ(log[i].type, uint32_t{MsgType::TestRF});
        EXPECT_EQ(log[i].payload, (Bytes{0x01, 0x00}));
    }
    EXPECT_EQ(log.back().type, uint32_t{MsgType::GetMode});
    EXPECT_EQ(sim().rfTest().active, c.transmittingAfter);
}

INSTANTIATE_TEST_SUITE_P(Devices, OwedStopTest, testing::ValuesIn(kOwedStopCases),
                         [](const testing::TestParamInfo<OwedStopCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TestRFJobTest, AStopStuckBehindAnotherExchangeIsWaitedForOnlyUpToItsBound) {
    start();
    ASSERT_TRUE(succeeded(test(7040100, 300)));
    sim().setFaults(dropEveryReply());
    sim().clearRequests();
    // An exchange that holds the link far longer than the stop may wait.
    DeviceComm::Msg slow = makeRequest(MsgType::GetMode);
    slow.responseTimeoutMs = 20000;
    const auto ahead = model_->connection()->queueMsg(slow);
    ASSERT_TRUE(sim().waitForRequests(1, 30s));
    model_->setTestRFStopOwed(true);

    auto stop = std::make_shared<TestRFStop>(model_);
    EXPECT_FALSE(stop->settled());
    auto waited = std::async(std::launch::async, [stop] { stop->wait(); });
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready) << "the wait has no bound";
    EXPECT_TRUE(stop->settled());
    EXPECT_FALSE(stop->acknowledged());
    EXPECT_TRUE(model_->testRFStopOwed());
    // Still queued behind the slow exchange: the device has heard nothing of it yet.
    EXPECT_EQ(sim().requestCount(), 1u);
    EXPECT_TRUE(sim().rfTest().active);
    EXPECT_EQ(ahead->responseFuture.wait_for(0s), std::future_status::timeout);
}

TEST_F(TestRFJobTest, ANewConnectionOwesNoStop) {
    start();
    model_->setTestRFStopOwed(true);
    model_->setConnection(nullptr);
    EXPECT_FALSE(model_->testRFStopOwed());
    model_->setTestRFStopOwed(true);
    model_->setConnection(device_->connect());
    EXPECT_FALSE(model_->testRFStopOwed());
}

}  // namespace
