/*
 * Plays a small radio device that answers framed requests, keeping its variables, flash, operating
 * mode and log in memory and misbehaving on demand. One device thread reads bytes from the link,
 * decodes them into requests, works out each answer under the mutex and then sends it with the
 * mutex released, so that delays and blocked writes do not hold up callers on other threads. Those
 * callers share the mutex for inspecting or changing state, and a condition variable reports new
 * requests, stopping and the closing of the link. The link may be exchanged only while no device
 * thread runs, which is why replugging hangs up, joins, reopens and only then starts a new thread.
 */
#include "sim/sim_device.h"

#include <charconv>
#include <stdexcept>
#include <tuple>

#include "sim/memory_link.h"
#include "sim/wire_codes.h"

namespace vsim {

namespace {

// The firmware versions that brought the messages and variables this device gates.
const Version kStatusAndRfTest{1, 0, 4, 20170109};
const Version kCwIdent{1, 0, 6, 20170130};
const Version kFilterType{1, 1, 3, 20171012};
const Version kOptions{1, 1, 5, 20180702};

// Texts longer than this do not fit the device's settings record.
constexpr size_t kMaxTextLength = 32;
// Wire bytes between a frame's start and end beyond which a frame cannot be a request: the longest
// one is a HEX record of 255 data bytes, about 530 bytes even with every byte escaped. Longer
// input is dropped instead of being collected without bound.
constexpr size_t kMaxFrameBytes = 4096;

// The wire form of one variable. validateVariable() takes the length rules from it, writeVar() the
// read-only flag and variableError() the firmware gate.
struct VariableForm {
    uint16_t id;
    size_t width;  // bytes on the wire; 0: variable length (text or raw bytes)
    bool text;
    bool readOnly;
    const Version* needs;  // null: every firmware
};

// Each id listed here also gets a starting value in the SimDevice constructor. A new row needs one
// there too, because readVar() fetches the value with at().
const VariableForm kVariables[] = {
    {var::Value1, 8, false, true, nullptr},
    {var::ChangeCounter, 8, false, false, nullptr},
    {var::DeviceId, 8, false, true, nullptr},
    {var::DeviceKey, 0, false, true, nullptr},
    {var::Frequency, 8, false, false, nullptr},
    {var::Locator, 0, true, false, nullptr},
    {var::Callsign, 0, true, false, nullptr},
    {var::PaBias, 2, false, false, nullptr},
    {var::OutputPower, 1, false, false, nullptr},
    {var::ReportedPower, 1, false, false, nullptr},
    {var::RepeatRate, 1, false, false, nullptr},
    {var::MaxRunTime, 8, false, false, nullptr},
    {var::CwIdentFrequency, 4, false, false, &kCwIdent},
    {var::CwCallsign, 0, true, false, &kCwIdent},
    {var::FilterType, 1, false, false, &kFilterType},
    {var::Options, 1, false, false, &kOptions},
};

// The pointer leads into the static table, so it stays valid; null means the id is unknown.
const VariableForm* findVariable(uint16_t id) {
    for (const VariableForm& form : kVariables) {
        if (form.id == id) return &form;
    }
    return nullptr;
}

// Lowest byte first: 411 in 2 bytes becomes 9B 01. Bits beyond the width are cut off without
// notice, and the width must not exceed 8, as a 64-bit value cannot be shifted further.
Bytes littleEndian(uint64_t value, size_t width) {
    Bytes bytes(width);
    for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// Does not check the range: the caller must know that offset + width lies within the bytes, which
// is why the request handlers test the payload size first.
uint64_t readLittleEndian(const Bytes& bytes, size_t offset, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
    return value;
}

void append(Bytes& out, uint64_t value, size_t width) {
    const Bytes bytes = littleEndian(value, width);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

DeviceComm::Msg reply(uint32_t type, Bytes payload = {}) {
    DeviceComm::Msg msg;
    msg.type = type;
    msg.payload = std::move(payload);
    return msg;
}

DeviceComm::Msg error(const std::string& text) { return reply(msg::Error, textBytes(text)); }

// A frame whose checksum does not match its body: encodeFrame always gets it right, so escape
// the body here with a deliberately wrong checksum.
Bytes encodeCorrupted(const DeviceComm::Msg& msg) {
    Bytes body;
    append(body, msg.type, 2);
    body.insert(body.end(), msg.payload.begin(), msg.payload.end());
    // Flipping the lowest bit guarantees a mismatch, whatever the body holds.
    append(body, DeviceComm::crc32(body.data(), body.size()) ^ 0x00000001u, 4);
    Bytes frame{DeviceComm::kFrameStart};
    for (uint8_t byte : body) {
        // The checksum bytes are part of the body and need escaping as well; a bare marker among
        // them would break the framing instead of producing a checksum error. The addition wraps
        // at 256, so an escaped byte is its value with the top bit flipped.
        if (byte == DeviceComm::kFrameStart || byte == DeviceComm::kFrameEnd ||
            byte == DeviceComm::kFrameEscape) {
            frame.push_back(DeviceComm::kFrameEscape);
            frame.push_back(static_cast<uint8_t>(byte + 0x80));
        } else {
            frame.push_back(byte);
        }
    }
    frame.push_back(DeviceComm::kFrameEnd);
    return frame;
}

// Returns an empty string for an acceptable value, otherwise the error text. It ignores the
// read-only flag and the firmware gate, so the constructor and setVariable() can set what a
// WriteVar request may not.
std::string validateVariable(uint16_t id, const Bytes& value) {
    const VariableForm* form = findVariable(id);
    if (form == nullptr) return "Unknown variable " + std::to_string(id);
    // Width 0 skips this test. Text is then held to kMaxTextLength below, while raw bytes such as
    // DeviceKey have no limit here.
    if (form->width != 0 && value.size() != form->width) {
        return "Wrong value length for variable " + std::to_string(id) + ": " +
               std::to_string(value.size()) + " bytes, expected " + std::to_string(form->width);
    }
    if (form->text && value.size() > kMaxTextLength) {
        return "Value too long for variable " + std::to_string(id) + ": " +
               std::to_string(value.size()) + " bytes, at most " + std::to_string(kMaxTextLength);
    }
    return {};
}

bool needsNoPayload(uint32_t type) {
    switch (type) {
        case msg::GetInfo:
        case msg::GetMode:
        case msg::GetStatus:
        case msg::Reset:
        case msg::EnterBootloader:
        case msg::EraseFlash:
            return true;
        default:
            return false;
    }
}

// Together with isBootloaderRequest(), this lets a request meant for the other mode be refused as
// unavailable rather than as an unknown type.
bool isApplicationRequest(uint32_t type) {
    return type == msg::ReadVar || type == msg::WriteVar || type == msg::GetStatus ||
           type == msg::TestRF;
}

bool isBootloaderRequest(uint32_t type) {
    return type == msg::EraseFlash || type == msg::WriteHexRecord || type == msg::FlashCrc ||
           type == msg::WriteResetAddress;
}

// Whether a fault rule for `type` (and, for variable requests, `varId`; -1: any) applies.
bool ruleMatches(uint32_t type, int varId, const Request& request) {
    if (type != request.type) return false;
    // The variable id narrows a rule only for ReadVar and WriteVar; for other types it is ignored
    // and the type alone decides.
    if (varId < 0 || (request.type != msg::ReadVar && request.type != msg::WriteVar)) {
        return true;
    }
    // A payload too short to hold an id matches no rule for a particular variable.
    return request.payload.size() >= 2 &&
           readLittleEndian(request.payload, 0, 2) == static_cast<uint64_t>(varId);
}

std::string unknownType(uint32_t type) { return "Unknown message type " + std::to_string(type); }

}  // namespace

// Compares field by field, the build date last: v1.0.6 is older than v1.1.3 whatever their dates,
// but v1.0.4-20170108 is still older than kStatusAndRfTest.
bool Version::operator<(const Version& other) const {
    return std::tie(major, minor, patch, buildDate) <
           std::tie(other.major, other.minor, other.patch, other.buildDate);
}

bool Version::operator==(const Version& other) const {
    return std::tie(major, minor, patch, buildDate) ==
           std::tie(other.major, other.minor, other.patch, other.buildDate);
}

std::string Version::text() const {
    return "v" + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
           "-" + std::to_string(buildDate);
}

// Reads what text() writes, with the leading "v" optional: "v1.1.3-20171012" gives 1, 1, 3 and
// 20171012. All four fields are required, and out is left untouched on failure.
bool Version::parse(const std::string& text, Version& out) {
    const char* p = text.data();
    const char* const end = p + text.size();
    if (p != end && *p == 'v') ++p;
    uint32_t fields[4];
    const char separators[4] = {'.', '.', '-', '\0'};
    for (int i = 0; i < 4; ++i) {
        // Every field must start with a digit, so blanks, signs and empty fields are refused.
        if (p == end || *p < '0' || *p > '9') return false;
        const auto [next, ec] = std::from_chars(p, end, fields[i]);
        // Also the way out for a number that does not fit in 32 bits.
        if (ec != std::errc()) return false;
        p = next;
        if (separators[i] != '\0') {
            if (p == end || *p != separators[i]) return false;
            ++p;
        }
    }
    // Anything after the build date makes the whole text invalid.
    if (p != end) return false;
    out = Version{fields[0], fields[1], fields[2], fields[3]};
    return true;
}

// What is to happen to one reply. handle() decides all of it under the mutex, and send() carries
// it out later without the mutex, so nothing in here may point into shared state.
struct SimDevice::Outgoing {
    Bytes wire;
    bool drop = false;
    uint32_t delayMs = 0;
    size_t fragmentBytes = 0;
    uint32_t fragmentPauseMs = 0;
    bool vanish = false;  // unplugged: nothing to send, close the link
};

// Throws on a bad configuration or when the link cannot be opened. Both happen before the thread
// exists, so a failed construction leaves no thread to join.
SimDevice::SimDevice(SimConfig config, LinkKind link)
    : config_(std::move(config)), linkKind_(link) {
    if (config_.startMode > 2) throw std::invalid_argument("Start mode must be 0, 1 or 2");
    variables_ = {
        {var::Value1, littleEndian(0, 8)},
        {var::ChangeCounter, littleEndian(0, 8)},
        {var::DeviceId, littleEndian(config_.deviceId, 8)},
        {var::DeviceKey, config_.deviceKey},
        {var::Frequency, littleEndian(14097100, 8)},
        {var::Locator, {}},
        {var::Callsign, {}},
        {var::PaBias, littleEndian(411, 2)},
        {var::OutputPower, {23}},
        {var::ReportedPower, {23}},
        {var::RepeatRate, {20}},
        {var::MaxRunTime, littleEndian(0, 8)},
        {var::CwIdentFrequency, littleEndian(0, 4)},
        {var::CwCallsign, {}},
        {var::FilterType, {0}},
        {var::Options, {0}},
    };
    // Configured values replace the defaults and pass the same length checks as written ones;
    // read-only variables may be set here.
    for (const auto& [id, value] : config_.variables) {
        const std::string problem = validateVariable(id, value);
        if (!problem.empty()) throw std::invalid_argument(problem);
        variables_[id] = value;
    }
    mode_ = config_.startMode;
    application_ = config_.firmware;
    // Puts a version record and a reset address into flash, the two things applicationValid()
    // looks for. Without them a later replug or bootloader reset would find no application to
    // start.
    if (mode_ != mode::BootloaderNoFirmware) {
        const Version& v = config_.firmware;
        const uint32_t words[4] = {v.major, v.minor, v.patch, v.buildDate};
        for (uint32_t i = 0; i < 4; ++i)
            flash_.programWord(FlashModel::kVersionRecord + 4 * i, words[i]);
        flash_.programWord(FlashModel::kResetWord, 0x9D001000);
    }
    random_.seed(faults_.seed);
    openLink();
    // Started last, because run() uses the link and the state set up above at once.
    thread_ = std::thread(&SimDevice::run, this);
}

// Call only while no device thread runs, since that thread uses link_ without the mutex. The new
// link is opened before the old one is replaced, so if opening throws, link_ still holds the old
// one.
void SimDevice::openLink() {
    std::unique_ptr<DeviceLink> link =
        linkKind_ == LinkKind::InMemory ? openMemoryLink() : openPtyLink();
    std::lock_guard<std::mutex> lock(mutex_);
    slavePath_ = link->programPath();
    link_ = std::move(link);
}

// Only an in-memory link has a program end to hand out; the pseudo-terminal link returns null,
// which becomes the exception here.
std::unique_ptr<DeviceComm::Transport> SimDevice::openInMemory() {
    std::unique_ptr<DeviceComm::Transport> end;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        end = link_->openProgramEnd();
    }
    if (!end) throw std::logic_error("The simulated device is on a pseudo-terminal");
    return end;
}

// Unplugs the device and powers it up again on a new link. Variables, flash, the request log and
// the counters of rejected frames and late replies survive; the fault switches and the RF test do
// not.
void SimDevice::replug() {
    vanish();
    // The device thread ends with the link; a vanish the faults asked for ends it too.
    if (thread_.joinable()) thread_.join();
    // If this throws, the device stays vanished without a thread, and replug() can be tried again:
    // vanish() then returns at once and there is nothing to join.
    openLink();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Half a frame from the old link must not be joined to the first bytes from the new one.
        decoder_.reset();
        inFrame_ = escaped_ = false;
        frameBytes_ = 0;
        // Must be cleared before the new thread starts, or run() would end immediately.
        vanishRequested_ = vanished_ = false;
        // Power-on: the bootloader starts the application in flash, if there is a valid one.
        rfTest_.active = false;
        records_.reset();
        // The mode follows from the flash alone, not from the mode before the unplugging: a device
        // left in its bootloader comes back in the application if that is valid.
        if (applicationValid()) {
            mode_ = mode::Application;
            application_ = versionInFlash();
        } else {
            mode_ = mode::BootloaderNoFirmware;
        }
        // The fault switches were the old link's: the device comes back without any.
        faults_ = Faults();
        faultRequests_ = 0;
        ruleMatches_.clear();
        replyMatches_.clear();
        random_.seed(faults_.seed);
    }
    thread_ = std::thread(&SimDevice::run, this);
}

SimDevice::~SimDevice() {
    {
        // The thread may be sleeping in either of two places, a pause() or the link's wait, so
        // both are woken. Setting the flag under the mutex keeps pause() from missing it between
        // its check and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        changed_.notify_all();  // a pause
        link_->wake();          // a wait for the program
    }
    if (thread_.joinable()) thread_.join();  // not after a replug that found no link
}

// Takes the mutex itself, so it must not be called with the mutex held. The link calls it from
// writeAll() while it waits for the program to read.
bool SimDevice::leaving() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_ || vanishRequested_;
}

