#pragma once
// The two jobs the main window runs around a connection: identifying the device once the port is
// open, and refreshing its mode and running status while it stays connected.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "devicelink/msg.h"
#include "jobs/device_comm_task.h"
#include "jobs/device_model.h"

// Reads the device mode and information. A device waiting in its bootloader with a valid
// application is restarted into it and read again; one that stays in the bootloader fails the
// job (unless the connect is for a firmware update), which keeps the mode and information read
// before the restart. A device whose bootloader
// has no valid application (mode 2 and above) is left for the main window to handle.
class Task_Connect : public DeviceCommTask {
public:
    // What a device that stays in its bootloader after the restart means.
    enum class StaysInBootloader {
        Fails,     // the window's connect: settings cannot be changed there
        Connects,  // a connect for a firmware update, which works in the bootloader: the job
                   // succeeds with mode 1 and the bootloader's information
    };

    explicit Task_Connect(std::shared_ptr<DeviceModel> model,
                          StaysInBootloader staying = StaysInBootloader::Fails)
        : DeviceCommTask(std::move(model)), staying_(staying) {}
    void run() override;

private:
    const StaysInBootloader staying_;
};

// Reads the device mode and, while the application runs a firmware that knows the request, the
// running status. In a bootloader the status keeps its last value. Created anew for every poll.
class Task_StatusCheck : public DeviceCommTask {
public:
    using DeviceCommTask::DeviceCommTask;
    void run() override;
};

// Stores a GetStatus reply in the model: the 16-bit status, and the detail byte only for status 2
// (the status is stored first, so a status 2 reply without its detail byte leaves status 2 with
// the previous detail). Throws std::logic_error "Message too short" for a reply shorter than
// what it must hold.
void applyStatusReply(DeviceModel& model, const DeviceComm::Bytes& payload);

// The line the window shows for a running status and its detail byte (the detail only matters
// for status 2, "active"), in English; the window looks each text up in its catalogue.
std::string deviceStatusText(uint32_t status, uint32_t detail);
