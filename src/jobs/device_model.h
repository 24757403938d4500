#pragma once
// The shared record of one device: its connection, what was last read from it, and the runner
// that carries out its jobs one after another. Shared (std::shared_ptr) by the main window, every
// job it starts and the dialogs it opens.
//
// Jobs write the model on their runner thread while the GUI thread reads it, so every field is
// read and replaced under the model's own lock and handed out as a copy: no torn reads, and a
// connection taken from the model stays alive for as long as the taker holds it even if the GUI
// thread replaces it meanwhile.

#include <cstdint>
#include <memory>
#include <mutex>

#include "devicelink/connection.h"
#include "devicelink/messages.h"
#include "devicelink/wspr_settings.h"
#include "jobs/async_task.h"

class DeviceModel {
public:
    DeviceModel() = default;
    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;
    virtual ~DeviceModel() = default;

    // Empty until the first successful connect; replaced on every connect, emptied on disconnect.
    // Replacing it also forgets the RF test stop owed on the connection that goes.
    std::shared_ptr<DeviceComm::Connection> connection() const;
    void setConnection(std::shared_ptr<DeviceComm::Connection> connection);

    // Whether the device may still be in its RF test: set when a test request is queued, cleared
    // when the device acknowledges a stop (see TestRFStop in jobs/test_rf_job.h).
    bool testRFStopOwed() const;
    void setTestRFStopOwed(bool owed);

    WsprSettings settings() const;
    void setSettings(const WsprSettings& settings);
    DeviceInfo info() const;
    void setInfo(const DeviceInfo& info);
    uint8_t mode() const;
    void setMode(uint8_t mode);
    uint32_t status() const;
    void setStatus(uint32_t status);
    // Updated only when a status read gave 2.
    uint32_t statusDetail() const;
    void setStatusDetail(uint32_t detail);

    bool isHardwareVariant2() const;
    // The upper limit of the maximum run time, in days.
    int maxRunTimeDays() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<DeviceComm::Connection> connection_;
    WsprSettings settings_;
    DeviceInfo info_;
    uint8_t mode_ = 0;
    uint32_t status_ = 0;
    uint32_t statusDetail_ = 0;
    bool testRFStopOwed_ = false;

public:
    // Declared last so that it stops (after the job it is running) before the fields above go.
    AsyncTaskRunner runner;
};