// The device thread. It ends without touching the link when stopping or when receive() has already
// closed it, and closes the link itself when vanish() asks for that.
void SimDevice::run() {
    uint8_t buffer[4096];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_ || vanished_) return;
            if (vanishRequested_) break;
        }
        // Can block without limit, so the mutex is not held. A wake-up makes it return 0, and the
        // loop then looks at the flags again.
        const size_t n = link_->waitAndRead(buffer, sizeof buffer);
        if (n > 0) receive(buffer, n);
    }
    closeLink();
}

// Decodes a chunk and answers each complete request before looking at the next byte. The framing
// state lives in members, so a frame may be spread over several reads.
void SimDevice::receive(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        // Mirror the decoder's framing to bound the length of one frame.
        if (escaped_) {
            // The byte after an escape counts as content whatever its value; it neither starts nor
            // ends a frame.
            escaped_ = false;
            ++frameBytes_;
        } else if (byte == DeviceComm::kFrameStart) {
            inFrame_ = true;
            frameBytes_ = 0;
        } else if (byte == DeviceComm::kFrameEnd) {
            inFrame_ = false;
        } else if (inFrame_) {
            escaped_ = byte == DeviceComm::kFrameEscape;
            ++frameBytes_;
        }
        const DeviceComm::FrameDecoder::Result result = decoder_.feed(byte);
        // Trips on the 4097th byte of a frame. The decoder and its mirror are reset together to
        // stay in step, and the rest of the long frame is then skipped up to the next frame start.
        if (inFrame_ && frameBytes_ > kMaxFrameBytes) {
            decoder_.reset();
            inFrame_ = escaped_ = false;
            std::lock_guard<std::mutex> lock(mutex_);
            ++rejectedFrames_;
            continue;
        }
        if (result == DeviceComm::FrameDecoder::Result::BadChecksum) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++rejectedFrames_;
        } else if (result == DeviceComm::FrameDecoder::Result::Frame) {
            Request request{decoder_.frame().type, decoder_.frame().payload};
            const Outgoing out = handle(request);
            if (out.vanish) {
                closeLink();
                return;
            }
            // Runs on the device thread without the mutex and before the reply goes out, so the
            // callback may use the inspecting methods. It must not call vanish() or replug(),
            // which would wait for this very thread.
            if (config_.onRequest) config_.onRequest(request);
            // Bytes left in the chunk mean the program sent more before getting this reply. When
            // sending fails, the rest of the chunk is discarded and run() decides whether to go
            // on.
            if (!send(out, i + 1 < length)) return;
        }
    }
}

