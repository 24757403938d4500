#pragma once
// The simulated Varnel: the device side of the serial protocol, with its application firmware
// (settings variables, status, RF test) and its bootloader (erase, HEX records, flash CRC, reset
// address), plus switches for the faults a real USB link and device show. It talks over a
// pseudo-terminal, whose slave the program under test opens, normally through a VirtualPort
// (vserial.h); or over an in-memory link (memory_link.h), whose ends the program gets from
// openInMemory as transports for its Connection, with no pty and no root.
//
// The device runs on a thread of its own from construction to destruction (a new one after each
// replug). Every public member but replug may be called from any thread at any time.
//
// In the bootloader, GetInfo reports the hardware words and the bootloader's own version
// (SimConfig::bootloader), as a bootloader cannot know which application, if any, it will start.
// The bootloader answers only GetInfo, GetMode, Reset and its own programming requests; every
// other request, EnterBootloader included, gets an Error reply, as the strictest real bootloader
// may give.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/frame.h"
#include "devicelink/msg.h"
#include "devicelink/transport.h"
#include "sim/device_link.h"
#include "sim/flash_model.h"
#include "sim/wire_codes.h"

namespace vsim {

using DeviceComm::Bytes;

// A firmware version as the device stores it; ordered over all four fields, build date included.
struct Version {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    uint32_t buildDate = 0;  // yyyymmdd

