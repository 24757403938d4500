// Main of the device link's and the device jobs' tests over the in-memory link: the tests of
// tests/device that need no real port, with the simulated device in this process behind an
// in-memory transport instead of the virtual serial port. No mount namespace, so no root.

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "response_timeout.h"

int main(int argc, char** argv) {
    SimulatedDevice::defaultLink() = SimulatedDevice::Link::InMemory;
    DeviceComm::setDefaultResponseTimeoutMs(kTestResponseTimeoutMs);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
