#pragma once
// Building requests, checking replies and reading the values out of them. Every multi-byte
// integer in a payload is little-endian. The checks throw the texts the user reads:
//   std::runtime_error "Communication with device failed - no response received."
//   std::runtime_error "Error reading from device: <device's text>"
//   std::runtime_error "Error reading from device: unexpected response type."
//   std::logic_error   "Message too short"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "devicelink/boards.h"
#include "devicelink/firmware_version.h"
#include "devicelink/message_types.h"
#include "devicelink/msg.h"

// The three hardware words of the GetInfo reply.
struct HardwareInfo {
    uint32_t hardwareVariant = 0;  // kAlderBoard, kBirchBoard
    uint32_t hardwareRevision = 0;
    uint32_t hardwareWord3 = 0;

    bool isAlderHardware() const { return hardwareVariant == kAlderBoard; }
};

struct DeviceInfo {
    uint64_t deviceId = 0;        // variable 4; 0 means none
    DeviceComm::Bytes deviceKey;  // variable 5
    FirmwareVersion firmwareVersion;
    HardwareInfo hardware;
};

constexpr size_t kGetInfoReplySize = 28;

// The value of type T stored little-endian at `offset`; a payload too short for it throws
// std::logic_error "Message too short". Longer payloads are fine. T is one of int8_t, uint8_t,
// uint16_t, uint32_t, uint64_t, int64_t.
template <typename T>
T readLE(const DeviceComm::Bytes& payload, size_t offset) {
    static_assert(std::is_integral_v<T>, "readLE reads integers");
    if (offset > payload.size() || payload.size() - offset < sizeof(T)) {
        throw std::logic_error("Message too short");
    }
    std::make_unsigned_t<T> value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<std::make_unsigned_t<T>>(payload[offset + i]) << (8 * i);
    }
    return static_cast<T>(value);
}

// Appends the value's bytes, least significant first; the width is that of T.
template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
void appendLE(DeviceComm::Bytes& payload, T value) {
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) payload.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}
// Text goes out as its characters: no terminator, no length.
void appendLE(DeviceComm::Bytes& payload, const std::string& text);

// The bytes up to the first zero byte (or all of them) as text, always valid UTF-8: well-formed
// UTF-8 sequences pass unchanged, every other byte becomes a character of its own (A0 to FF their
// Latin-1 characters, 80 to 9F U+FFFD), so no device text ever reads as nothing.
std::string payloadText(const DeviceComm::Bytes& payload);

// How a device variable travels on the wire (after the id in WriteVar, at offset 0 in Data).
enum class WireForm { U8, S8, U16, U32, U64, S64, Text, Raw, Unknown };
WireForm wireForm(uint16_t varId);
// The bytes a numeric form takes on the wire; 0 for text, raw bytes and unknown forms.
size_t numericWidth(WireForm form);

DeviceComm::Msg makeReadVar(uint16_t varId);

// Numeric variables: the value is written in the variable's own wire width, signed values
// sign-extended and unsigned ones zero-extended to it (maximum run time -1 becomes eight bytes FF,
// a 32-bit frequency eight bytes with zeros on top). Throws std::invalid_argument for a variable
// that is not numeric.
DeviceComm::Msg makeWriteVarBits(uint16_t varId, uint64_t twosComplementValue);
template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
DeviceComm::Msg makeWriteVar(uint16_t varId, T value) {
    using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    return makeWriteVarBits(varId, static_cast<uint64_t>(static_cast<Wide>(value)));
}
// Text variables (locator, callsign, CW callsign). Throws std::invalid_argument for other ids.
DeviceComm::Msg makeWriteVar(uint16_t varId, const std::string& text);

// A request without payload (GetMode, GetInfo, Reset, ...), with its time-out.
DeviceComm::Msg makeRequest(uint32_t type, DeviceComm::Bytes payload = {},
                            uint32_t responseTimeoutMs = 0);

void checkResponse(const DeviceComm::MsgResponse& response, uint32_t expectedType);
inline void expectAck(const DeviceComm::MsgResponse& r) { checkResponse(r, MsgType::Ack); }
inline void expectData(const DeviceComm::MsgResponse& r) { checkResponse(r, MsgType::Data); }

// Reads the hardware words and the firmware version of a GetInfo reply into `info`; deviceId and
// deviceKey are left alone. A reply under 28 bytes throws "Message too short" and changes nothing.
void readDeviceInfo(const DeviceComm::Bytes& payload, DeviceInfo& info);
