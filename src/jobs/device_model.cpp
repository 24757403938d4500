/*
 * Keeps one device's state behind a single mutex, held just long enough to copy, replace or
 * compare a field. Two getter calls in a row may see different moments, so values that must match
 * have to come from one call, and reading info, changing it and storing it back is not one atomic
 * step. The connection and the owed RF test stop are the pair that changes together.
 */
#include "jobs/device_model.h"

#include <utility>

#include "devicelink/boards.h"

std::shared_ptr<DeviceComm::Connection> DeviceModel::connection() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_;
}

void DeviceModel::setConnection(std::shared_ptr<DeviceComm::Connection> connection) {
    std::shared_ptr<DeviceComm::Connection> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::exchange(connection_, std::move(connection));
        // Cleared under the same lock as the exchange, so no reader sees the new connection with
        // the old one's debt. Passing null clears it too, so an owed stop has to be sent before
        // this call.
        testRFStopOwed_ = false;
    }
    // `old` may be the last reference: its port closes and its thread is joined here, outside
    // the model's lock.
}

bool DeviceModel::testRFStopOwed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return testRFStopOwed_;
}

void DeviceModel::setTestRFStopOwed(bool owed) {
    std::lock_guard<std::mutex> lock(mutex_);
    testRFStopOwed_ = owed;
}

WsprSettings DeviceModel::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

void DeviceModel::setSettings(const WsprSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
}

DeviceInfo DeviceModel::info() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_;
}

void DeviceModel::setInfo(const DeviceInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    info_ = info;
}

uint8_t DeviceModel::mode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

void DeviceModel::setMode(uint8_t mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
}

uint32_t DeviceModel::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void DeviceModel::setStatus(uint32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
}

uint32_t DeviceModel::statusDetail() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statusDetail_;
}

void DeviceModel::setStatusDetail(uint32_t detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusDetail_ = detail;
}

bool DeviceModel::isHardwareVariant2() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_.hardware.hardwareVariant == kBirchBoard;
}

int DeviceModel::maxRunTimeDays() const {
    // info() locks and releases the mutex itself; it is not recursive, so holding it here as well
    // would deadlock.
    return ::maxRunTimeDays(info().hardware.hardwareVariant);
}
