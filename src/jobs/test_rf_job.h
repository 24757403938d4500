#pragma once
// The RF output test: the device transmits a plain carrier at a frequency and PA bias chosen by
// hand, until it is told to stop. A test request switches the device into its RF test mode (or
// moves it to new values while it is there); the stop request returns it to its WSPR schedule.
// Both are answered with Ack.

#include <cstdint>

#include "devicelink/msg.h"
#include "jobs/device_comm_task.h"

// TestRF with mode 4 (the device's "test mode - RF output" status), the frequency in whole hertz
// and the raw PA bias value, all little-endian: 12 payload bytes.
DeviceComm::Msg makeTestRFRequest(uint64_t frequency, uint16_t bias);

// TestRF with mode 1 (the device's "WSPR mode, waiting to start" status): 2 payload bytes.
DeviceComm::Msg makeTestRFStopRequest();

// Sends one test request and requires its Ack. Fails with the texts of expectAck
// (devicelink/messages.h): no reply, the device's error text, or a reply of another type.
class Task_TestRF : public DeviceCommTask {
public:
    using DeviceCommTask::DeviceCommTask;
    void run() override;

    // Set before the job is queued.
    uint64_t frequency = 0;
    uint16_t bias = 0;
};