    bool operator<(const Version& other) const;
    bool operator>=(const Version& other) const { return !(*this < other); }
    bool operator==(const Version& other) const;
    bool operator!=(const Version& other) const { return !(*this == other); }
    // "v1.1.5-20180702"
    std::string text() const;
    // Accepts "1.1.5-20180702" and "v1.1.5-20180702"; false (and `out` untouched) otherwise.
    static bool parse(const std::string& text, Version& out);
};

// One request as the device received it.
struct Request {
    uint32_t type = 0;
    Bytes payload;
    // The device chose to lose its reply (Faults dropEvery and dropProbability).
    bool replyDropped = false;
};

// How the device starts. Defaults: an Alder board with firmware 1.1.5 built 20180702, running its
// application, settings at factory values (no callsign, so the status is "not configured").
struct SimConfig {
    Version firmware{1, 1, 5, 20180702};
    Version bootloader{1, 0, 0, 20160901};
    uint32_t hardwareVariant = 1;
    uint32_t hardwareRevision = 1;
    uint32_t hardwareWord3 = 0;
    uint64_t deviceId = 0x0000123456789ABCull;  // variable 4
    Bytes deviceKey{0x5A, 0x1C, 0x93, 0x07, 0xE4, 0x6B, 0x28, 0xD1,
                    0x7F, 0x30, 0xAA, 0x45, 0x0E, 0xB6, 0x89, 0x12};  // variable 5
    // Initial values by variable id in their wire form, over the factory values. The constructor
    // throws std::invalid_argument for an unknown id or a value of the wrong width.
    std::map<uint16_t, Bytes> variables;
    // 0 application, 1 bootloader with a valid application in flash, 2 bootloader with erased
    // flash. Modes 0 and 1 start with `firmware` in flash.
    uint8_t startMode = 0;
    // Whether Reset in the bootloader starts a valid application (a real device may need the
    // cable pulled instead).
    bool leaveBootloaderOnReset = true;
    // How long EraseFlash takes before its Ack.
    uint32_t eraseMs = 300;
    // The wall clock that drives the WSPR two-minute cycle of the status; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> clock;
    // Called on the device thread for every request received, before it is answered. Must not
    // call back into the device.
    std::function<void(const Request&)> onRequest;
};

// Refuse a chosen request with an Error reply (the request is then not carried out).
struct ErrorRule {
    uint32_t type = 0;
    // For ReadVar and WriteVar: only requests for this variable; -1: any variable.
    int varId = -1;
    // 1-based: only the Nth request matching type (and variable) since the rule was set; 0: all.
    uint32_t occurrence = 0;
    std::string text = "Simulated failure";
};

// Answer a chosen request with a frame of the rule's choosing instead of the real reply: a Data
// payload too short for the value the program reads from it, an Ack where Data belongs, Data
// where an Ack belongs. Matched and counted like ErrorRule; an ErrorRule for the same request
// wins.
struct ReplyRule {
    uint32_t type = 0;
    // For ReadVar and WriteVar: only requests for this variable; -1: any variable.
    int varId = -1;
    // 1-based: only the Nth request matching type (and variable) since the rule was set; 0: all.
    uint32_t occurrence = 0;
    uint32_t replyType = msg::Ack;
    Bytes replyPayload;
    // Carry the request out before answering wrongly (a write then changes the device); false:
    // the device is left as it was.
    bool carryOut = false;
};

// Faults, all off by default. "Every N" counts requests from the moment the faults are set
// (1-based: every 3rd means the 3rd, 6th, ...); probabilities use a generator seeded with `seed`,
// so a run is reproducible.
struct Faults {
    // The request is carried out but its reply is lost.
    uint32_t dropEvery = 0;
    double dropProbability = 0.0;
    // The reply goes out with a wrong frame checksum.
    uint32_t corruptEvery = 0;
    double corruptProbability = 0.0;
    std::vector<ErrorRule> errors;
    std::vector<ReplyRule> replies;
    // Every reply waits this long before it is sent (a real USB device takes about 1 ms).
    uint32_t delayMs = 0;
    // The reply to the Nth request (1-based, counted like "every N"), and each reply with
    // lateProbability, waits lateMs more.
    uint32_t lateRequest = 0;
    double lateProbability = 0.0;
    uint32_t lateMs = 0;
    // When above lateMs, a reply late by chance waits a random time from lateMs to lateMaxMs.
    uint32_t lateMaxMs = 0;
    // Replies leave in pieces of this many bytes with a pause between them; 0: in one write.
    size_t fragmentBytes = 0;
    uint32_t fragmentPauseMs = 2;
    // Random bytes (never a frame start) before every reply.
    size_t garbageBytes = 0;
    // Answer this many requests, then vanish (the USB cable is pulled) when the next one comes:
    // that one is neither logged nor answered. 0: never.
    uint32_t vanishAfter = 0;
    // Answer this many requests, then stop answering with the cable still in (a firmware that
    // hangs): every later request is logged, neither carried out nor answered. 0: never.
    uint32_t silentAfter = 0;
    // Reset leaves the device in the bootloader even with a valid application.
    bool stayInBootloader = false;
    // FlashCrc reports a CRC that does not match the flash.
    bool wrongFlashCrc = false;
    uint64_t seed = 1;
};

struct Status {
    uint16_t code = 0;
    uint8_t detail = 0;  // meaningful when code is 2: 1 transmitting, 0 waiting for the timeslot
};

struct RfTest {
    bool active = false;
    uint64_t frequency = 0;
    uint16_t bias = 0;
};

// What the device talks over.
enum class LinkKind { Pty, InMemory };

class SimDevice {
public:
    // Opens the link and starts the device. Throws std::invalid_argument for a bad configuration
    // and std::runtime_error when no pty can be had.
    explicit SimDevice(SimConfig config = SimConfig(), LinkKind link = LinkKind::Pty);
    // Stops the device thread promptly, even in the middle of an exchange or a long pause.
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // The pty slave, e.g. "/dev/pts/3": what the program opens (or a VirtualPort binds). Empty
    // for an in-memory link.
    const std::string& slavePath() const { return slavePath_; }
    // A transport onto the in-memory link, for a Connection: each call is one more open of the
    // device's port, as the program opens it again after closing it. Throws std::logic_error for a
    // device on a pty. Like slavePath, it must not overlap with replug.
    std::unique_ptr<DeviceComm::Transport> openInMemory();

    void setFaults(const Faults& faults);
    Faults faults() const;
    // Pulls the cable now: the device side closes and answers nothing more. Returns once closed.
    void vanish();
    bool vanished() const;
    // Plugs the device in again, pulling the cable first if it is still in: a power cycle. What
    // the device keeps without power stays (its flash, however far an interrupted update got, and
    // its settings); the rest starts afresh: the bootloader starts the application only when the
    // flash holds a valid one (else it stays in mode 2), no RF test runs and no faults are set.
    // The device comes back on a new link, as a USB device plugged in again gets a new tty: the
    // old slavePath() is gone, and transports of the old in-memory link stay hung up. The request
    // log carries on. Throws std::runtime_error like the constructor when no pty can be had; the
    // device then stays unplugged. Unlike the other members, replug belongs to the device's owner:
    // it must not overlap with another replug or with slavePath().
    void replug();

