#pragma once
// The wire format of one message: 0x01, the escaped body (type low, type high, payload, CRC-32
// little-endian), 0x04. Body bytes equal to 0x01, 0x04 or 0x10 go out as 0x10 then byte + 0x80.
// Nothing here touches a port; both ends of the link (the program and the simulated device) use it.

#include <cstddef>
#include <cstdint>

#include "devicelink/msg.h"

namespace DeviceComm {

constexpr uint8_t kFrameStart = 0x01;
constexpr uint8_t kFrameEnd = 0x04;
constexpr uint8_t kFrameEscape = 0x10;

// CRC-32/ISO-HDLC (the IEEE 802.3 CRC), as the frame checksum uses it.
uint32_t crc32(const uint8_t* data, size_t length);

// The complete frame for a message, start and end bytes included.
Bytes encodeFrame(uint32_t type, const Bytes& payload);
inline Bytes encodeFrame(const Msg& msg) { return encodeFrame(msg.type, msg.payload); }

// Turns received bytes back into messages, one byte at a time. The state carries over between
// calls, so a frame may arrive in any number of pieces.
class FrameDecoder {
public:
    enum class Result {
        None,         // nothing complete yet
        Frame,        // a frame with a good checksum ended with this byte: see frame()
        BadChecksum,  // a frame ended with this byte but its checksum did not match; dropped
    };

    Result feed(uint8_t byte);
    // The last frame delivered by feed(); its responseTimeoutMs is 0.
    const Msg& frame() const { return frame_; }
    void reset();

private:
    enum class State { Idle, InFrame, Escaped };
    void store(uint8_t byte);
    void startFrame();
    Result endFrame();

    State state_ = State::Idle;
    uint32_t count_ = 0;
    uint32_t type_ = 0;
    Bytes body_;
    Msg frame_;
};

}  // namespace DeviceComm
