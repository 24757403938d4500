/*
 * Checks the code that turns reply bytes into numbers, text and device details, and that builds
 * read and write requests. Replies are made in memory, so no device is involved. The tests build
 * on each other: little-endian reads come first, then payload text, requests, reply checking, and
 * last the device information reply. Two failure kinds are kept apart throughout: a payload that
 * is too short raises std::logic_error, while a missing, failed or unexpected reply raises
 * std::runtime_error.
 */
#include "devicelink/messages.h"

#include <gtest/gtest.h>
#include <iconv.h>

using DeviceComm::Bytes;
using DeviceComm::MsgResponse;

namespace {

// Received defaults to true, so a case has to ask for a lost reply by passing false.
MsgResponse reply(uint32_t type, Bytes payload, bool received = true) {
    MsgResponse r;
    r.type = type;
    r.payload = std::move(payload);
    r.received = received;
    return r;
}

// Turns the outcome of checkResponse into a string, so one table can hold failures and successes
// alike. Only std::runtime_error is caught; another exception type escapes and fails the test.
std::string errorText(const MsgResponse& r, uint32_t expected) {
    try {
        checkResponse(r, expected);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(ReadLE, WidthsSignsAndLength) {
    // Parentheses matter here: they give eight bytes of 0xFF, while braces would give the two
    // bytes 8 and 0xFF.
    const Bytes ff8(8, 0xFF);
    // The same byte is read signed and unsigned: 0xF6 is 246, and as int8_t 246 - 256 = -10.
    EXPECT_EQ(readLE<int8_t>({0xF6}, 0), -10);
    EXPECT_EQ(readLE<uint8_t>({0xF6}, 0), 0xF6);
    // The low byte comes first: 0x9B + 0x01 * 256 = 155 + 256 = 411.
    EXPECT_EQ(readLE<uint16_t>({0x9B, 0x01}, 0), 411);
    EXPECT_EQ(readLE<uint32_t>({0x92, 0xC5, 0x33, 0x01}, 0), 20170130u);
    EXPECT_EQ(readLE<uint64_t>(ff8, 0), UINT64_MAX);
    EXPECT_EQ(readLE<int64_t>(ff8, 0), -1);
    // Keeping the low 32 bits of a 64-bit value, as the run time is stored.
    EXPECT_EQ(static_cast<int32_t>(readLE<uint64_t>(ff8, 0)), -1);
    // Reading starts at offset 1, so the bytes used are 02 00, giving 2; the 0xAA after them plays
    // no part.
    EXPECT_EQ(readLE<uint16_t>({0x00, 0x02, 0x00, 0xAA}, 1), 2);
    EXPECT_EQ(readLE<uint8_t>({0x02, 0x00, 0x01}, 2), 1);  // extra bytes are ignored

    // Payloads that end before offset + width: empty, offset exactly at the end, one byte missing,
    // and an offset far past the end. In the last, size minus offset (2 - 100) would wrap to a
    // huge unsigned number, so a length check done that way would let the read through.
    struct Short {
        Bytes payload;
        size_t offset;
        int width;
    } shorts[] = {
        {{}, 0, 1},
        {{0x01}, 1, 1},
        {{0x01}, 0, 2},
        {{1, 2, 3}, 0, 4},
        {{1, 2, 3, 4, 5, 6, 7}, 0, 8},
        {{0x02, 0x00}, 2, 1},
        {{1, 2}, 100, 1},
    };
    for (const auto& c : shorts) {
        // The width is a template argument and must be known at compile time, hence one branch per
        // width. The casts give each return the same type, which the deduced return type of the
        // lambda requires.
        const auto read = [&] {
            switch (c.width) {
                case 1:
                    return static_cast<uint64_t>(readLE<uint8_t>(c.payload, c.offset));
                case 2:
                    return static_cast<uint64_t>(readLE<uint16_t>(c.payload, c.offset));
                case 4:
                    return static_cast<uint64_t>(readLE<uint32_t>(c.payload, c.offset));
                default:
                    return readLE<uint64_t>(c.payload, c.offset);
            }
        };
        try {
            read();
            ADD_FAILURE() << "no error for width " << c.width << " at " << c.offset;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Message too short");
        }
    }
}

// The text ends at the first zero byte or, without one, at the end of the payload. A zero in front
// hides whatever follows, so {0, 'X'} gives an empty string.
TEST(PayloadText, StopsAtFirstZero) {
    EXPECT_EQ(payloadText({'Q', '1', 'A', 'B', 'C', 0, 0, 0}), "Q1ABC");
    EXPECT_EQ(payloadText({'J', 'O', '0', '1'}), "JO01");
    EXPECT_EQ(payloadText({0, 'X'}), "");
    EXPECT_EQ(payloadText({}), "");
}

// Whatever the device holds, the text is valid UTF-8 (the GUI shows invalid UTF-8 as nothing) and
// every byte that is not part of a well-formed sequence stays visible as a character of its own.
TEST(PayloadText, BytesThatAreNotUtf8BecomeCharacters) {
    // Bytes outside a well-formed sequence are replaced one at a time: 0xA0 to 0xFF become the
    // code point of the same number, 0x80 to 0x9F become U+FFFD. So E2 82 at the end gives U+00E2
    // and U+FFFD, two characters and not one for the broken sequence. The zero terminator is
    // applied first, which is why C3 00 A9 gives U+00C3 alone.
    struct Case {
        const char* name;
        Bytes payload;
        std::string text;
    } cases[] = {
        {"ASCII with control characters", {'Q', '1', '\t', 0x7F}, "Q1\t\x7F"},
        {"valid two, three and four byte sequences",
         {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x93, 0xA1},
         "\u00E9\u20AC\U0001F4E1"},
        {"highest code point", {0xF4, 0x8F, 0xBF, 0xBF}, "\U0010FFFF"},
        {"erased field", Bytes(6, 0xFF), "\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF"},
        {"erased field stops at the terminator", {0xFF, 0xFF, 0, 0xFF}, "\u00FF\u00FF"},
        {"Latin-1 letter in an error text",
         {'B', 'a', 'd', ' ', 0xE9, 't', 'a', 't'},
         "Bad \u00E9tat"},
        {"C1 range has no visible Latin-1 character", {'A', 0x85, 0x9F}, "A\uFFFD\uFFFD"},
        {"lone continuation byte", {0xBF, 'x'}, "\u00BFx"},
        {"sequence cut short by the end", {'a', 0xE2, 0x82}, "a\u00E2\uFFFD"},
        {"sequence cut short by the terminator", {0xC3, 0, 0xA9}, "\u00C3"},
        {"sequence cut short by ASCII", {0xF0, 0x9F, 'A'}, "\u00F0\uFFFDA"},
        {"overlong slash", {0xC0, 0xAF}, "\u00C0\u00AF"},
        {"overlong three-byte form", {0xE0, 0x80, 0xAF}, "\u00E0\uFFFD\u00AF"},
        {"overlong four-byte form", {0xF0, 0x8F, 0xBF, 0xBF}, "\u00F0\uFFFD\u00BF\u00BF"},
        {"surrogate", {0xED, 0xA0, 0x80}, "\u00ED\u00A0\uFFFD"},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, "\u00F4\uFFFD\uFFFD\uFFFD"},
        {"lead bytes that never start a sequence", {0xF5, 0xFE}, "\u00F5\u00FE"},
    };
    for (const auto& c : cases) EXPECT_EQ(payloadText(c.payload), c.text) << c.name;

    // Every pair of bytes: the result is never empty and the system's own UTF-8 decoder takes it.
    iconv_t decoder = iconv_open("UTF-32LE", "UTF-8");
    // iconv_open reports failure as -1 cast to iconv_t, not as null. The test has to stop here
    // then, because the calls below need a valid descriptor.
    ASSERT_NE(decoder, reinterpret_cast<iconv_t>(-1));
    // Takes its own copy of the text, since iconv wants a pointer to non-const characters and
    // moves it along. Eight output units are plenty: two payload bytes become at most two
    // characters, and UTF-32LE, with its byte order named, adds no byte order mark.
    const auto wellFormed = [decoder](std::string text) {
        char32_t out[8];
        char* in = text.data();
        size_t inLeft = text.size();
        char* outAt = reinterpret_cast<char*>(out);
        size_t outLeft = sizeof out;
        // Null buffers put the shared descriptor back in its initial state, so one text cannot
        // affect the next.
        iconv(decoder, nullptr, nullptr, nullptr, nullptr);
        // iconv returns -1 for an invalid sequence and also for one cut short at the end, so both
        // count as not well formed.
        return iconv(decoder, &in, &inLeft, &outAt, &outLeft) != static_cast<size_t>(-1) &&
               inLeft == 0;
    };
    // Both loops start at 1 because a zero byte ends the text; with a first byte of 0 the result
    // would rightly be empty.
    for (int a = 1; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
            const std::string text =
                payloadText({static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
            ASSERT_FALSE(text.empty()) << a << " " << b;
            ASSERT_TRUE(wellFormed(text)) << a << " " << b;
        }
    }
    EXPECT_FALSE(wellFormed("\xFF"));  // the decoder does refuse what the device may hold
    iconv_close(decoder);
}

TEST(RequestBuilders, ExactPayloads) {
    // A write payload is the variable id in two bytes, low byte first, followed by the value. The
    // variable decides the width of the value, not the argument type: a uint32_t Frequency fills
    // eight bytes, CwIdentFrequency four, and the int32_t given for FilterType shrinks to one. For
    // Frequency, 14097100 is 0xD71ACC, sent as CC 1A D7 and five zeros.
    struct Case {
        const char* name;
        // Built while the table is initialised, so a builder that throws ends the test before any
        // case is compared.
        DeviceComm::Msg msg;
        uint32_t type;
        Bytes payload;
    } cases[] = {
        {"read var 1", makeReadVar(1), MsgType::ReadVar, {0x01, 0x00}},
        {"read var 258", makeReadVar(258), MsgType::ReadVar, {0x02, 0x01}},
        {"max run time -1 sign-extended",
         makeWriteVar(VarId::MaxRunTime, int32_t{-1}),
         MsgType::WriteVar,
         {0x0D, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"frequency zero-extended",
         makeWriteVar(VarId::Frequency, uint32_t{14097100}),
         MsgType::WriteVar,
         {0x06, 0x00, 0xCC, 0x1A, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"output power -10 dBm",
         makeWriteVar(VarId::OutputPower, int8_t{-10}),
         MsgType::WriteVar,
         {0x0A, 0x00, 0xF6}},
        {"reported power 23",
         makeWriteVar(VarId::ReportedPower, int8_t{23}),
         MsgType::WriteVar,
         {0x0B, 0x00, 0x17}},
        {"PA bias",
         makeWriteVar(VarId::PaBias, uint16_t{411}),
         MsgType::WriteVar,
         {0x09, 0x00, 0x9B, 0x01}},
        {"repeat rate",
         makeWriteVar(VarId::RepeatRate, uint8_t{100}),
         MsgType::WriteVar,
         {0x0C, 0x00, 0x64}},
        {"CW ident frequency",
         makeWriteVar(VarId::CwIdentFrequency, uint32_t{14096950}),
         MsgType::WriteVar,
         {0x0E, 0x00, 0x36, 0x1A, 0xD7, 0x00}},
        {"change counter",
         makeWriteVar(VarId::ChangeCounter, uint64_t{0x0102030405060708}),
         MsgType::WriteVar,
         {0x03, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"filter type low byte",
         makeWriteVar(VarId::FilterType, int32_t{2}),
         MsgType::WriteVar,
         {0x10, 0x00, 0x02}},
        {"options",
         makeWriteVar(VarId::Options, uint8_t{1}),
         MsgType::WriteVar,
         {0x12, 0x00, 0x01}},
        {"callsign as characters, no terminator",
         makeWriteVar(VarId::Callsign, std::string("Q1ABC")),
         MsgType::WriteVar,
         {0x08, 0x00, 'Q', '1', 'A', 'B', 'C'}},
        {"empty CW callsign",
         makeWriteVar(VarId::CwCallsign, std::string()),
         MsgType::WriteVar,
         {0x0F, 0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.msg.type, c.type) << c.name;
        EXPECT_EQ(c.msg.payload, c.payload) << c.name;
        EXPECT_EQ(c.msg.responseTimeoutMs, 0u) << c.name;
    }
    // A value written to a variable of the other kind is a programming error, caught at once.
    EXPECT_THROW(makeWriteVar(VarId::Callsign, 5), std::invalid_argument);
    EXPECT_THROW(makeWriteVar(VarId::Frequency, std::string("x")), std::invalid_argument);
    // Id 17 (0x11) lies between FilterType (0x10) and Options (0x12), so a mere range check on ids
    // would not refuse it.
    EXPECT_THROW(makeWriteVar(17, 1), std::invalid_argument);
    EXPECT_THROW(makeWriteVar(VarId::DeviceKey, 1), std::invalid_argument);
}

// The cases fix the order of the checks. A lost reply fails even when its type matches, a matching
// type is then accepted even if it is Error, and only after that does an Error reply yield its
// payload text. Other mismatches get the general message.
TEST(CheckResponse, Texts) {
    struct Case {
        const char* name;
        MsgResponse response;
        uint32_t expected;
        std::string text;
    } cases[] = {
        {"nothing received", reply(MsgType::Data, {}, false), MsgType::Data,
         "Communication with device failed - no response received."},
        {"error text without terminator", reply(MsgType::Error, {'B', 'a', 'd', ' ', 'i', 'd'}),
         MsgType::Ack, "Error reading from device: Bad id"},
        {"error text with terminator", reply(MsgType::Error, {'N', 'o', 0, 'x'}), MsgType::Data,
         "Error reading from device: No"},
        {"empty error", reply(MsgType::Error, {}), MsgType::Ack, "Error reading from device: "},
        {"error text with a byte that is not UTF-8", reply(MsgType::Error, {'T', 0xFC, 'r'}),
         MsgType::Ack, "Error reading from device: T\u00FCr"},
        {"ack where data expected", reply(MsgType::Ack, {}), MsgType::Data,
         "Error reading from device: unexpected response type."},
        {"data where ack expected", reply(MsgType::Data, {1}), MsgType::Ack,
         "Error reading from device: unexpected response type."},
        {"expected data", reply(MsgType::Data, {}), MsgType::Data, "(no error)"},
        {"expected ack", reply(MsgType::Ack, {}), MsgType::Ack, "(no error)"},
        {"an error reply where an error is expected", reply(MsgType::Error, {'x'}), MsgType::Error,
         "(no error)"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorText(c.response, c.expected), c.text) << c.name;
    EXPECT_THROW(expectAck(reply(MsgType::Data, {})), std::runtime_error);
    EXPECT_NO_THROW(expectData(reply(MsgType::Data, {})));
}

TEST(ReadDeviceInfo, TwentyEightBytes) {
    // Seven words, each a value no other has, so that a word read from the wrong offset shows:
    // board 2 revision 5, third word 0x0C0B0A09, firmware 3.7.9 built 20240611.
    const Bytes words = {0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x09, 0x0A,
                         0x0B, 0x0C, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                         0x09, 0x00, 0x00, 0x00, 0xE3, 0xD8, 0x34, 0x01};
    DeviceInfo info;
    // The id and key are set beforehand so that a read which overwrote them would show.
    info.deviceId = 258;
    info.deviceKey = {1, 2, 3};
    readDeviceInfo(words, info);
    EXPECT_EQ(info.hardware.hardwareVariant, 2u);
    EXPECT_EQ(info.hardware.hardwareRevision, 5u);
    EXPECT_EQ(info.hardware.hardwareWord3, 0x0C0B0A09u);
    EXPECT_FALSE(info.hardware.isAlderHardware());
    // The version joins words four to six, and the last word is printed in decimal: E3 D8 34 01 is
    // 0x0134D8E3 = 20240611.
    EXPECT_EQ(info.firmwareVersion.toString(), "v3.7.9-20240611");
    EXPECT_EQ(info.deviceId, 258u);  // not part of the reply
    EXPECT_EQ(info.deviceKey, (Bytes{1, 2, 3}));

    DeviceInfo untouched = info;
    try {
        // One byte less leaves six whole words and three bytes of the seventh, so only the build
        // date is incomplete.
        readDeviceInfo(Bytes(words.begin(), words.end() - 1), info);
        ADD_FAILURE() << "27 bytes accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Message too short");
    }
    EXPECT_EQ(info.firmwareVersion, untouched.firmwareVersion);
    EXPECT_EQ(info.hardware.hardwareVariant, untouched.hardware.hardwareVariant);
}
