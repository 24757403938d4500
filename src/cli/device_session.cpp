#include "cli/device_session.h"

#include "devicelink/connection.h"
#include "devicelink/message_types.h"
#include "devicelink/port_doctor.h"
#include "devicelink/serial_port.h"
#include "devicelink/ui_text.h"
#include "jobs/connect_jobs.h"
#include "jobs/test_rf_job.h"
#include "settings/settings_jobs.h"

namespace cli {
namespace {

// Runs a job on this thread; its failure text ends the command.
void run(AsyncTask& job, const std::string& prefix = std::string()) {
    job.execute();
    if (!job.succeeded) throw CliFailure(kExitFailed, prefix + english(job.errorText));
}

}  // namespace

DeviceSession::DeviceSession(const std::string& portName) : model(std::make_shared<DeviceModel>()) {
    // As the window shows it: the error, then why the port cannot be used and what to do.
    const auto failed = [&](const std::string& error, DeviceComm::OpenFailure failure) {
        const std::string findings = DeviceComm::diagnosisText(
            DeviceComm::diagnosePort(DeviceComm::HostSystemView(), portName, failure),
            [](const UserText& text) { return english(text); });
        return CliFailure(kExitFailed, findings.empty() ? error : error + "\n\n" + findings);
    };
    try {
        model->setConnection(
            std::make_shared<DeviceComm::Connection>(SerialPort::byName(portName)));
    } catch (const DeviceComm::PortOpenError& error) {
        throw failed(error.what(), error.failure);
    } catch (const std::exception& error) {
        throw CliFailure(kExitFailed, english(userTextOf(error)));
    }
}

DeviceSession::~DeviceSession() {
    sendOwedTestRFStop(model);
    if (const auto connection = model->connection()) connection->closePort();
    model->setConnection(nullptr);
}

void DeviceSession::connect() {
    Task_Connect job(model);
    run(job, "Unable to connect.\n");
}

void DeviceSession::requireApplication() const {
    if (model->mode() != DeviceMode::Application) {
        throw CliFailure(kExitFailed, "No valid firmware loaded - please update the firmware");
    }
}

void DeviceSession::readStatus() {
    Task_StatusCheck job(model);
    run(job);
}

void DeviceSession::load() {
    Task_WSPRLoad job(model);
    run(job);
}

void DeviceSession::save(const WsprSettings& settings) {
    Task_WSPRSave job(model, settings);
    run(job);
}

}  // namespace cli
