#pragma once
// The simulator's request log as words ("EnterBootloader", "WriteHexRecord", ...), so a test can
// compare a whole sequence at once and a failure shows which request went astray.

#include <cstdint>
#include <string>
#include <vector>

#include "devicelink/message_types.h"
#include "sim/sim_device.h"

using Words = std::vector<std::string>;

inline std::string describe(uint32_t type) {
    switch (type) {
        case MsgType::EnterBootloader:
            return "EnterBootloader";
        case MsgType::GetMode:
            return "GetMode";
        case MsgType::EraseFlash:
            return "EraseFlash";
        case MsgType::WriteHexRecord:
            return "WriteHexRecord";
        case MsgType::FlashCrc:
            return "FlashCrc";
        case MsgType::WriteResetAddress:
            return "WriteResetAddress";
        case MsgType::Reset:
            return "Reset";
        default:
            return "type " + std::to_string(type);
    }
}

inline Words describe(const std::vector<vsim::Request>& log) {
    Words out;
    for (const auto& r : log) out.push_back(describe(r.type));
    return out;
}
