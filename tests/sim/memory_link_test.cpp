// The simulated device's in-memory link as the program's transport sees it: a device plugged in
// again comes back on a new link and the old one stays hung up, as a pty does; a closed end fails
// alone; and the link the device was made with decides how the program reaches it. Needs no root.

#include "sim/memory_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "devicelink/connection.h"
#include "devicelink/messages.h"
#include "devicelink/transport.h"
#include "sim/sim_device.h"

namespace {

using DeviceComm::Bytes;
using vsim::LinkKind;
using vsim::SimConfig;
using vsim::SimDevice;

TEST(MemoryLink, AReplugLeavesTheOldEndsHungUpAndTheNewOneAnswers) {
    SimDevice device(SimConfig(), LinkKind::InMemory);
    EXPECT_TRUE(device.slavePath().empty());
    std::unique_ptr<DeviceComm::Transport> old = device.openInMemory();
    EXPECT_EQ(old->name(), vsim::kMemoryLinkName);
    ASSERT_TRUE(DeviceComm::Connection(device.openInMemory())
                    .sendMsg(makeRequest(MsgType::GetMode))
                    .received);

    device.replug();

    const Bytes frame = DeviceComm::encodeFrame(makeRequest(MsgType::GetMode));
    uint8_t buffer[64];
    EXPECT_LT(old->read(buffer, sizeof buffer), 0);
    EXPECT_FALSE(old->write(frame.data(), frame.size(), 100));
    EXPECT_EQ(device.requestCount(), 1u);  // nothing the old end sent reached the device

    DeviceComm::Connection link(device.openInMemory());
    const DeviceComm::MsgResponse mode = link.sendMsg(makeRequest(MsgType::GetMode));
    ASSERT_TRUE(mode.received);
    EXPECT_EQ(mode.payload, Bytes{0});
    EXPECT_EQ(device.requestCount(), 2u);
}

TEST(MemoryLink, AClosedEndFailsWhileAnotherEndOfTheSameLinkWorks) {
    SimDevice device(SimConfig(), LinkKind::InMemory);
    std::unique_ptr<DeviceComm::Transport> closed = device.openInMemory();
    closed->close();
    closed->close();  // closing again is harmless
    const Bytes frame = DeviceComm::encodeFrame(makeRequest(MsgType::GetMode));
    uint8_t buffer[64];
    EXPECT_FALSE(closed->write(frame.data(), frame.size(), 100));
    EXPECT_LT(closed->read(buffer, sizeof buffer), 0);

    DeviceComm::Connection link(device.openInMemory());
    EXPECT_TRUE(link.sendMsg(makeRequest(MsgType::GetMode)).received);
    EXPECT_EQ(device.requestCount(), 1u);
}

TEST(MemoryLink, ADeviceOnAPtyHasNoInMemoryEnd) {
    SimDevice device;
    EXPECT_FALSE(device.slavePath().empty());
    EXPECT_THROW(device.openInMemory(), std::logic_error);
}

}  // namespace
