#pragma once
// One simulated device behind the virtual serial port /dev/ttyVSIM0, for tests that talk to it
// through the real libserialport. Needs the private mount namespace that device_test_main enters.
// Only one exists at a time: the port name is fixed.

#include <memory>
#include <utility>

#include "devicelink/connection.h"
#include "devicelink/serial_port.h"
#include "sim/sim_device.h"
#include "sim/vserial.h"

class SimulatedDevice {
public:
    explicit SimulatedDevice(vsim::SimConfig config = vsim::SimConfig())
        : sim_(std::make_unique<vsim::SimDevice>(std::move(config))),
          port_(std::make_unique<vsim::VirtualPort>(sim_->slavePath())) {}

    vsim::SimDevice& sim() { return *sim_; }
    const std::string& portName() const { return port_->devicePath(); }

    // Pulls the cable and plugs the same device in again (vsim::SimDevice::replug: its flash and
    // settings stay), under the same port name. A connection to the old port sees the device gone.
    void replug() {
        sim_->vanish();
        port_.reset();  // frees the port name; it refers to the old pty
        sim_->replug();
        port_ = std::make_unique<vsim::VirtualPort>(sim_->slavePath());
    }

    // A new connection on the virtual port; throws like Connection's constructor.
    std::shared_ptr<DeviceComm::Connection> connect() const {
        return std::make_shared<DeviceComm::Connection>(SerialPort::byName(portName()));
    }

private:
    // The port goes before the device: it refers to the device's pty.
    std::unique_ptr<vsim::SimDevice> sim_;
    std::unique_ptr<vsim::VirtualPort> port_;
};
