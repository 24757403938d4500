#pragma once
// The RF output test: the device transmits a plain carrier at a frequency and PA bias chosen by
// hand, until it is told to stop. A test request switches the device into its RF test mode (or
// moves it to new values while it is there); the stop request returns it to its WSPR schedule.
// Both are answered with Ack.

#include <chrono>
#include <cstdint>
#include <memory>

#include "devicelink/connection.h"
#include "devicelink/msg.h"
#include "devicelink/ui_text.h"
#include "jobs/device_comm_task.h"
#include "jobs/device_model.h"

// TestRF with mode 4 (the device's "test mode - RF output" status), the frequency in whole hertz
// and the raw PA bias value, all little-endian: 12 payload bytes.
DeviceComm::Msg makeTestRFRequest(uint64_t frequency, uint16_t bias);

// TestRF with mode 1 (the device's "WSPR mode, waiting to start" status): 2 payload bytes.
DeviceComm::Msg makeTestRFStopRequest();

// Sends one test request and requires its Ack. Fails with the texts of expectAck
// (devicelink/messages.h): no reply, the device's error text, or a reply of another type.
class Task_TestRF : public DeviceCommTask {
public:
    Task_TestRF(std::shared_ptr<DeviceModel> model, uint64_t frequency, uint16_t bias);
    void run() override;

    const uint64_t frequency;
    const uint16_t bias;
};

// How long the end of an RF test waits for the device to acknowledge the stop: enough for an
// exchange already on the wire and the stop's own, short enough that nobody waits on it.
constexpr std::chrono::milliseconds kTestRFStopWait{500};

// The stop request that an RF test owes its device, sent and awaited for a bounded time. The
// constructor queues it on the model's connection, only when the model owes one, and never
// blocks; the outcome is then looked at with settled() or awaited with wait(). An acknowledged
// stop clears the model's debt; any other outcome (an error reply, no reply, no connection, no
// answer in time) leaves it, so that whoever closes the port next sends it again.
//
// Whoever queues test requests must have stopped doing so first: the stop must be the last thing
// the device hears. One thread at a time.
class TestRFStop {
public:
    explicit TestRFStop(std::shared_ptr<DeviceModel> model,
                        std::chrono::milliseconds wait = kTestRFStopWait);

    // Whether the outcome is known: the reply or the failure is in, the time is up, or nothing was
    // owed. Does not block.
    bool settled();
    // Blocks until settled.
    void wait();
    // Once settled: nothing was owed, or the device acknowledged the stop.
    bool acknowledged() const { return acknowledged_; }

private:
    bool settleBy(std::chrono::steady_clock::time_point until);

    std::shared_ptr<DeviceModel> model_;
    std::shared_ptr<DeviceComm::QueueEntry> entry_;
    std::chrono::steady_clock::time_point deadline_;
    bool settled_ = false;
    bool acknowledged_ = false;
};

// What the user is told when the device did not acknowledge the stop.
inline constexpr const char kTestRFStopUnconfirmedText[] = UI_TEXT(
    "The device did not confirm the end of the RF test. It may still be transmitting: "
    "unplug it to stop it.");

// Sends the stop the model owes, if any, and waits up to kTestRFStopWait for it: what every way
// of closing the port does first. True when nothing was owed or the device acknowledged the stop.
bool sendOwedTestRFStop(const std::shared_ptr<DeviceModel>& model);
