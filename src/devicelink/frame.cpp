/*
 * Turns a message type and payload into a checksummed, escaped byte frame, and turns a received
 * byte stream back into messages one byte at a time. The encoder checksums the plain bytes first
 * and escapes them afterwards; the decoder unescapes each byte as it arrives and checks the sum at
 * the end marker. Decoder state carries over between calls, so a frame may arrive split across
 * reads.
 */
#include "devicelink/frame.h"

#include <zlib.h>

#include <limits>

namespace DeviceComm {

namespace {

// zlib's crc32 is exactly CRC-32/ISO-HDLC; feed it in chunks its length type can take.
uLong crc32Update(uLong crc, const uint8_t* data, size_t length) {
    // An empty payload may come with a null pointer, for which zlib returns its initial value;
    // skipping the call keeps the sum reached so far.
    while (length > 0) {
        const uInt chunk = static_cast<uInt>(
            length < std::numeric_limits<uInt>::max() ? length : std::numeric_limits<uInt>::max());
        crc = ::crc32(crc, data, chunk);
        data += chunk;
        length -= chunk;
    }
    return crc;
}

// The decoder subtracts 0x80 again and drops an escaped byte below 0x80, so the round trip needs
// all three marker values to be below 0x80.
void putEscaped(Bytes& out, uint8_t byte) {
    if (byte == kFrameStart || byte == kFrameEnd || byte == kFrameEscape) {
        out.push_back(kFrameEscape);
        out.push_back(static_cast<uint8_t>(byte + 0x80));
    } else {
        out.push_back(byte);
    }
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t length) {
    return static_cast<uint32_t>(crc32Update(::crc32(0L, Z_NULL, 0), data, length));
}

// Only the low 16 bits of the type are sent, low byte first.
Bytes encodeFrame(uint32_t type, const Bytes& payload) {
    Bytes body;
    body.reserve(payload.size() + 6);
    body.push_back(static_cast<uint8_t>(type & 0xFF));
    body.push_back(static_cast<uint8_t>((type >> 8) & 0xFF));
    body.insert(body.end(), payload.begin(), payload.end());
    const uint32_t crc = crc32(body.data(), body.size());
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(crc >> (8 * i)));

    Bytes frame;
    // Room for the worst case, every byte escaped: a 3-byte payload gives a 9-byte body and at
    // most 20 bytes of frame.
    frame.reserve(body.size() * 2 + 2);
    frame.push_back(kFrameStart);
    for (uint8_t b : body) putEscaped(frame, b);
    frame.push_back(kFrameEnd);
    return frame;
}

void FrameDecoder::reset() {
    state_ = State::Idle;
    startFrame();
}

void FrameDecoder::startFrame() {
    count_ = 0;
    type_ = 0;
    body_.clear();
}

void FrameDecoder::store(uint8_t byte) {
    if (count_ == 0) {
        type_ = (type_ & 0xFF00u) | byte;
    } else if (count_ == 1) {
        type_ = (type_ & 0x00FFu) | (static_cast<uint32_t>(byte) << 8);
    } else {
        body_.push_back(byte);
    }
    ++count_;
}

FrameDecoder::Result FrameDecoder::endFrame() {
    // Type bytes plus at least the four checksum bytes, or the frame is silently dropped.
    if (count_ < 2 || body_.size() < 4) return Result::None;
    // No length is sent, so the checksum is known only as the last four bytes: 7 stored bytes mean
    // a 3-byte payload.
    const size_t n = body_.size() - 4;
    const uint32_t received =
        static_cast<uint32_t>(body_[n]) | (static_cast<uint32_t>(body_[n + 1]) << 8) |
        (static_cast<uint32_t>(body_[n + 2]) << 16) | (static_cast<uint32_t>(body_[n + 3]) << 24);
    body_.resize(n);
    // The checksum covers the type bytes and the payload, as they stood before escaping.
    const uint8_t typeBytes[2] = {static_cast<uint8_t>(type_ & 0xFF),
                                  static_cast<uint8_t>((type_ >> 8) & 0xFF)};
    uLong crc = crc32Update(::crc32(0L, Z_NULL, 0), typeBytes, 2);
    crc = crc32Update(crc, body_.data(), body_.size());
    const uint32_t computed = static_cast<uint32_t>(crc);
    if (computed != received) return Result::BadChecksum;
    frame_.type = type_;
    // The swap leaves the previous payload in body_, hence the clear below. After a bad checksum
    // frame_ keeps its earlier content.
    frame_.payload.swap(body_);
    frame_.responseTimeoutMs = 0;
    body_.clear();
    return Result::Frame;
}

FrameDecoder::Result FrameDecoder::feed(uint8_t byte) {
    switch (state_) {
        case State::Idle:
            if (byte == kFrameStart) {
                startFrame();
                state_ = State::InFrame;
            }
            return Result::None;
        case State::InFrame:
            if (byte == kFrameEscape) {
                state_ = State::Escaped;
            } else if (byte == kFrameEnd) {
                state_ = State::Idle;
                return endFrame();
            } else if (byte == kFrameStart) {
                startFrame();  // a new frame starts; the partial one is lost
            } else {
                store(byte);
            }
            return Result::None;
        case State::Escaped:
            // An escape followed by a byte below 0x80 loses that byte.
            if (byte >= 0x80) store(static_cast<uint8_t>(byte - 0x80));
            state_ = State::InFrame;
            return Result::None;
    }
    return Result::None;
}

}  // namespace DeviceComm
