/*
 * Builds the requests that go to the device and takes its replies apart. wireForm holds the
 * encoding of each variable, numericWidth turns that into a byte count, and the two WriteVar
 * builders consult them before they put down the id and then the value, so a wrong kind of
 * variable throws before a message exists. For a reply, checkResponse comes first: it settles that
 * something arrived and is of the right type, and only then do readDeviceInfo, readLE or
 * payloadText have a payload worth reading. No state is kept between calls.
 */
#include "devicelink/messages.h"

#include <algorithm>

#include "devicelink/ui_text.h"

using DeviceComm::Bytes;
using DeviceComm::Msg;

void appendLE(Bytes& payload, const std::string& text) {
    payload.insert(payload.end(), text.begin(), text.end());
}

namespace {

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0 when there is none there
// (a stray continuation byte, an overlong form, a surrogate, a value above U+10FFFF, a sequence
// cut short).
size_t utf8SequenceAt(const uint8_t* at, const uint8_t* end) {
    // Read without a bounds check, so the caller must pass at < end, as the loop in payloadText
    // does.
    const uint8_t lead = at[0];
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t secondLow = 0x80, secondHigh = 0xBF;
    // Leads C0 and C1 could only encode values below 80, which one byte already covers, so
    // two-byte forms start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondLow = 0xA0;   // overlong
        if (lead == 0xED) secondHigh = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondLow = 0x90;   // overlong
        if (lead == 0xF4) secondHigh = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Has to come before at[1] is read. E2 82 at the end of the text has two bytes of three and
    // gives 0, so payloadText then treats each of them as a stray byte.
    if (static_cast<size_t>(end - at) < length) return 0;
    if (at[1] < secondLow || at[1] > secondHigh) return 0;
    for (size_t i = 2; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80) return 0;
    }
    return length;
}

// Writes two or three bytes, so it fits code points 80 to FFFF only; its caller passes A0 to FF or
// FFFD. FF becomes C3 BF, and FFFD becomes EF BF BD.
void appendCodePoint(std::string& text, unsigned codePoint) {
    if (codePoint < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    } else {
        text.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    }
    text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
}

}  // namespace

std::string payloadText(const Bytes& payload) {
    const auto terminator = std::find(payload.begin(), payload.end(), uint8_t{0});
    const uint8_t* at = payload.data();
    // Without a zero byte the terminator is payload.end() and the whole payload is read. An empty
    // payload makes at equal to end, so the loop does not run and the text is empty.
    const uint8_t* const end = at + (terminator - payload.begin());
    std::string text;
    text.reserve(static_cast<size_t>(end - at));
    while (at < end) {
        if (const size_t length = utf8SequenceAt(at, end)) {
            text.append(reinterpret_cast<const char*>(at), length);
            at += length;
            continue;
        }
        // The GUI turns text that is not UTF-8 into nothing at all, so an erased field (bytes
        // FF) would show empty and be saved empty. Each stray byte becomes its Latin-1 character
        // instead, which the user sees and the save rules refuse; the C1 control characters of
        // 80 to 9F would show as nothing, so those bytes become U+FFFD.
        appendCodePoint(text, *at >= 0xA0 ? *at : 0xFFFDu);
        ++at;
    }
    return text;
}

// A new variable needs a case here before it can be written: an id that is not listed gives
// Unknown, and both WriteVar builders refuse that.
WireForm wireForm(uint16_t varId) {
    switch (varId) {
        case VarId::Value1:
        case VarId::ChangeCounter:
        case VarId::DeviceId:
        case VarId::Frequency:
            return WireForm::U64;
        case VarId::DeviceKey:
            return WireForm::Raw;
        case VarId::Locator:
        case VarId::Callsign:
        case VarId::CwCallsign:
            return WireForm::Text;
        case VarId::PaBias:
            return WireForm::U16;
        case VarId::OutputPower:
        case VarId::ReportedPower:
            return WireForm::S8;
        case VarId::RepeatRate:
        case VarId::FilterType:
        case VarId::Options:
            return WireForm::U8;
        case VarId::MaxRunTime:
            return WireForm::S64;
        case VarId::CwIdentFrequency:
            return WireForm::U32;
        default:
            return WireForm::Unknown;
    }
}

