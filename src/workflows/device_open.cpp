/*
 * Swaps a model's connection for a newly opened port, and turns whatever goes wrong in opening it
 * into one exception type. Each open begins with a full close, so a failed one leaves the model
 * with a null connection.
 */
#include "workflows/device_open.h"

#include <utility>

#include "devicelink/connection.h"
#include "devicelink/port_open_error.h"
#include "devicelink/system_view.h"
#include "jobs/test_rf_job.h"

namespace {

std::string joined(const UserText& error, const DeviceComm::Diagnosis& diagnosis,
                   const std::function<std::string(const UserText&)>& show) {
    const std::string findings = DeviceComm::diagnosisText(diagnosis, show);
    return findings.empty() ? show(error) : show(error) + "\n\n" + findings;
}

}  // namespace

// The base is initialised before the members, so joined() reads both parameters before they are
// moved from.
DeviceOpenFailure::DeviceOpenFailure(UserText error_, DeviceComm::Diagnosis diagnosis_)
    : std::runtime_error(joined(error_, diagnosis_, english)),
      error(std::move(error_)),
      diagnosis(std::move(diagnosis_)) {}

std::string DeviceOpenFailure::text(const std::function<std::string(const UserText&)>& show) const {
    return joined(error, diagnosis, show);
}

void openDevice(const std::shared_ptr<DeviceModel>& model, const std::string& portName,
                const std::function<SerialPort()>& findPort) {
    closeDevice(model);
    try {
        // findPort() runs inside the try, so its own exceptions are translated too.
        model->setConnection(std::make_shared<DeviceComm::Connection>(findPort()));
    } catch (const DeviceComm::PortOpenError& error) {
        throw DeviceOpenFailure(
            userTextOf(error),
            DeviceComm::diagnosePort(DeviceComm::HostSystemView(), portName, error.failure));
    } catch (const std::exception& error) {
        // Without a PortOpenError there is no failure value to diagnose, so the diagnosis stays
        // empty.
        throw DeviceOpenFailure(userTextOf(error), DeviceComm::Diagnosis{});
    }
}

void openDevice(const std::shared_ptr<DeviceModel>& model, const std::string& portName) {
    openDevice(model, portName, [&] { return SerialPort::byName(portName); });
}

void closeDevice(const std::shared_ptr<DeviceModel>& model) {
    sendOwedTestRFStop(model);
    // Closed explicitly, since another holder of the shared pointer could keep the connection
    // alive.
    if (const auto connection = model->connection()) connection->closePort();
    model->setConnection(nullptr);
}
