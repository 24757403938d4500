/*
 * Builds the requests that start and stop the RF test and follows an owed stop to its outcome.
 * TestRFStop queues the stop on construction; settled() and wait() then share settleBy, which
 * fixes the outcome once and clears the model's debt only on an Ack.
 */
#include "jobs/test_rf_job.h"

#include <algorithm>
#include <future>
#include <utility>

#include "devicelink/message_types.h"
#include "devicelink/messages.h"

DeviceComm::Msg makeTestRFRequest(uint64_t frequency, uint16_t bias) {
    DeviceComm::Bytes payload;
    // The cast sets the field's width: 2 + 8 + 2 gives the 12 bytes.
    appendLE(payload, static_cast<uint16_t>(DeviceStatus::TestRF));
    appendLE(payload, frequency);
    appendLE(payload, bias);
    return makeRequest(MsgType::TestRF, std::move(payload));
}

DeviceComm::Msg makeTestRFStopRequest() {
    DeviceComm::Bytes payload;
    appendLE(payload, static_cast<uint16_t>(DeviceStatus::WaitingToStart));
    return makeRequest(MsgType::TestRF, std::move(payload));
}

Task_TestRF::Task_TestRF(std::shared_ptr<DeviceModel> model, uint64_t frequency, uint16_t bias)
    : DeviceCommTask(std::move(model)), frequency(frequency), bias(bias) {}

void Task_TestRF::run() { requestAck(makeTestRFRequest(frequency, bias)); }

TestRFStop::TestRFStop(std::shared_ptr<DeviceModel> model, std::chrono::milliseconds wait)
    : model_(std::move(model)), deadline_(std::chrono::steady_clock::now() + wait) {
    // A null model counts as nothing owed. entry_ stays null on this path, so settleBy must test
    // settled_ before using it.
    if (!model_ || !model_->testRFStopOwed()) {
        settled_ = acknowledged_ = true;
        return;
    }
    if (const auto connection = model_->connection()) {
        entry_ = connection->queueMsg(makeTestRFStopRequest());
    } else {
        settled_ = true;  // owed, but there is no way left to send it
    }
}

bool TestRFStop::settled() { return settleBy(std::chrono::steady_clock::now()); }

void TestRFStop::wait() { settleBy(deadline_); }

bool TestRFStop::settleBy(std::chrono::steady_clock::time_point until) {
    if (settled_) return true;
    // With a 500 ms wait, settled() at 200 ms only polls and returns false without a reply; at 600
    // ms it still takes a reply that is ready, and otherwise gives up.
    if (entry_->responseFuture.wait_until(std::min(until, deadline_)) ==
        std::future_status::ready) {
        const DeviceComm::MsgResponse& response = entry_->responseFuture.get();
        acknowledged_ = response.received && response.type == MsgType::Ack;
        settled_ = true;
        if (acknowledged_) model_->setTestRFStopOwed(false);
    } else if (std::chrono::steady_clock::now() >= deadline_) {
        // The stop stays queued and may still reach the device; it is just no longer waited for.
        settled_ = true;
    }
    return settled_;
}

// With a stop owed but no connection, this returns false at once and the debt stays.
bool sendOwedTestRFStop(const std::shared_ptr<DeviceModel>& model) {
    TestRFStop stop(model);
    stop.wait();
    return stop.acknowledged();
}
