#pragma once
// The vocabulary of the device protocol: message type codes, device variable ids, modes and
// status codes. Payload layouts are described next to the helpers in messages.h.

#include <cstdint>

// Message types, carried in the frame's 16-bit type field.
namespace MsgType {
enum Code : uint32_t {
    GetInfo = 0,             // -> Data: hardware words (0, 4, 8), firmware version (12..27)
    Error = 1,               // device -> program: error text
    Ack = 2,                 // device -> program
    ReadVar = 3,             // id (u16) -> Data: the value
    Data = 4,                // device -> program
    WriteVar = 5,            // id (u16), value -> Ack
    Reset = 6,               // -> Ack
    GetMode = 7,             // -> Data: mode byte
    EnterBootloader = 8,     // -> Ack
    EraseFlash = 9,          // -> Ack (slow: 60000 ms)
    WriteHexRecord = 11,     // one raw HEX record -> Ack
    FlashCrc = 14,           // start (u32), length (u32) -> Data: CRC-16 (5000 ms)
    WriteResetAddress = 15,  // reset address (u32) -> Ack
    GetStatus = 16,          // -> Data: status (u16), detail byte when status is 2
    TestRF = 17,             // mode (u16) [, frequency (u64), bias (u16)] -> Ack
};
}  // namespace MsgType

// Response time-outs of the slow bootloader commands; every other request uses the default.
constexpr uint32_t kEraseFlashTimeoutMs = 60000;
constexpr uint32_t kFlashCrcTimeoutMs = 5000;

// Device variables, read with ReadVar and written with WriteVar. Wire widths:
// 1, 3, 4, 6: u64; 5: the whole payload; 7, 8, 15: text; 9: u16; 10, 11: s8; 12, 16, 18: u8;
// 13: s64; 14: u32.
namespace VarId {
enum Code : uint16_t {
    Value1 = 1,
    ChangeCounter = 3,
    DeviceId = 4,
    DeviceKey = 5,
    Frequency = 6,
    Locator = 7,
    Callsign = 8,
    PaBias = 9,
    OutputPower = 10,
    ReportedPower = 11,
    RepeatRate = 12,
    MaxRunTime = 13,
    CwIdentFrequency = 14,
    CwCallsign = 15,
    FilterType = 16,
    Options = 18,
};
}  // namespace VarId

// The byte of the GetMode reply. Any non-zero value is a bootloader.
namespace DeviceMode {
enum Code : uint8_t {
    Application = 0,
    Bootloader = 1,            // the connect job tries to leave it with Reset
    BootloaderNoFirmware = 2,  // (and above) no valid application firmware
};
}  // namespace DeviceMode

// The 16-bit code of the GetStatus reply.
namespace DeviceStatus {
enum Code : uint32_t {
    WaitingToStart = 1,
    Active = 2,  // detail byte: 0 waiting for the next timeslot, 1 transmitting
    NotConfigured = 3,
    TestRF = 4,
    ErrorFactoryConfig = 5,
    ErrorHardware = 6,
    ErrorFirmware = 7,
    TransmittingCwIdent = 8,
};
}  // namespace DeviceStatus