// Logs the request, carries it out and settles every fault for its reply in one locked step, so
// other threads see either none of its effects or all of them.
SimDevice::Outgoing SimDevice::handle(const Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    Outgoing out;
    // With vanishAfter = 3, requests 1 to 3 are handled and the fourth finds the count at 3 and
    // unplugs the device. That request is neither logged nor counted.
    if (faults_.vanishAfter != 0 && faultRequests_ >= faults_.vanishAfter) {
        // Unplugged after the last promised reply: this request never reaches the device.
        out.vanish = true;
        return out;
    }
    log_.push_back(request);
    changed_.notify_all();
    ++faultRequests_;
    // Tested after counting: with silentAfter = 3 the fourth request is the first one ignored. It
    // is logged but not carried out, unlike one whose reply is merely dropped below.
    if (faults_.silentAfter != 0 && faultRequests_ > faults_.silentAfter) {
        out.drop = true;
        log_.back().replyDropped = true;
        return out;
    }

    // Every rule that matches counts the request, even when an earlier rule already decided its
    // answer, so that a rule's occurrence means the same whatever other rules are set.
    const std::string* refusal = nullptr;
    for (size_t i = 0; i < faults_.errors.size(); ++i) {
        const ErrorRule& rule = faults_.errors[i];
        if (!ruleMatches(rule.type, rule.varId, request)) continue;
        ++ruleMatches_[i];
        // The first rule in the list that applies wins. Occurrence 0 means every match; occurrence
        // 2 means only the second request that matches this rule.
        if (refusal == nullptr && (rule.occurrence == 0 || rule.occurrence == ruleMatches_[i])) {
            refusal = &rule.text;
        }
    }
    const ReplyRule* substitute = nullptr;
    for (size_t i = 0; i < faults_.replies.size(); ++i) {
        const ReplyRule& rule = faults_.replies[i];
        if (!ruleMatches(rule.type, rule.varId, request)) continue;
        ++replyMatches_[i];
        if (substitute == nullptr &&
            (rule.occurrence == 0 || rule.occurrence == replyMatches_[i])) {
            substitute = &rule;
        }
    }

    uint32_t busyMs = 0;
    DeviceComm::Msg msg;
    // A refusal takes precedence over a substitute reply, and the refused request changes nothing
    // in the device.
    if (refusal != nullptr) {
        msg = error(*refusal);
    } else if (substitute != nullptr) {
        // The request takes effect and its busy time counts, but its real answer is discarded.
        if (substitute->carryOut) answer(request, busyMs);
        msg = reply(substitute->replyType, substitute->replyPayload);
    } else {
        msg = answer(request, busyMs);
    }

    std::uniform_real_distribution<double> chance(0.0, 1.0);
    // With every = 3 this strikes requests 3, 6 and 9, counted since the faults were set. The
    // random draw does not depend on the counted result, and none is made at probability 0, so a
    // seed gives a repeatable sequence.
    auto strikes = [&](uint32_t every, double probability) {
        const bool counted = every != 0 && faultRequests_ % every == 0;
        const bool random = probability > 0.0 && chance(random_) < probability;
        return counted || random;
    };
    // Decided after the request was carried out: the program misses the reply although the device
    // has acted.
    out.drop = strikes(faults_.dropEvery, faults_.dropProbability);
    log_.back().replyDropped = out.drop;
    const bool corrupt = strikes(faults_.corruptEvery, faults_.corruptProbability);
    if (faults_.garbageBytes > 0) {
        // Anything but a frame start is ignored between frames.
        std::uniform_int_distribution<int> garbage(2, 255);
        for (size_t i = 0; i < faults_.garbageBytes; ++i) {
            // Drawn as int and narrowed here, because the standard distribution is not defined for
            // 8-bit types.
            out.wire.push_back(static_cast<uint8_t>(garbage(random_)));
        }
    }
    const Bytes frame = corrupt ? encodeCorrupted(msg) : DeviceComm::encodeFrame(msg);
    out.wire.insert(out.wire.end(), frame.begin(), frame.end());
    out.delayMs = busyMs + faults_.delayMs;
    // The count is at least 1 by now, so a lateRequest of 0 selects no request. The chosen request
    // gets exactly lateMs, without a random draw.
    if (faultRequests_ == faults_.lateRequest) {
        out.delayMs += faults_.lateMs;
    } else if (strikes(0, faults_.lateProbability)) {
        uint32_t late = faults_.lateMs;
        // With lateMs = 200 and lateMaxMs = 500 the extra delay lies between 200 and 500 ms, both
        // included. A maximum not above lateMs leaves the fixed value.
        if (faults_.lateMaxMs > late) {
            late = std::uniform_int_distribution<uint32_t>(late, faults_.lateMaxMs)(random_);
        }
        out.delayMs += late;
    }
    out.fragmentBytes = faults_.fragmentBytes;
    out.fragmentPauseMs = faults_.fragmentPauseMs;
    return out;
}

