#include "jobs/device_comm_task.h"

#include <stdexcept>
#include <utility>

#include "devicelink/connection.h"
#include "devicelink/messages.h"

DeviceCommTask::DeviceCommTask(std::shared_ptr<DeviceModel> model) : model(std::move(model)) {}

DeviceComm::MsgResponse DeviceCommTask::request(const DeviceComm::Msg& msg) {
    const std::shared_ptr<DeviceComm::Connection> connection =
        model ? model->connection() : nullptr;
    if (!connection) return DeviceComm::MsgResponse();
    return connection->sendMsg(msg);
}

DeviceComm::MsgResponse DeviceCommTask::requestTracked(const DeviceComm::Msg& msg) {
    DeviceComm::MsgResponse response = request(msg);
    if (response.mayBeStale) sawStale_ = true;
    lastRefused_ = response.received && response.type == MsgType::Error;
    lastMayBeStale_ = response.mayBeStale;
    return response;
}

// A reply of the wrong type that may be stale is not the device's answer to this request: a
// trusted read reads the pass again instead of failing on it.
void DeviceCommTask::expectType(const DeviceComm::MsgResponse& response, uint32_t type) const {
    if (response.received && response.type != type && readAgainOnUnfit()) {
        try {
            checkResponse(response, type);
        } catch (...) {
            throw UnfitReply{std::current_exception()};
        }
    }
    checkResponse(response, type);
}

bool DeviceCommTask::readAgainOnUnfit() const {
    // Only a reply that may be stale is worth reading again; one that came in step is the
    // device's answer, and its failure is the job's.
    return inTrustedRead_ && lastMayBeStale_;
}

void DeviceCommTask::failTooShort() const {
    const std::logic_error tooShort("Message too short");
    if (readAgainOnUnfit()) throw UnfitReply{std::make_exception_ptr(tooShort)};
    throw tooShort;
}

DeviceComm::Bytes DeviceCommTask::requestData(const DeviceComm::Msg& msg) {
    DeviceComm::MsgResponse response = requestTracked(msg);
    expectType(response, MsgType::Data);
    return std::move(response.payload);
}

void DeviceCommTask::requestAck(const DeviceComm::Msg& msg) {
    expectType(requestTracked(msg), MsgType::Ack);
}

DeviceComm::Bytes DeviceCommTask::readVariable(uint16_t id) {
    DeviceComm::Bytes value = requestData(makeReadVar(id));
    const size_t size = numericWidth(wireForm(id));
    if (size != 0 && value.size() != size) {
        // Too short to read is no value at all; longer reads, but is looked at again.
        if (value.size() < size) failTooShort();
        markStale();
    }
    return value;
}

void DeviceCommTask::markStale() {
    sawStale_ = true;
    const std::shared_ptr<DeviceComm::Connection> connection =
        model ? model->connection() : nullptr;
    if (connection) connection->resyncBeforeNextWrite();
}

uint8_t DeviceCommTask::queryMode() {
    const uint8_t mode = readTrusted([this] { return readMode(); });
    model->setMode(mode);
    return mode;
}

void DeviceCommTask::queryInfo() {
    const DeviceComm::Bytes reply = readTrusted([this] {
        DeviceComm::Bytes info = requestData(makeRequest(MsgType::GetInfo));
        if (info.size() < kGetInfoReplySize) failTooShort();
        if (info.size() != kGetInfoReplySize) markStale();
        return info;
    });
    // A reply proves there is a model. The copy keeps deviceId and deviceKey, which only the
    // settings load reads.
    DeviceInfo info = model->info();
    readDeviceInfo(reply, info);
    model->setInfo(info);
}

uint8_t DeviceCommTask::readMode() {
    const DeviceComm::Bytes mode = requestData(makeRequest(MsgType::GetMode));
    if (mode.empty()) failTooShort();
    if (mode.size() != 1) markStale();
    return mode[0];
}
