#pragma once
// Values the tests give the simulated device and expect from the program: a variable's bytes as
// the device stores them, the device's firmware version, and the error every job reports when
// the device stops answering.

#include <cstddef>
#include <cstdint>
#include <string>

#include "devicelink/firmware_version.h"
#include "devicelink/msg.h"
#include "sim/sim_device.h"

// The no-response error as the user reads it.
inline const std::string kNoResponse = "Communication with device failed - no response received.";

// `value` as `width` bytes, least significant first, as the device stores a number.
inline DeviceComm::Bytes le(uint64_t value, size_t width) {
    DeviceComm::Bytes bytes;
    for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

// A text variable's bytes.
inline DeviceComm::Bytes text(const std::string& s) {
    return DeviceComm::Bytes(s.begin(), s.end());
}

// The simulator's form of a firmware version.
inline vsim::Version simVersion(const FirmwareVersion& v) {
    return {v.major, v.minor, v.patch, v.buildDate};
}
