#pragma once
// One simulated device and the connections to it, for tests that talk to it through a
// Connection. Over the virtual serial port /dev/ttyVSIM0 and the real libserialport (the real
// port's path; needs the private mount namespace that device_test_main enters, so root), or over
// an in-memory link in this process (no root). The test executable chooses: its main sets
// SimulatedDevice::defaultLink() before any test runs, so that the same tests run over both.
// Only one exists at a time: the port name is fixed.

#include <memory>
#include <string>
#include <utility>

#include "devicelink/connection.h"
#include "devicelink/serial_port.h"
#include "sim/memory_link.h"
#include "sim/sim_device.h"
#include "sim/vserial.h"

class SimulatedDevice {
public:
    using Link = vsim::LinkKind;

    // The link of every device made without naming one.
    static Link& defaultLink() {
        static Link link = Link::Pty;
        return link;
    }

    explicit SimulatedDevice(vsim::SimConfig config = vsim::SimConfig(), Link link = defaultLink())
        : sim_(std::make_unique<vsim::SimDevice>(std::move(config), link)) {
        if (link == Link::Pty) port_ = std::make_unique<vsim::VirtualPort>(sim_->slavePath());
    }

    vsim::SimDevice& sim() { return *sim_; }
    std::string portName() const { return port_ ? port_->devicePath() : vsim::kMemoryLinkName; }

    // Pulls the cable and plugs the same device in again (vsim::SimDevice::replug: its flash and
    // settings stay), under the same port name. A connection to the old port sees the device gone.
    void replug() {
        sim_->vanish();
        const bool pty = port_ != nullptr;
        port_.reset();  // frees the port name; it refers to the old pty
        sim_->replug();
        if (pty) port_ = std::make_unique<vsim::VirtualPort>(sim_->slavePath());
    }

    // A new connection to the device; throws like Connection's constructor.
    std::shared_ptr<DeviceComm::Connection> connect() const {
        if (!port_) return std::make_shared<DeviceComm::Connection>(sim_->openInMemory());
        return std::make_shared<DeviceComm::Connection>(SerialPort::byName(portName()));
    }

private:
    // The port goes before the device: it refers to the device's pty.
    std::unique_ptr<vsim::SimDevice> sim_;
    std::unique_ptr<vsim::VirtualPort> port_;  // null on the in-memory link
};
