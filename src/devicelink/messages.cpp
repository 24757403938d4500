#include "devicelink/messages.h"

using DeviceComm::Bytes;
using DeviceComm::Msg;

void appendLE(Bytes& payload, const std::string& text) {
    payload.insert(payload.end(), text.begin(), text.end());
}

std::string payloadText(const Bytes& payload) {
    std::string text;
    for (uint8_t b : payload) {
        if (b == 0) break;
        text.push_back(static_cast<char>(b));
    }
    return text;
}

WireForm wireForm(uint16_t varId) {
    switch (varId) {
        case VarId::Value1:
        case VarId::ChangeCounter:
        case VarId::DeviceId:
        case VarId::Frequency:
            return WireForm::U64;
        case VarId::DeviceKey:
            return WireForm::Raw;
        case VarId::Locator:
        case VarId::Callsign:
        case VarId::CwCallsign:
            return WireForm::Text;
        case VarId::PaBias:
            return WireForm::U16;
        case VarId::OutputPower:
        case VarId::ReportedPower:
            return WireForm::S8;
        case VarId::RepeatRate:
        case VarId::FilterType:
        case VarId::Options:
            return WireForm::U8;
        case VarId::MaxRunTime:
            return WireForm::S64;
        case VarId::CwIdentFrequency:
            return WireForm::U32;
        default:
            return WireForm::Unknown;
    }
}

namespace {

size_t numericWidth(WireForm form) {
    switch (form) {
        case WireForm::U8:
        case WireForm::S8:
            return 1;
        case WireForm::U16:
            return 2;
        case WireForm::U32:
            return 4;
        case WireForm::U64:
        case WireForm::S64:
            return 8;
        default:
            return 0;
    }
}

Msg writeVarHeader(uint16_t varId) {
    Msg msg;
    msg.type = MsgType::WriteVar;
    appendLE(msg.payload, varId);
    return msg;
}

}  // namespace

Msg makeReadVar(uint16_t varId) {
    Msg msg;
    msg.type = MsgType::ReadVar;
    appendLE(msg.payload, varId);
    return msg;
}

Msg makeWriteVarBits(uint16_t varId, uint64_t value) {
    const size_t width = numericWidth(wireForm(varId));
    if (width == 0) {
        throw std::invalid_argument("Variable " + std::to_string(varId) + " is not numeric");
    }
    Msg msg = writeVarHeader(varId);
    for (size_t i = 0; i < width; ++i) msg.payload.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return msg;
}

Msg makeWriteVar(uint16_t varId, const std::string& text) {
    if (wireForm(varId) != WireForm::Text) {
        throw std::invalid_argument("Variable " + std::to_string(varId) + " is not text");
    }
    Msg msg = writeVarHeader(varId);
    appendLE(msg.payload, text);
    return msg;
}

Msg makeRequest(uint32_t type, Bytes payload, uint32_t responseTimeoutMs) {
    Msg msg;
    msg.type = type;
    msg.payload = std::move(payload);
    msg.responseTimeoutMs = responseTimeoutMs;
    return msg;
}

void checkResponse(const DeviceComm::MsgResponse& response, uint32_t expectedType) {
    if (!response.received) {
        throw std::runtime_error("Communication with device failed - no response received.");
    }
    if (expectedType != MsgType::Error && response.type == MsgType::Error) {
        throw std::runtime_error("Error reading from device: " + payloadText(response.payload));
    }
    if (response.type != expectedType) {
        throw std::runtime_error("Error reading from device: unexpected response type.");
    }
}

void readDeviceInfo(const Bytes& payload, DeviceInfo& info) {
    if (payload.size() < kGetInfoReplySize) throw std::logic_error("Message too short");
    info.hardware.hardwareVariant = readLE<uint32_t>(payload, 0);
    info.hardware.hardwareRevision = readLE<uint32_t>(payload, 4);
    info.hardware.hardwareWord3 = readLE<uint32_t>(payload, 8);
    info.firmwareVersion.major = readLE<uint32_t>(payload, 12);
    info.firmwareVersion.minor = readLE<uint32_t>(payload, 16);
    info.firmwareVersion.patch = readLE<uint32_t>(payload, 20);
    info.firmwareVersion.buildDate = readLE<uint32_t>(payload, 24);
}