// Needs the mutex held, as do the handlers it calls. Both bootloader modes share one handler; only
// the application has the variables, the status and the RF test.
DeviceComm::Msg SimDevice::answer(const Request& request, uint32_t& busyMs) {
    if (needsNoPayload(request.type) && !request.payload.empty()) {
        return error("Unexpected payload for message type " + std::to_string(request.type));
    }
    return mode_ == mode::Application ? answerApplication(request)
                                      : answerBootloader(request, busyMs);
}

DeviceComm::Msg SimDevice::answerApplication(const Request& request) {
    const Bytes& payload = request.payload;
    switch (request.type) {
        case msg::GetInfo: {
            Bytes info;
            // Seven 32-bit words, 28 bytes. The bootloader answers in the same layout but with its
            // own version in the last four words.
            for (uint32_t word : {config_.hardwareVariant, config_.hardwareRevision,
                                  config_.hardwareWord3, application_.major, application_.minor,
                                  application_.patch, application_.buildDate}) {
                append(info, word, 4);
            }
            return reply(msg::Data, info);
        }
        case msg::GetMode:
            return reply(msg::Data, {mode_});
        case msg::ReadVar:
            return readVar(payload);
        case msg::WriteVar:
            return writeVar(payload);
        case msg::GetStatus: {
            // Firmware older than this message answers as if it had never heard of it, which is
            // how a program can tell.
            if (application_ < kStatusAndRfTest) return error(unknownType(request.type));
            const Status status = statusNow();
            Bytes data = littleEndian(status.code, 2);
            data.push_back(status.detail);
            return reply(msg::Data, data);
        }
        case msg::TestRF: {
            if (application_ < kStatusAndRfTest) return error(unknownType(request.type));
            // A payload too short for a mode counts as 0; it still ends in the error below,
            // because both branches also demand an exact size. Starting a test takes 2 + 8 + 2 =
            // 12 bytes, stopping it takes 2.
            const uint64_t testMode = payload.size() >= 2 ? readLittleEndian(payload, 0, 2) : 0;
            if (testMode == status::TestRF && payload.size() == 12) {
                rfTest_ = {true, readLittleEndian(payload, 2, 8),
                           static_cast<uint16_t>(readLittleEndian(payload, 10, 2))};
            } else if (testMode == status::WaitingToStart && payload.size() == 2) {
                rfTest_.active = false;
                // Back to WSPR, which starts again with the next two-minute slot.
                restartSlot_ = slotNow() + 1;
            } else {
                return error("Invalid RF test request");
            }
            return reply(msg::Ack);
        }
        case msg::Reset:
            rfTest_.active = false;
            return reply(msg::Ack);
        case msg::EnterBootloader:
            rfTest_.active = false;
            // The mode changes before the acknowledgement is sent, so the next request is already
            // answered by the bootloader.
            mode_ = mode::Bootloader;
            records_.reset();
            return reply(msg::Ack);
        default:
            if (isBootloaderRequest(request.type)) {
                return error("Not available while the application runs");
            }
            return error(unknownType(request.type));
    }
}

