#include "jobs/device_comm_task.h"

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

DeviceComm::Bytes DeviceCommTask::requestData(const DeviceComm::Msg& msg) {
    DeviceComm::MsgResponse response = request(msg);
    expectData(response);
    return std::move(response.payload);
}

void DeviceCommTask::requestAck(const DeviceComm::Msg& msg) { expectAck(request(msg)); }

uint8_t DeviceCommTask::queryMode() {
    const uint8_t mode = readLE<uint8_t>(requestData(makeRequest(MsgType::GetMode)), 0);
    model->setMode(mode);
    return mode;
}

void DeviceCommTask::queryInfo() {
    const DeviceComm::Bytes reply = requestData(makeRequest(MsgType::GetInfo));
    // A reply proves there is a model. The copy keeps deviceId and deviceKey, which only the
    // settings load reads.
    DeviceInfo info = model->info();
    readDeviceInfo(reply, info);
    model->setInfo(info);
}