    // Every request received, in order, including those whose reply was dropped or refused.
    std::vector<Request> requests() const;
    size_t requestCount() const;
    void clearRequests();
    // True once `count` requests are in the log (counted since the last clearRequests).
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    // Request frames thrown away unanswered: bad checksum, or longer than any request can be.
    size_t rejectedFrames() const;
    // Replies that left after the program had already written more to the device: it had given
    // up on them. Nothing in a reply says which request it answers, so such a reply can be taken
    // for the answer to what was written after it; no other reply can.
    size_t repliesAfterLaterRequests() const;

    // A variable's value in its wire form; empty for an id the device does not have.
    std::optional<Bytes> variable(uint16_t id) const;
    // Sets a variable as a test set-up step, whatever the firmware; throws std::invalid_argument
    // like SimConfig::variables.
    void setVariable(uint16_t id, const Bytes& value);
    uint8_t mode() const;
    // What GetStatus would answer now (also while the bootloader runs).
    Status status() const;
    // The application's version when it runs, else the bootloader's.
    Version runningVersion() const;
    RfTest rfTest() const;
    // CRC-16/XMODEM over the flash, as FlashCrc computes it (the address is masked).
    uint16_t flashCrc(uint32_t start, uint32_t length) const;
    uint32_t flashWord(uint32_t address) const;

private:
    struct Outgoing;

    void run();
    void receive(const uint8_t* data, size_t length);
    Outgoing handle(const Request& request);
    // The reply to a request, carried out on the device state (mutex_ held). busyMs: how long the
    // device takes before the reply can leave.
    DeviceComm::Msg answer(const Request& request, uint32_t& busyMs);
    DeviceComm::Msg answerApplication(const Request& request);
    DeviceComm::Msg answerBootloader(const Request& request, uint32_t& busyMs);
    DeviceComm::Msg readVar(const Bytes& payload) const;
    DeviceComm::Msg writeVar(const Bytes& payload);
    std::string variableError(uint16_t id) const;
    bool applicationValid() const;
    Version versionInFlash() const;
    // Opens a fresh link (the device thread is not running).
    void openLink();
    Status statusNow() const;
    int64_t msNow() const;
    int64_t slotNow() const;
    // moreReceived: bytes after the request's frame were already read from the link.
    bool send(const Outgoing& out, bool moreReceived);
    bool pause(uint32_t ms);
    bool leaving() const;
    void closeLink();

    const SimConfig config_;
    const LinkKind linkKind_;
    // Receive state, touched only by the device thread (and by replug while none runs).
    DeviceComm::FrameDecoder decoder_;
    bool inFrame_ = false;
    bool escaped_ = false;
    size_t frameBytes_ = 0;

    std::string slavePath_;
    // Replaced only while no device thread runs; used by the device thread, and woken from any.
    std::unique_ptr<DeviceLink> link_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    bool vanishRequested_ = false;
    bool vanished_ = false;
    // Device state.
    uint8_t mode_ = 0;
    Version application_;
    std::map<uint16_t, Bytes> variables_;
    RfTest rfTest_;
    // After an RF test the device waits for the next WSPR slot: the first slot it may use again.
    int64_t restartSlot_ = 0;
    static constexpr int64_t kSlotMs = 120000;
    FlashModel flash_;
    HexRecordWriter records_;
    // Faults and their counters.
    Faults faults_;
    uint64_t faultRequests_ = 0;
    std::vector<uint32_t> ruleMatches_;
    std::vector<uint32_t> replyMatches_;
    std::mt19937_64 random_;
    // Log.
    std::vector<Request> log_;
    size_t rejectedFrames_ = 0;
    size_t repliesAfterLaterRequests_ = 0;

    std::thread thread_;
};

}  // namespace vsim
