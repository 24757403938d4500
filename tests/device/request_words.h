#pragma once
// The simulator's request log as words ("GetMode", "ReadVar 8", "WriteHexRecord", ...), so a test
// can compare a whole sequence at once and a failure shows which request went astray.

#include <cstdint>
#include <string>
#include <vector>

#include "devicelink/message_types.h"
#include "sim/sim_device.h"

using Words = std::vector<std::string>;

// A request type as a word: "EnterBootloader"; an unknown one as "type 12".
inline std::string describe(uint32_t type) {
    switch (type) {
        case MsgType::GetInfo:
            return "GetInfo";
        case MsgType::ReadVar:
            return "ReadVar";
        case MsgType::WriteVar:
            return "WriteVar";
        case MsgType::Reset:
            return "Reset";
        case MsgType::GetMode:
            return "GetMode";
        case MsgType::EnterBootloader:
            return "EnterBootloader";
        case MsgType::EraseFlash:
            return "EraseFlash";
        case MsgType::WriteHexRecord:
            return "WriteHexRecord";
        case MsgType::FlashCrc:
            return "FlashCrc";
        case MsgType::WriteResetAddress:
            return "WriteResetAddress";
        case MsgType::GetStatus:
            return "GetStatus";
        case MsgType::TestRF:
            return "TestRF";
        default:
            return "type " + std::to_string(type);
    }
}

// A request as a word, with the variable's id for a read or write: "ReadVar 8", "WriteVar 13"
// (65535 when the request is too short to hold one).
inline std::string describe(const vsim::Request& r) {
    if (r.type != MsgType::ReadVar && r.type != MsgType::WriteVar) return describe(r.type);
    const unsigned id = r.payload.size() >= 2 ? r.payload[0] | r.payload[1] << 8 : 0xFFFFu;
    return describe(r.type) + " " + std::to_string(id);
}

inline Words describe(const std::vector<vsim::Request>& log) {
    Words out;
    for (const auto& r : log) out.push_back(describe(r));
    return out;
}

inline Words operator+(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
