#include "settings/settings_jobs.h"

#include <string>
#include <utility>

#include "devicelink/messages.h"

DeviceComm::Bytes Task_WSPRLoad::readVar(uint16_t id) { return requestData(makeReadVar(id)); }

void Task_WSPRLoad::run() {
    const DeviceComm::Bytes infoReply = requestData(makeRequest(MsgType::GetInfo));
    // Past the first reply there is a model. Everything goes into copies first, so that a failure
    // on the way leaves the model as it was.
    WsprSettings s = model->settings();
    DeviceInfo info = model->info();
    readDeviceInfo(infoReply, info);

    s.value1 = readLE<uint64_t>(readVar(VarId::Value1), 0);
    info.deviceId = readLE<uint64_t>(readVar(VarId::DeviceId), 0);
    info.deviceKey = readVar(VarId::DeviceKey);
    s.changeCounter = readLE<uint64_t>(readVar(VarId::ChangeCounter), 0);
    s.callsign = payloadText(readVar(VarId::Callsign));
    s.locator = payloadText(readVar(VarId::Locator));
    s.reportedPower = readLE<int8_t>(readVar(VarId::ReportedPower), 0);
    s.outputPower = readLE<int8_t>(readVar(VarId::OutputPower), 0);
    s.paBias = readLE<uint16_t>(readVar(VarId::PaBias), 0);
    // The run time and the frequency travel as 64 bits but fit in 32; the low half is the value.
    s.maxRunTime = static_cast<int32_t>(
        static_cast<uint32_t>(readLE<uint64_t>(readVar(VarId::MaxRunTime), 0)));
    s.repeatRate = readLE<uint8_t>(readVar(VarId::RepeatRate), 0);
    s.frequency = static_cast<uint32_t>(readLE<uint64_t>(readVar(VarId::Frequency), 0));

    const FirmwareVersion& firmware = info.firmwareVersion;
    if (firmware.supportsCwIdent()) {
        s.cwIdentFrequency = readLE<uint32_t>(readVar(VarId::CwIdentFrequency), 0);
        s.cwCallsign = payloadText(readVar(VarId::CwCallsign));
    } else {
        s.cwIdentFrequency = 0;
        s.cwCallsign.clear();
    }
    s.filterType = firmware.supportsSetting(VarId::FilterType)
                       ? readLE<uint8_t>(readVar(VarId::FilterType), 0)
                       : 0;
    s.options =
        firmware.supportsSetting(VarId::Options) ? readLE<uint8_t>(readVar(VarId::Options), 0) : 0;

    model->setSettings(s);
    model->setInfo(info);
}

Task_WSPRSave::Task_WSPRSave(std::shared_ptr<DeviceModel> model, WsprSettings settings)
    : DeviceCommTask(std::move(model)), settings_(std::move(settings)) {}

void Task_WSPRSave::run() {
    requestAck(makeWriteVar(VarId::Callsign, settings_.callsign));
    requestAck(makeWriteVar(VarId::Locator, settings_.locator));
    requestAck(makeWriteVar(VarId::OutputPower, settings_.outputPower));
    requestAck(makeWriteVar(VarId::PaBias, settings_.paBias));
    requestAck(makeWriteVar(VarId::ReportedPower, settings_.reportedPower));
    requestAck(makeWriteVar(VarId::MaxRunTime, settings_.maxRunTime));
    requestAck(makeWriteVar(VarId::RepeatRate, settings_.repeatRate));
    requestAck(makeWriteVar(VarId::Frequency, settings_.frequency));
    requestAck(makeWriteVar(VarId::ChangeCounter, settings_.changeCounter));

    // Past the first acknowledged write there is a model.
    const FirmwareVersion firmware = model->info().firmwareVersion;
    if (firmware.supportsCwIdent()) {
        requestAck(makeWriteVar(VarId::CwIdentFrequency, settings_.cwIdentFrequency));
        requestAck(makeWriteVar(VarId::CwCallsign, settings_.cwCallsign));
    }
    if (firmware.supportsSetting(VarId::FilterType)) {
        requestAck(makeWriteVar(VarId::FilterType, static_cast<uint8_t>(settings_.filterType)));
    }
    if (firmware.supportsSetting(VarId::Options)) {
        requestAck(makeWriteVar(VarId::Options, settings_.options));
    }

    model->setSettings(settings_);
}
