// Arbitrary device replies through every check and reader the jobs apply to them. Input: byte 0
// holds flags (bit 0: a reply was received; bits 1-2: the type the job expects, Ack, Data, Error
// or the one in bytes 5-8), bytes 1-4 the reply's type (little-endian, as are bytes 5-8), byte 9
// an offset for readLE, and the rest is the payload.
//
// Only the documented failures may come out, each of its own class and with its own text:
// std::runtime_error from the response checks and std::logic_error "Message too short" from the
// readers. Anything else escaping, or a reader failing on a payload long enough, is a finding.

#include <iconv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <typeinfo>

#include "devicelink/messages.h"
#include "devicelink/ui_text.h"
#include "fuzz_check.h"
#include "jobs/connect_jobs.h"
#include "jobs/device_model.h"

using DeviceComm::Bytes;
using DeviceComm::MsgResponse;

namespace {

const std::string kNoResponse = "Communication with device failed - no response received.";
const std::string kDeviceErrorPrefix = "Error reading from device: ";
const std::string kUnexpectedType = "Error reading from device: unexpected response type.";
const std::string kTooShort = "Message too short";

uint32_t u32At(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// What a response check reported: "" when it accepted the response.
std::string checkText(void (*check)(const MsgResponse&, uint32_t), const MsgResponse& r,
                      uint32_t expected) {
    try {
        check(r, expected);
    } catch (const std::runtime_error& e) {
        // A plain error, or one that carries its text for translation: then the same text.
        const auto* user = dynamic_cast<const UserError*>(&e);
        FUZZ_CHECK(typeid(e) == typeid(std::runtime_error) || typeid(e) == typeid(UserError));
        if (user != nullptr) FUZZ_CHECK(english(user->userText) == e.what());
        const std::string text = e.what();
        FUZZ_CHECK(!text.empty());
        return text;
    }
    return "";
}

void checkResponseChecks(const MsgResponse& r, uint32_t expected) {
    const std::string text = checkText(checkResponse, r, expected);
    if (text.empty()) {
        FUZZ_CHECK(r.received && r.type == expected);
    } else if (text == kNoResponse) {
        FUZZ_CHECK(!r.received);
    } else if (text == kUnexpectedType) {
        // An Error reply whose own text is this one reads the same, and it too is not of the
        // expected type.
        FUZZ_CHECK(r.received && r.type != expected);
    } else {
        FUZZ_CHECK(text.compare(0, kDeviceErrorPrefix.size(), kDeviceErrorPrefix) == 0);
        FUZZ_CHECK(r.received && r.type == MsgType::Error && expected != MsgType::Error);
        FUZZ_CHECK(text.substr(kDeviceErrorPrefix.size()) == payloadText(r.payload));
    }
}

// The two shorthands are the general check with their type.
void checkShorthands(const MsgResponse& r) {
    const auto ack = [](const MsgResponse& m, uint32_t) { expectAck(m); };
    const auto data = [](const MsgResponse& m, uint32_t) { expectData(m); };
    FUZZ_CHECK(checkText(ack, r, 0) == checkText(checkResponse, r, MsgType::Ack));
    FUZZ_CHECK(checkText(data, r, 0) == checkText(checkResponse, r, MsgType::Data));
}

// Runs a reader that may only fail with "Message too short"; returns whether it failed.
template <typename F>
bool failsTooShort(F&& read) {
    try {
        read();
    } catch (const std::logic_error& e) {
        FUZZ_CHECK(typeid(e) == typeid(std::logic_error));
        FUZZ_CHECK(e.what() == kTooShort);
        return true;
    }
    return false;
}

template <typename T>
void checkReadLE(const Bytes& payload, size_t offset) {
    T value{};
    const bool failed = failsTooShort([&] { value = readLE<T>(payload, offset); });
    const bool fits = offset <= payload.size() && payload.size() - offset >= sizeof(T);
    FUZZ_CHECK(failed == !fits);
    if (!fits) return;
    // Most significant byte first: the opposite walk to the reader's.
    uint64_t bits = 0;
    for (size_t i = sizeof(T); i-- > 0;) bits = bits << 8 | payload[offset + i];
    FUZZ_CHECK(value == static_cast<T>(bits));
}

template <typename T>
void checkReadLEAround(const Bytes& payload, size_t offset) {
    // The chosen offset, and the edges where a value just fits and just does not.
    const size_t offsets[] = {offset, payload.size() - sizeof(T), payload.size() - sizeof(T) + 1,
                              std::numeric_limits<size_t>::max()};
    for (size_t o : offsets) checkReadLE<T>(payload, o);
}

// The text's code points, decoded by the C library's own UTF-8 decoder; false when the text is
// not valid UTF-8.
bool decodeUtf8(const std::string& text, std::u32string& out) {
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1));
    std::string wide(text.size() * 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* to = wide.data();
    size_t toLeft = wide.size();
    const bool ok = iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    out.clear();
    for (size_t i = 0; i + 4 <= wide.size() - toLeft; i += 4) {
        out.push_back(u32At(reinterpret_cast<const uint8_t*>(wide.data() + i)));
    }
    return ok;
}

std::string utf8Of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The text is valid UTF-8 and accounts for every byte before the first zero: each of its
// characters is either the same character in the payload, or one payload byte that is not UTF-8
// (its Latin-1 character from 0xA0 up, U+FFFD below).
void checkPayloadText(const Bytes& payload) {
    const std::string text = payloadText(payload);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    std::u32string characters;
    FUZZ_CHECK(decodeUtf8(text, characters));
    const size_t end =
        static_cast<size_t>(std::find(payload.begin(), payload.end(), 0) - payload.begin());
    const std::string raw(payload.begin(), payload.begin() + static_cast<long>(end));
    size_t at = 0;
    for (char32_t c : characters) {
        FUZZ_CHECK(at < end);
        const std::string same = utf8Of(c);
        if (raw.compare(at, same.size(), same) == 0) {
            at += same.size();
            continue;
        }
        const uint8_t byte = payload[at];
        FUZZ_CHECK(byte >= 0x80);
        FUZZ_CHECK(byte >= 0xA0 ? c == byte : c == 0xFFFD);
        ++at;
    }
    FUZZ_CHECK(at == end);
}

void checkDeviceInfo(const Bytes& payload) {
    DeviceInfo before;
    before.deviceId = 0x0102030405060708;
    before.deviceKey = {9, 8, 7};
    before.firmwareVersion = FirmwareVersion{11, 12, 13, 14};
    before.hardware.hardwareVariant = 21;
    before.hardware.hardwareRevision = 22;
    before.hardware.hardwareWord3 = 23;
    DeviceInfo info = before;
    const bool failed = failsTooShort([&] { readDeviceInfo(payload, info); });
    FUZZ_CHECK(failed == (payload.size() < kGetInfoReplySize));
    FUZZ_CHECK(info.deviceId == before.deviceId);
    FUZZ_CHECK(info.deviceKey == before.deviceKey);
    if (failed) {
        FUZZ_CHECK(info.firmwareVersion == before.firmwareVersion);
        FUZZ_CHECK(info.hardware.hardwareVariant == before.hardware.hardwareVariant);
        FUZZ_CHECK(info.hardware.hardwareRevision == before.hardware.hardwareRevision);
        FUZZ_CHECK(info.hardware.hardwareWord3 == before.hardware.hardwareWord3);
        return;
    }
    const uint8_t* p = payload.data();
    FUZZ_CHECK(info.hardware.hardwareVariant == u32At(p));
    FUZZ_CHECK(info.hardware.hardwareRevision == u32At(p + 4));
    FUZZ_CHECK(info.hardware.hardwareWord3 == u32At(p + 8));
    FUZZ_CHECK(info.firmwareVersion ==
               (FirmwareVersion{u32At(p + 12), u32At(p + 16), u32At(p + 20), u32At(p + 24)}));
}

void checkStatusReply(const Bytes& payload) {
    // One model for the whole run: each model starts a runner thread.
    static DeviceModel model;
    constexpr uint32_t kStatusBefore = 0xDEAD;
    constexpr uint32_t kDetailBefore = 0xBEEF;
    model.setStatus(kStatusBefore);
    model.setStatusDetail(kDetailBefore);
    const bool failed = failsTooShort([&] { applyStatusReply(model, payload); });
    if (payload.size() < 2) {
        FUZZ_CHECK(failed);
        FUZZ_CHECK(model.status() == kStatusBefore);
        FUZZ_CHECK(model.statusDetail() == kDetailBefore);
        return;
    }
    const uint32_t status = uint32_t{payload[0]} | uint32_t{payload[1]} << 8;
    FUZZ_CHECK(model.status() == status);
    if (status != DeviceStatus::Active) {
        FUZZ_CHECK(!failed);
        FUZZ_CHECK(model.statusDetail() == kDetailBefore);
    } else if (payload.size() < 3) {
        FUZZ_CHECK(failed);
        FUZZ_CHECK(model.statusDetail() == kDetailBefore);
    } else {
        FUZZ_CHECK(!failed);
        FUZZ_CHECK(model.statusDetail() == payload[2]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 10;
    if (size < kHeader) return 0;
    MsgResponse reply;
    reply.received = (data[0] & 1) != 0;
    reply.type = u32At(data + 1);
    const uint32_t expectedChoice[] = {MsgType::Ack, MsgType::Data, MsgType::Error,
                                       u32At(data + 5)};
    const uint32_t expected = expectedChoice[(data[0] >> 1) & 3];
    const size_t offset = data[9];
    reply.payload.assign(data + kHeader, data + size);

    checkResponseChecks(reply, expected);
    checkShorthands(reply);

    const Bytes& payload = reply.payload;
    checkReadLEAround<int8_t>(payload, offset);
    checkReadLEAround<uint8_t>(payload, offset);
    checkReadLEAround<uint16_t>(payload, offset);
    checkReadLEAround<uint32_t>(payload, offset);
    checkReadLEAround<uint64_t>(payload, offset);
    checkReadLEAround<int64_t>(payload, offset);
    checkPayloadText(payload);
    checkDeviceInfo(payload);
    checkStatusReply(payload);
    return 0;
}
