#pragma once
// The jobs that move the WSPR settings between the device and the model, one device variable per
// request. Which optional variables (CW ident, filter type, options) take part depends on the
// firmware version. Both jobs write the model only in their last step, so a failed job leaves
// the model's settings as they were; a failed save may leave the device with a mixture of old
// and new values.

#include <cstdint>
#include <memory>

#include "devicelink/msg.h"
#include "devicelink/wspr_settings.h"
#include "jobs/device_comm_task.h"

// Reads the device information and every settings variable into the model. Optional variables
// are decided by the version read in this job (the model's may be stale); those the firmware
// lacks are set to 0 or empty without asking.
class Task_WSPRLoad : public DeviceCommTask {
public:
    using DeviceCommTask::DeviceCommTask;
    void run() override;

private:
    DeviceComm::Bytes readVar(uint16_t id);
};

// Writes the record it is given to the device exactly as it is, then makes it the model's record.
// It checks and changes nothing: settingsToSave (settings/settings_save.h) makes the record.
// Optional variables are decided by the model's firmware version; those it lacks are not written
// but still end up in the model.
class Task_WSPRSave : public DeviceCommTask {
public:
    Task_WSPRSave(std::shared_ptr<DeviceModel> model, WsprSettings settings);
    void run() override;

private:
    const WsprSettings settings_;
};