DeviceComm::Msg SimDevice::answerBootloader(const Request& request, uint32_t& busyMs) {
    const Bytes& payload = request.payload;
    switch (request.type) {
        case msg::GetInfo: {
            Bytes info;
            const Version& own = config_.bootloader;
            for (uint32_t word :
                 {config_.hardwareVariant, config_.hardwareRevision, config_.hardwareWord3,
                  own.major, own.minor, own.patch, own.buildDate}) {
                append(info, word, 4);
            }
            return reply(msg::Data, info);
        }
        case msg::GetMode:
            return reply(msg::Data, {mode_});
        case msg::EraseFlash:
            flash_.erase();
            records_.reset();
            // The flash is erased at once; only the acknowledgement waits, as handle() adds this
            // time to the reply's delay.
            busyMs = config_.eraseMs;
            return reply(msg::Ack);
        case msg::WriteHexRecord: {
            const std::string problem = records_.write(payload, flash_);
            return problem.empty() ? reply(msg::Ack) : error(problem);
        }
        case msg::FlashCrc: {
            if (payload.size() != 8) return error("FlashCrc needs a start address and a length");
            const uint32_t start =
                static_cast<uint32_t>(readLittleEndian(payload, 0, 4)) & FlashModel::kPhysicalMask;
            const uint32_t length = static_cast<uint32_t>(readLittleEndian(payload, 4, 4));
            // Added in 64 bits: a start of 0x10 with a length of 0xFFFFFFFF would wrap to 0xF in
            // 32 bits and pass the test.
            if (static_cast<uint64_t>(start) + length > FlashModel::kPhysicalLimit) {
                return error("Flash range out of bounds");
            }
            uint16_t crc = flash_.crc(start, length);
            // Only the reported value is altered, and XOR with a nonzero constant never yields the
            // true one. The flash stays as it is, and flashCrc() still returns the real checksum.
            if (faults_.wrongFlashCrc) crc ^= 0xA5A5;
            return reply(msg::Data, littleEndian(crc, 2));
        }
        case msg::WriteResetAddress:
            if (payload.size() != 4) return error("WriteResetAddress needs a 32-bit address");
            flash_.programWord(FlashModel::kResetWord,
                               static_cast<uint32_t>(readLittleEndian(payload, 0, 4)));
            return reply(msg::Ack);
        case msg::Reset:
            // Without a valid application the device can only stay in the bootloader. Otherwise it
            // starts the application, with the version now in flash so that an update shows,
            // unless the configuration or a fault holds it back.
            if (!applicationValid()) {
                mode_ = mode::BootloaderNoFirmware;
            } else if (config_.leaveBootloaderOnReset && !faults_.stayInBootloader) {
                mode_ = mode::Application;
                application_ = versionInFlash();
            } else {
                mode_ = mode::Bootloader;
            }
            return reply(msg::Ack);
        default:
            // EnterBootloader among them: the application's request, which a bootloader need not
            // know.
            if (isApplicationRequest(request.type) || request.type == msg::EnterBootloader)
                return error("Not available in the bootloader");
            return error(unknownType(request.type));
    }
}

