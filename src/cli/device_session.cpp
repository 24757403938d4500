#include "cli/device_session.h"

#include "devicelink/message_types.h"
#include "devicelink/ui_text.h"
#include "jobs/connect_jobs.h"
#include "settings/settings_jobs.h"
#include "workflows/device_open.h"
#include "workflows/firmware_update.h"

namespace cli {
namespace {

// Runs a job on this thread; its failure text ends the command.
void run(AsyncTask& job, const std::string& prefix = std::string()) {
    job.execute();
    if (!job.succeeded) throw CliFailure(kExitFailed, prefix + english(job.errorText));
}

}  // namespace

DeviceSession::DeviceSession(const std::string& portName) : model(std::make_shared<DeviceModel>()) {
    try {
        openDevice(model, portName);
    } catch (const DeviceOpenFailure& failure) {
        // As the window shows it: the error, then why the port cannot be used and what to do.
        throw CliFailure(kExitFailed, failure.what());
    }
}

DeviceSession::~DeviceSession() { closeDevice(model); }

void DeviceSession::connect() {
    Task_Connect job(model);
    run(job, std::string(kUnableToConnectText) + "\n");
}

void DeviceSession::connectForUpdate() {
    Task_Connect job(model, Task_Connect::StaysInBootloader::Connects);
    run(job, std::string(kUnableToConnectText) + "\n");
}

void DeviceSession::requireApplication() const {
    if (model->mode() != DeviceMode::Application) {
        throw CliFailure(kExitFailed, kNoValidFirmwareText);
    }
}

void DeviceSession::readStatus() {
    Task_StatusCheck job(model);
    run(job);
}

void DeviceSession::load() {
    // The command line makes no statistics link, so it never reads the device key.
    Task_WSPRLoad job(model, Task_WSPRLoad::DeviceKey::Skip);
    run(job);
}

void DeviceSession::save(const WsprSettings& settings) {
    Task_WSPRSave job(model, settings);
    run(job);
}

}  // namespace cli
