#pragma once
// The base of every job that talks to the device. A job holds the device model for its whole life
// and sends one request at a time through the model's connection, waiting for each reply on the
// job's own thread (normally the model's runner).
//
// Failures are exceptions with the texts the user reads (see devicelink/messages.h): a request
// without a model or without a connection fails like a device that never answered, so callers
// need no special case for either. Nothing here throws anything not derived from std::exception.

#include <cstdint>
#include <memory>

#include "devicelink/msg.h"
#include "jobs/async_task.h"
#include "jobs/device_model.h"

class DeviceCommTask : public AsyncTask {
public:
    explicit DeviceCommTask(std::shared_ptr<DeviceModel> model);

    // Sends the request through the model's connection and waits for the response. With no model
    // or no connection it returns at once a response with `received` false. The connection is
    // taken from the model once, so the GUI thread replacing it meanwhile cannot pull it away
    // from under a waiting request.
    DeviceComm::MsgResponse request(const DeviceComm::Msg& msg);

    // Reads the mode byte (DeviceMode) into the model and returns it. Leaves the model unchanged
    // when it throws.
    uint8_t queryMode();

    // Reads the hardware words and the firmware version into the model's info; deviceId and
    // deviceKey keep their values. Leaves the model unchanged when it throws.
    void queryInfo();

    const std::shared_ptr<DeviceModel> model;

protected:
    // A request whose reply must be Data; returns that reply's payload.
    DeviceComm::Bytes requestData(const DeviceComm::Msg& msg);
    // A request whose reply must be Ack.
    void requestAck(const DeviceComm::Msg& msg);
};