// Used for requests from the program, so it judges by the running application: v1.1.3-20171012 has
// FilterType but refuses Options. An empty string means the variable is available.
std::string SimDevice::variableError(uint16_t id) const {
    const VariableForm* form = findVariable(id);
    if (form == nullptr) return "Unknown variable " + std::to_string(id);
    if (form->needs != nullptr && application_ < *form->needs) {
        return "Variable " + std::to_string(id) + " is not supported by firmware " +
               application_.text();
    }
    return {};
}

DeviceComm::Msg SimDevice::readVar(const Bytes& payload) const {
    if (payload.size() != 2) return error("ReadVar needs a 16-bit variable id");
    const uint16_t id = static_cast<uint16_t>(readLittleEndian(payload, 0, 2));
    const std::string problem = variableError(id);
    if (!problem.empty()) return error(problem);
    // Cannot miss: variableError() let only ids from kVariables through, and the constructor gave
    // each of those a value.
    return reply(msg::Data, variables_.at(id));
}

// Nothing is stored until every check has passed, so a refused write leaves the old value.
DeviceComm::Msg SimDevice::writeVar(const Bytes& payload) {
    if (payload.size() < 2) return error("WriteVar needs a 16-bit variable id");
    const uint16_t id = static_cast<uint16_t>(readLittleEndian(payload, 0, 2));
    std::string problem = variableError(id);
    if (!problem.empty()) return error(problem);
    // The lookup cannot return null here, because variableError() has already refused unknown ids.
    if (findVariable(id)->readOnly)
        return error("Variable " + std::to_string(id) + " is read-only");
    // A payload of just the id gives an empty value: it clears a text variable but has the wrong
    // length for a fixed-width one.
    const Bytes value(payload.begin() + 2, payload.end());
    problem = validateVariable(id, value);
    if (!problem.empty()) return error(problem);
    variables_[id] = value;
    return reply(msg::Ack);
}

