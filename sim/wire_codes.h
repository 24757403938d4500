#pragma once
// The numbers the Varnel speaks: message types, variable ids, modes and status codes. The
// simulated device spells them out itself rather than taking the program's names for them, so
// that a number wrong on the program's side shows as a device that does not understand it.

#include <cstdint>

namespace vsim {

// Message types, in the frame's type field.
namespace msg {
inline constexpr uint32_t GetInfo = 0;
inline constexpr uint32_t Error = 1;
inline constexpr uint32_t Ack = 2;
inline constexpr uint32_t ReadVar = 3;
inline constexpr uint32_t Data = 4;
inline constexpr uint32_t WriteVar = 5;
inline constexpr uint32_t Reset = 6;
inline constexpr uint32_t GetMode = 7;
inline constexpr uint32_t EnterBootloader = 8;
inline constexpr uint32_t EraseFlash = 9;
inline constexpr uint32_t WriteHexRecord = 11;
inline constexpr uint32_t FlashCrc = 14;
inline constexpr uint32_t WriteResetAddress = 15;
inline constexpr uint32_t GetStatus = 16;
inline constexpr uint32_t TestRF = 17;
}  // namespace msg

// Variable ids of ReadVar and WriteVar.
namespace var {
inline constexpr uint16_t Value1 = 1;
inline constexpr uint16_t ChangeCounter = 3;
inline constexpr uint16_t DeviceId = 4;
inline constexpr uint16_t DeviceKey = 5;
inline constexpr uint16_t Frequency = 6;
inline constexpr uint16_t Locator = 7;
inline constexpr uint16_t Callsign = 8;
inline constexpr uint16_t PaBias = 9;
inline constexpr uint16_t OutputPower = 10;
inline constexpr uint16_t ReportedPower = 11;
inline constexpr uint16_t RepeatRate = 12;
inline constexpr uint16_t MaxRunTime = 13;
inline constexpr uint16_t CwIdentFrequency = 14;
inline constexpr uint16_t CwCallsign = 15;
inline constexpr uint16_t FilterType = 16;
inline constexpr uint16_t Options = 18;
}  // namespace var

// The byte of the GetMode reply.
namespace mode {
inline constexpr uint8_t Application = 0;
inline constexpr uint8_t Bootloader = 1;
inline constexpr uint8_t BootloaderNoFirmware = 2;
}  // namespace mode

// The code of the GetStatus reply.
namespace status {
inline constexpr uint16_t WaitingToStart = 1;
inline constexpr uint16_t Active = 2;
inline constexpr uint16_t NotConfigured = 3;
inline constexpr uint16_t TestRF = 4;
inline constexpr uint16_t ErrorFactoryConfig = 5;
inline constexpr uint16_t ErrorHardware = 6;
inline constexpr uint16_t ErrorFirmware = 7;
inline constexpr uint16_t TransmittingCwIdent = 8;
}  // namespace status

}  // namespace vsim
