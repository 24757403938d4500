#pragma once
// The reply time-out the tests run with. The device answers within the link's 100 ms; the
// simulated device answers from a thread of the test's own process, which a loaded machine
// (sanitizers, ctest -j, builds alongside) can keep waiting longer than that. The link would take
// such a wait for a lost reply and send the request again, and a test that compares the device's
// request log would see the request twice. So the tests' mains set kTestResponseTimeoutMs for
// every request that names no time-out of its own; tests about time-outs, retries and late
// replies put the device's own time-out back for as long as they run, with ResponseTimeoutScope.

#include <cstdint>

#include "devicelink/connection.h"

constexpr uint32_t kTestResponseTimeoutMs = 1000;

class ResponseTimeoutScope {
public:
    explicit ResponseTimeoutScope(uint32_t ms = DeviceComm::kDefaultResponseTimeoutMs)
        : before_(DeviceComm::defaultResponseTimeoutMs()) {
        DeviceComm::setDefaultResponseTimeoutMs(ms);
    }
    ~ResponseTimeoutScope() { DeviceComm::setDefaultResponseTimeoutMs(before_); }
    ResponseTimeoutScope(const ResponseTimeoutScope&) = delete;
    ResponseTimeoutScope& operator=(const ResponseTimeoutScope&) = delete;

private:
    uint32_t before_;
};
