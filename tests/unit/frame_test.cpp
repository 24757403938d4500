/*
 * Checks the CRC-32 routine, the frame encoder and the byte-at-a-time decoder against fixed byte
 * sequences and against each other. Encoded frames are compared with literal bytes, then random
 * payloads go through the encoder and back through the decoder, and finally hand-built streams
 * exercise the decoder's handling of damaged or stray input. The decoder tests go through one
 * helper that gathers delivered frames and counts checksum failures, so a frame dropped silently
 * shows up only as a missing entry.
 */
#include "devicelink/frame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using DeviceComm::Bytes;
using DeviceComm::FrameDecoder;

namespace {

struct Decoded {
    std::vector<DeviceComm::Msg> frames;
    int badChecksums = 0;
};

// Starts with a new decoder on each call, so no partial frame carries over between cases. The
// frame is copied out as soon as feed reports it, before the next byte is fed.
Decoded decodeAll(const Bytes& stream) {
    FrameDecoder decoder;
    Decoded out;
    for (uint8_t b : stream) {
        switch (decoder.feed(b)) {
            case FrameDecoder::Result::Frame:
                out.frames.push_back(decoder.frame());
                break;
            case FrameDecoder::Result::BadChecksum:
                ++out.badChecksums;
                break;
            case FrameDecoder::Result::None:
                break;
        }
    }
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

// 0xCBF43926 is the standard CRC-32 check value for the nine ASCII digits, without a terminating
// null.
TEST(Crc32, CheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(DeviceComm::crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
              0xCBF43926u);
}

TEST(EncodeFrame, KnownFrames) {
    struct Case {
        const char* name;
        uint32_t type;
        Bytes payload;
        Bytes frame;
    } cases[] = {
        {"GetMode", 7, {}, {0x01, 0x07, 0x00, 0x38, 0x84, 0x98, 0x0E, 0x04}},
        // The payload byte 0x01 is escaped.
        {"ReadVar 1",
         3,
         {0x01, 0x00},
         {0x01, 0x03, 0x00, 0x10, 0x81, 0x00, 0xB3, 0x41, 0xEA, 0x2A, 0x04}},
        // The type byte 0x10 itself is escaped.
        {"GetStatus", 16, {}, {0x01, 0x10, 0x90, 0x00, 0xAE, 0x00, 0x1B, 0x0B, 0x04}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceComm::encodeFrame(c.type, c.payload), c.frame) << c.name;
    }
    // Only the low 16 bits of the type travel.
    EXPECT_EQ(DeviceComm::encodeFrame(0xAB0007, {}), DeviceComm::encodeFrame(7, {}));
}

TEST(EncodeFrame, RoundTripsEveryByteValue) {
    // The fixed seed makes the payloads the same on every run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 17u, 128u, 300u, 4096u}) {
        Bytes payload(length);
        for (auto& b : payload) b = static_cast<uint8_t>(rng());
        // Make sure the special bytes appear whatever the random draw.
        if (length >= 3) payload[0] = 0x01, payload[1] = 0x04, payload[2] = 0x10;
        // Types are chosen for their bytes, sent low byte first: 0x0110 travels as 0x10 then 0x01,
        // and both need escaping. All fit in 16 bits, otherwise the decoded type could not equal
        // the input.
        for (uint32_t type : {0u, 1u, 4u, 16u, 0x0110u, 0xFFFFu}) {
            const Bytes frame = DeviceComm::encodeFrame(type, payload);
            // Start and end bytes appear only at the ends.
            for (size_t i = 1; i + 1 < frame.size(); ++i) {
                ASSERT_NE(frame[i], 0x01);
                ASSERT_NE(frame[i], 0x04);
            }
            const Decoded d = decodeAll(frame);
            // Must stop the test on failure, because the checks below index frames[0].
            ASSERT_EQ(d.frames.size(), 1u) << "length " << length << " type " << type;
            EXPECT_EQ(d.frames[0].type, type);
            EXPECT_EQ(d.frames[0].payload, payload);
            EXPECT_EQ(d.badChecksums, 0);
        }
    }
}

TEST(FrameDecoder, Cases) {
    const Bytes getMode = {0x01, 0x07, 0x00, 0x38, 0x84, 0x98, 0x0E, 0x04};
    Bytes badCrc = getMode;
    // Index 3 is the first checksum byte, after the start byte and two type bytes. 0x38 becomes
    // 0x39, which is not a special byte, so the framing stays intact and only the checksum fails.
    badCrc[3] ^= 0x01;
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<uint32_t> types;  // frames delivered, in order
        int badChecksums;
    } cases[] = {
        {"type and checksum only (6 body bytes)", getMode, {7}, 0},
        {"fewer than 6 body bytes dropped silently",
         {0x01, 0x07, 0x00, 0x38, 0x84, 0x98, 0x04},
         {},
         0},
        {"empty frame dropped silently", {0x01, 0x04}, {}, 0},
        {"bytes outside frames ignored", cat({{0x00, 0x55, 0x04, 0xFF}, getMode, {0x99}}), {7}, 0},
        {"second start discards the partial frame", cat({{0x01, 0xAA, 0xBB}, getMode}), {7}, 0},
        {"escape then a byte below 0x80 loses that byte",
         {0x01, 0x07, 0x00, 0x10, 0x04, 0x38, 0x84, 0x98, 0x0E, 0x04},
         {7},
         0},
        {"bad checksum dropped, the next good frame taken", cat({badCrc, getMode}), {7}, 1},
        {"two frames both decoded in order",
         cat({getMode, DeviceComm::encodeFrame(4, {9})}),
         {7, 4},
         0},
        {"type from escaped low byte 0x10", DeviceComm::encodeFrame(16, {}), {16}, 0},
        {"type 256 from bytes 00 01", DeviceComm::encodeFrame(256, {}), {256}, 0},
    };
    for (const auto& c : cases) {
        const Decoded d = decodeAll(c.stream);
        std::vector<uint32_t> types;
        for (const auto& f : d.frames) types.push_back(f.type);
        // Comparing whole lists checks the number and order of frames as well as their types;
        // payloads are not compared here.
        EXPECT_EQ(types, c.types) << c.name;
        EXPECT_EQ(d.badChecksums, c.badChecksums) << c.name;
    }
}