size_t numericWidth(WireForm form) {
    switch (form) {
        case WireForm::U8:
        case WireForm::S8:
            return 1;
        case WireForm::U16:
            return 2;
        case WireForm::U32:
            return 4;
        case WireForm::U64:
        case WireForm::S64:
            return 8;
        // makeWriteVarBits takes this 0 as the sign that the variable is not numeric.
        default:
            return 0;
    }
}

namespace {

Msg writeVarHeader(uint16_t varId) {
    Msg msg;
    msg.type = MsgType::WriteVar;
    // The template takes the width from the argument's type, so varId must stay a uint16_t: an int
    // would put four bytes on the wire.
    appendLE(msg.payload, varId);
    return msg;
}

}  // namespace

// The id is not checked against wireForm. Variable 6 gives the payload 06 00.
Msg makeReadVar(uint16_t varId) {
    Msg msg;
    msg.type = MsgType::ReadVar;
    appendLE(msg.payload, varId);
    return msg;
}

Msg makeWriteVarBits(uint16_t varId, uint64_t value) {
    const size_t width = numericWidth(wireForm(varId));
    if (width == 0) {
        throw std::invalid_argument("Variable " + std::to_string(varId) + " is not numeric");
    }
    Msg msg = writeVarHeader(varId);
    // Least significant byte first: 300 for PaBias (two bytes) goes out as 2C 01. Bits above the
    // width are dropped, so the caller keeps the value in range.
    for (size_t i = 0; i < width; ++i)
        msg.payload.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return msg;
}

Msg makeWriteVar(uint16_t varId, const std::string& text) {
    // DeviceKey is refused here and in makeWriteVarBits alike, because its form is Raw.
    if (wireForm(varId) != WireForm::Text) {
        throw std::invalid_argument("Variable " + std::to_string(varId) + " is not text");
    }
    Msg msg = writeVarHeader(varId);
    appendLE(msg.payload, text);
    return msg;
}

Msg makeRequest(uint32_t type, Bytes payload, uint32_t responseTimeoutMs) {
    Msg msg;
    msg.type = type;
    msg.payload = std::move(payload);
    msg.responseTimeoutMs = responseTimeoutMs;
    return msg;
}

// Does not look at mayBeStale; a caller to whom that matters checks it separately.
void checkResponse(const DeviceComm::MsgResponse& response, uint32_t expectedType) {
    if (!response.received) {
        throw std::runtime_error(
            UI_TEXT("Communication with device failed - no response received."));
    }
    // Tested ahead of the general mismatch so that the device's own text reaches the user. A
    // caller that expects an Error reply gets it back without an exception.
    if (expectedType != MsgType::Error && response.type == MsgType::Error) {
        throw UserError(
            UserText(UI_TEXT("Error reading from device: {1}"), {payloadText(response.payload)}));
    }
    if (response.type != expectedType) {
        throw std::runtime_error(UI_TEXT("Error reading from device: unexpected response type."));
    }
}

void readDeviceInfo(const Bytes& payload, DeviceInfo& info) {
    // Checking the full size first keeps info unchanged on failure: the last read takes bytes 24
    // to 27, so no readLE below can throw halfway through.
    if (payload.size() < kGetInfoReplySize) throw std::logic_error("Message too short");
    info.hardware.hardwareVariant = readLE<uint32_t>(payload, 0);
    info.hardware.hardwareRevision = readLE<uint32_t>(payload, 4);
    info.hardware.hardwareWord3 = readLE<uint32_t>(payload, 8);
    info.firmwareVersion.major = readLE<uint32_t>(payload, 12);
    info.firmwareVersion.minor = readLE<uint32_t>(payload, 16);
    info.firmwareVersion.patch = readLE<uint32_t>(payload, 20);
    info.firmwareVersion.buildDate = readLE<uint32_t>(payload, 24);
}