// Reads the four words in the order in which the constructor programs them, 4 bytes apart.
Version SimDevice::versionInFlash() const {
    return {flash_.readWord(FlashModel::kVersionRecord),
            flash_.readWord(FlashModel::kVersionRecord + 4),
            flash_.readWord(FlashModel::kVersionRecord + 8),
            flash_.readWord(FlashModel::kVersionRecord + 12)};
}

// Both words must have been programmed. With a version record but no reset address, or the
// reverse, the device counts as having no firmware.
bool SimDevice::applicationValid() const {
    return flash_.readWord(FlashModel::kVersionRecord) != FlashModel::kErasedWord &&
           flash_.readWord(FlashModel::kResetWord) != FlashModel::kErasedWord;
}

// A configured clock replaces the system's, which lets slots and status be controlled from
// outside. It is called with the mutex held, so it must not call back into the device.
int64_t SimDevice::msNow() const {
    const auto now = config_.clock ? config_.clock() : std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

int64_t SimDevice::slotNow() const { return msNow() / kSlotMs; }

// Needs the mutex held. The order of the tests is the order of precedence: a running RF test hides
// a missing callsign, which in turn hides the wait for a slot.
Status SimDevice::statusNow() const {
    if (rfTest_.active) return {status::TestRF, 0};
    if (variables_.at(var::Callsign).empty()) return {status::NotConfigured, 0};
    // WSPR transmissions start on even minutes and last about 111 s; the repeat rate is the share
    // of two-minute slots used, spread evenly by a fixed pattern so that it is reproducible.
    const int64_t ms = msNow();
    const int64_t slot = ms / kSlotMs;
    const int64_t intoSlot = ms % kSlotMs;
    // Stopping an RF test in slot 100 sets restartSlot_ to 101, so the device reports waiting for
    // the remainder of slot 100.
    if (slot < restartSlot_) return {status::WaitingToStart, 0};
    const unsigned rate = variables_.at(var::RepeatRate)[0];
    // 37 and 100 share no factor, so 100 consecutive slots give each remainder from 0 to 99 once,
    // and a rate of 20 uses exactly 20 of them. Slots 0 to 3 give 0, 37, 74 and 11, so that rate
    // uses slots 0 and 3.
    const bool slotUsed = rate > 0 && (slot * 37) % 100 < rate;
    const bool transmitting = slotUsed && intoSlot < 111000;
    return {status::Active, static_cast<uint8_t>(transmitting ? 1 : 0)};
}

// Call without the mutex, as pause() and leaving() take it. False means the device is stopping or
// vanishing, or the link refused the bytes; a dropped reply still takes its delay and counts as
// success.
bool SimDevice::send(const Outgoing& out, bool moreReceived) {
    if (!pause(out.delayMs)) return false;
    if (out.drop) return true;
    // Checked after the delay, so it also catches input that arrived while the reply was being
    // held back.
    if (moreReceived || link_->inputWaiting()) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++repliesAfterLaterRequests_;
    }
    // A 50-byte reply with fragmentBytes = 20 goes out as 20, 20 and 10 bytes, with a pause before
    // the second and third piece only.
    const size_t step = out.fragmentBytes != 0 ? out.fragmentBytes : out.wire.size();
    for (size_t offset = 0; offset < out.wire.size(); offset += step) {
        if (offset != 0 && !pause(out.fragmentPauseMs)) return false;
        if (!link_->writeAll(out.wire.data() + offset, std::min(step, out.wire.size() - offset),
                             [this] { return leaving(); })) {
            return false;
        }
    }
    return true;
}

