#pragma once
// The device's WSPR beacon settings as one plain value, one field per device variable (the
// variable id is in the comment). Copied whole into and out of the device model.

#include <cstdint>
#include <string>

struct WsprSettings {
    std::string callsign;           // 8
    std::string locator;            // 7
    uint32_t frequency = 0;         // 6, Hz; 64 bits on the wire
    int8_t outputPower = 0;         // 10, dBm
    uint16_t paBias = 0;            // 9
    int8_t reportedPower = 0;       // 11, dBm
    uint8_t repeatRate = 0;         // 12, percent
    int32_t maxRunTime = 0;         // 13, seconds; 64 bits on the wire
    uint64_t value1 = 0;            // 1, kept as read; never shown or written
    int32_t filterType = 0;         // 16, one byte on the wire
    uint8_t options = 0;            // 18, bit 0: transmit 6 character locator
    uint64_t changeCounter = 0;     // 3, raised when the callsign changes
    uint32_t cwIdentFrequency = 0;  // 14, Hz; 0 = CW ident off
    std::string cwCallsign;         // 15

    bool operator==(const WsprSettings& o) const;
    bool operator!=(const WsprSettings& o) const { return !(*this == o); }
};

inline bool WsprSettings::operator==(const WsprSettings& o) const {
    return callsign == o.callsign && locator == o.locator && frequency == o.frequency &&
           outputPower == o.outputPower && paBias == o.paBias && reportedPower == o.reportedPower &&
           repeatRate == o.repeatRate && maxRunTime == o.maxRunTime && value1 == o.value1 &&
           filterType == o.filterType && options == o.options && changeCounter == o.changeCounter &&
           cwIdentFrequency == o.cwIdentFrequency && cwCallsign == o.cwCallsign;
}
