#include "jobs/test_rf_job.h"

#include <utility>

#include "devicelink/message_types.h"
#include "devicelink/messages.h"

DeviceComm::Msg makeTestRFRequest(uint64_t frequency, uint16_t bias) {
    DeviceComm::Bytes payload;
    appendLE(payload, static_cast<uint16_t>(DeviceStatus::TestRF));
    appendLE(payload, frequency);
    appendLE(payload, bias);
    return makeRequest(MsgType::TestRF, std::move(payload));
}

DeviceComm::Msg makeTestRFStopRequest() {
    DeviceComm::Bytes payload;
    appendLE(payload, static_cast<uint16_t>(DeviceStatus::WaitingToStart));
    return makeRequest(MsgType::TestRF, std::move(payload));
}

void Task_TestRF::run() { requestAck(makeTestRFRequest(frequency, bias)); }
