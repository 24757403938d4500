#pragma once
// Opening a device's port for a model, as both programs do it: the RF test stop owed on the
// connection being replaced goes out first, that connection's port is closed, then the new
// port is opened and claimed. A port that will not open is explained: the failure comes with
// why the port cannot be used and what to do about it (the port doctor's findings).

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "devicelink/port_doctor.h"
#include "devicelink/serial_port.h"
#include "devicelink/ui_text.h"
#include "jobs/device_model.h"

// What a device found waiting in its bootloader without valid firmware is told.
inline constexpr const char kNoValidFirmwareText[] =
    UI_TEXT("No valid firmware loaded - please update the firmware");

// A port that could not be opened. what() is the English text with the findings.
class DeviceOpenFailure : public std::runtime_error {
public:
    DeviceOpenFailure(UserText error, DeviceComm::Diagnosis diagnosis);

    // The error, then (after a blank line) the findings, each text turned into the user's
    // language by `show`.
    std::string text(const std::function<std::string(const UserText&)>& show) const;

    const UserText error;
    const DeviceComm::Diagnosis diagnosis;
};

// Opens the port `findPort` gives (it may throw PortOpenError itself, when the port has gone) and
// makes it the model's connection. On failure the model is left without a connection and
// DeviceOpenFailure is thrown; `portName` is the name the diagnosis looks at.
void openDevice(const std::shared_ptr<DeviceModel>& model, const std::string& portName,
                const std::function<SerialPort()>& findPort);
// The same for a port known by its system name.
void openDevice(const std::shared_ptr<DeviceModel>& model, const std::string& portName);

// Sends the stop an RF test still owes, closes the port and forgets the connection: what every
// way of letting go of a device does.
void closeDevice(const std::shared_ptr<DeviceModel>& model);