// Returns true if the whole time passed and false if the device is to stop or vanish. Other
// notifications, such as a newly logged request, do not cut the pause short.
bool SimDevice::pause(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms),
                              [this] { return stop_ || vanishRequested_; });
}

void SimDevice::closeLink() {
    // Closed under the lock, so that anyone who has seen the hang-up also sees vanished().
    std::lock_guard<std::mutex> lock(mutex_);
    link_->hangUp();
    vanished_ = true;
    changed_.notify_all();
}

// Starts counting afresh, so rules and intervals count from the next request, and reseeding
// repeats the same random choices. The match counters must have one entry per rule, because
// handle() indexes them by rule.
void SimDevice::setFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
    faultRequests_ = 0;
    ruleMatches_.assign(faults_.errors.size(), 0);
    replyMatches_.assign(faults_.replies.size(), 0);
    random_.seed(faults_.seed);
}

Faults SimDevice::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

// Returns only once the device thread has closed the link, or at once if it is already closed.
void SimDevice::vanish() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (vanished_) return;
    vanishRequested_ = true;
    changed_.notify_all();  // a pause
    link_->wake();          // a wait for the program
    // Waiting releases the mutex, which closeLink() needs to set the flag.
    changed_.wait(lock, [this] { return vanished_; });
}

bool SimDevice::vanished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vanished_;
}

std::vector<Request> SimDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

size_t SimDevice::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_.size();
}

void SimDevice::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

// Counts everything in the log, including requests logged before the call and those left
// unanswered. Returns false if the count is not reached in time; clearRequests() starts it from
// zero again.
bool SimDevice::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

// Counts frames with a wrong checksum as well as those dropped for their length.
size_t SimDevice::rejectedFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rejectedFrames_;
}

size_t SimDevice::repliesAfterLaterRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return repliesAfterLaterRequests_;
}

std::optional<Bytes> SimDevice::variable(uint16_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = variables_.find(id);
    if (found == variables_.end()) return std::nullopt;
    return found->second;
}

// Sets a value from the device's side: only id and length are checked, so read-only variables and
// ones the running firmware lacks can be set too.
void SimDevice::setVariable(uint16_t id, const Bytes& value) {
    const std::string problem = validateVariable(id, value);
    if (!problem.empty()) throw std::invalid_argument(problem);
    std::lock_guard<std::mutex> lock(mutex_);
    variables_[id] = value;
}

uint8_t SimDevice::mode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

Status SimDevice::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statusNow();
}

// Either bootloader mode reports the bootloader's own version, even with a valid application in
// flash.
Version SimDevice::runningVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_ == mode::Application ? application_ : config_.bootloader;
}

RfTest SimDevice::rfTest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rfTest_;
}

// Masks the address as the FlashCrc request does, so both accept the same start addresses.
uint16_t SimDevice::flashCrc(uint32_t start, uint32_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_.crc(start & FlashModel::kPhysicalMask, length);
}

uint32_t SimDevice::flashWord(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_.readWord(address & FlashModel::kPhysicalMask);
}

}  // namespace vsim
