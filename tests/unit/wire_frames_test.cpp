// Every message the program sends or receives, as the bytes on the wire. The frames are written
// out by hand (worked out apart from the program's code), so a message code, a payload layout or
// the escaping that the program and the simulated device both got wrong in the same way still
// fails here.

#include <gtest/gtest.h>

#include <string>

#include "devicelink/frame.h"
#include "devicelink/message_types.h"
#include "devicelink/messages.h"
#include "jobs/test_rf_job.h"

using DeviceComm::Bytes;
using DeviceComm::FrameDecoder;
using DeviceComm::Msg;

namespace {

Msg decodeOne(const Bytes& wire) {
    FrameDecoder decoder;
    Msg out;
    int frames = 0;
    for (uint8_t b : wire) {
        if (decoder.feed(b) == FrameDecoder::Result::Frame) {
            out = decoder.frame();
            ++frames;
        }
    }
    EXPECT_EQ(frames, 1);
    return out;
}

}  // namespace

TEST(WireFrames, RequestsTheProgramSends) {
    struct Case {
        const char* name;
        Msg request;
        Bytes wire;
    } cases[] = {
        {"GetInfo",
         makeRequest(MsgType::GetInfo),
         {0x01, 0x00, 0x00, 0xFF, 0x12, 0xD9, 0x41, 0x04}},
        {"ReadVar callsign",
         makeReadVar(VarId::Callsign),
         {0x01, 0x03, 0x00, 0x08, 0x00, 0xFA, 0xFA, 0x28, 0xFB, 0x04}},
        {"WriteVar repeat rate 25",
         makeWriteVar(VarId::RepeatRate, 25),
         {0x01, 0x05, 0x00, 0x0C, 0x00, 0x19, 0xC9, 0x29, 0xB3, 0x63, 0x04}},
        {"Reset", makeRequest(MsgType::Reset), {0x01, 0x06, 0x00, 0x79, 0xB5, 0x83, 0x17, 0x04}},
        {"GetMode",
         makeRequest(MsgType::GetMode),
         {0x01, 0x07, 0x00, 0x38, 0x84, 0x98, 0x0E, 0x04}},
        {"EnterBootloader",
         makeRequest(MsgType::EnterBootloader),
         {0x01, 0x08, 0x00, 0xF7, 0x98, 0x00, 0x89, 0x04}},
        {"EraseFlash",
         makeRequest(MsgType::EraseFlash),
         {0x01, 0x09, 0x00, 0xB6, 0xA9, 0x1B, 0x90, 0x04}},
        // The record ":020000041D00DD" as its bytes; its 0x04 is escaped.
        {"WriteHexRecord",
         makeRequest(MsgType::WriteHexRecord, {0x02, 0x00, 0x00, 0x04, 0x1D, 0x00, 0xDD}),
         {0x01, 0x0B, 0x00, 0x02, 0x00, 0x00, 0x10, 0x84, 0x1D, 0x00, 0xDD, 0x47, 0x92, 0x3D, 0x90,
          0x04}},
        // Start 0x1D000000, length 256 KiB. The checksum 0x015FCEF2 has a byte to escape.
        {"FlashCrc",
         makeRequest(MsgType::FlashCrc, {0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x04, 0x00}),
         {0x01, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x10, 0x84, 0x00, 0xF2, 0xCE, 0x5F,
          0x10, 0x81, 0x04}},
        {"WriteResetAddress 0x9D001000",
         makeRequest(MsgType::WriteResetAddress, {0x00, 0x10, 0x00, 0x9D}),
         {0x01, 0x0F, 0x00, 0x00, 0x10, 0x90, 0x00, 0x9D, 0xFF, 0x5F, 0x0C, 0xD2, 0x04}},
        {"GetStatus",
         makeRequest(MsgType::GetStatus),
         {0x01, 0x10, 0x90, 0x00, 0xAE, 0x00, 0x1B, 0x0B, 0x04}},
        {"TestRF 14097100 Hz, bias 411",
         makeTestRFRequest(14097100, 411),
         {0x01, 0x11, 0x00, 0x10, 0x84, 0x00, 0xCC, 0x1A, 0xD7, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x9B, 0x10, 0x81, 0x20, 0xA5, 0x07, 0x9B, 0x04}},
        {"TestRF stop",
         makeTestRFStopRequest(),
         {0x01, 0x11, 0x00, 0x10, 0x81, 0x00, 0xA7, 0xDE, 0xFA, 0xD0, 0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceComm::encodeFrame(c.request), c.wire);
        // What the device decodes is the request as built.
        const Msg back = decodeOne(c.wire);
        EXPECT_EQ(back.type, c.request.type);
        EXPECT_EQ(back.payload, c.request.payload);
    }
}

TEST(WireFrames, RepliesTheDeviceSends) {
    struct Case {
        const char* name;
        Bytes wire;
        uint32_t type;
        Bytes payload;
    } cases[] = {
        {"Ack", {0x01, 0x02, 0x00, 0x7D, 0x70, 0xEF, 0x73, 0x04}, MsgType::Ack, {}},
        // The type 0x04 and the value's 0x01 are escaped.
        {"Data 411",
         {0x01, 0x10, 0x84, 0x00, 0x9B, 0x10, 0x81, 0x0C, 0x2B, 0x94, 0x4B, 0x04},
         MsgType::Data,
         {0x9B, 0x01}},
        {"Error \"Locked\"",
         {0x01, 0x10, 0x81, 0x00, 0x4C, 0x6F, 0x63, 0x6B, 0x65, 0x64, 0x00, 0x98, 0x78, 0x43, 0xF6,
          0x04},
         MsgType::Error,
         {'L', 'o', 'c', 'k', 'e', 'd', 0x00}},
        // A firmware update waits for the bootloader's mode; the mode byte 0x01 is escaped.
        {"Data mode 1",
         {0x01, 0x10, 0x84, 0x00, 0x10, 0x81, 0x58, 0x41, 0x4F, 0x8F, 0x04},
         MsgType::Data,
         {0x01}},
        // What FlashCrc answers; nothing to escape.
        {"Data flash CRC 0xA5C3",
         {0x01, 0x10, 0x84, 0x00, 0xC3, 0xA5, 0xA1, 0x9B, 0x4D, 0xE8, 0x04},
         MsgType::Data,
         {0xC3, 0xA5}},
        // The mode that leaves the bootloader alone; its CRC-32 holds a 0x10, escaped.
        {"Data mode 2",
         {0x01, 0x10, 0x84, 0x00, 0x02, 0xE2, 0x10, 0x90, 0x46, 0x16, 0x04},
         MsgType::Data,
         {0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Msg reply = decodeOne(c.wire);
        EXPECT_EQ(reply.type, c.type);
        EXPECT_EQ(reply.payload, c.payload);
        EXPECT_EQ(DeviceComm::encodeFrame(reply), c.wire);
    }
    // How the jobs read them.
    DeviceComm::MsgResponse error;
    static_cast<Msg&>(error) = decodeOne(cases[2].wire);
    error.received = true;
    try {
        expectAck(error);
        ADD_FAILURE() << "an Error reply passed for an Ack";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error reading from device: Locked");
    }
}

// Every code of the protocol against its number. The program's names are only names: the device
// knows the numbers, and the simulated device spells them out on its own, so a swapped pair would
// otherwise pass every other test.
TEST(WireCodes, EveryCodeHasItsNumber) {
    const struct {
        const char* name;
        uint32_t code;
        uint32_t number;
    } cases[] = {
        {"GetInfo", MsgType::GetInfo, 0},
        {"Error", MsgType::Error, 1},
        {"Ack", MsgType::Ack, 2},
        {"ReadVar", MsgType::ReadVar, 3},
        {"Data", MsgType::Data, 4},
        {"WriteVar", MsgType::WriteVar, 5},
        {"Reset", MsgType::Reset, 6},
        {"GetMode", MsgType::GetMode, 7},
        {"EnterBootloader", MsgType::EnterBootloader, 8},
        {"EraseFlash", MsgType::EraseFlash, 9},
        {"WriteHexRecord", MsgType::WriteHexRecord, 11},
        {"FlashCrc", MsgType::FlashCrc, 14},
        {"WriteResetAddress", MsgType::WriteResetAddress, 15},
        {"GetStatus", MsgType::GetStatus, 16},
        {"TestRF", MsgType::TestRF, 17},
        {"variable Value1", VarId::Value1, 1},
        {"variable ChangeCounter", VarId::ChangeCounter, 3},
        {"variable DeviceId", VarId::DeviceId, 4},
        {"variable DeviceKey", VarId::DeviceKey, 5},
        {"variable Frequency", VarId::Frequency, 6},
        {"variable Locator", VarId::Locator, 7},
        {"variable Callsign", VarId::Callsign, 8},
        {"variable PaBias", VarId::PaBias, 9},
        {"variable OutputPower", VarId::OutputPower, 10},
        {"variable ReportedPower", VarId::ReportedPower, 11},
        {"variable RepeatRate", VarId::RepeatRate, 12},
        {"variable MaxRunTime", VarId::MaxRunTime, 13},
        {"variable CwIdentFrequency", VarId::CwIdentFrequency, 14},
        {"variable CwCallsign", VarId::CwCallsign, 15},
        {"variable FilterType", VarId::FilterType, 16},
        {"variable Options", VarId::Options, 18},
        {"mode Application", DeviceMode::Application, 0},
        {"mode Bootloader", DeviceMode::Bootloader, 1},
        {"mode BootloaderNoFirmware", DeviceMode::BootloaderNoFirmware, 2},
        {"status WaitingToStart", DeviceStatus::WaitingToStart, 1},
        {"status Active", DeviceStatus::Active, 2},
        {"status NotConfigured", DeviceStatus::NotConfigured, 3},
        {"status TestRF", DeviceStatus::TestRF, 4},
        {"status ErrorFactoryConfig", DeviceStatus::ErrorFactoryConfig, 5},
        {"status ErrorHardware", DeviceStatus::ErrorHardware, 6},
        {"status ErrorFirmware", DeviceStatus::ErrorFirmware, 7},
        {"status TransmittingCwIdent", DeviceStatus::TransmittingCwIdent, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, c.number) << c.name;
    }
}
