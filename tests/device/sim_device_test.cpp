// The simulated device and the virtual serial port, driven through the real libserialport exactly
// as the program drives a Varnel: open /dev/ttyVSIM0, configure it, write frames, wait and read.

#include "sim/sim_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libserialport.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_values.h"
#include "devicelink/frame.h"
#include "devicelink/message_types.h"
#include "sim/vserial.h"

namespace {

using DeviceComm::Bytes;
using DeviceComm::Msg;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using vsim::Faults;
using vsim::SimConfig;
using vsim::SimDevice;
using vsim::Version;
using vsim::VirtualPort;

// The build dates sit on the firmware gates the tables below probe. Variables 14 and 15 are taken
// from 20170130 on, and variable 18 from 20180702 on, so changing a date here moves the expected
// outcome of those rows.
const Version kV103{1, 0, 3, 20161220};
const Version kV106{1, 0, 6, 20170130};
const Version kV115{1, 1, 5, 20180702};

// Reads a little-endian number: byte i is shifted left by 8 * i, so {0x10, 0x04} gives 0x0410. The
// width may be at most 8, the size of the result. A payload that is too short makes at() throw
// rather than read past its end.
uint64_t fromLe(const Bytes& bytes, size_t offset, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(bytes.at(offset + i)) << (8 * i);
    return value;
}

// The left side is taken by value and serves as the buffer that grows, so the caller's bytes stay
// as they were and a chain such as le(4, 2) + le(7040100, 8) + le(300, 2) builds a 12-byte payload
// from left to right.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Beside the shared text(std::string), which this overload would hide.
using ::text;
// Built from the byte range, so a zero byte stays in the string instead of ending it. The refusal
// tests print and search replies through this.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Sixteen bytes, four little-endian words. The same layout is expected at offset 12 of a GetInfo
// reply and is written to flash at 0x1D008000, which lets the update tests compare the two
// directly.
Bytes versionWords(const Version& v) {
    return le(v.major, 4) + le(v.minor, 4) + le(v.patch, 4) + le(v.buildDate, 4);
}

// CRC-16/XMODEM bit by bit, independent of the device's table-driven one.
uint16_t xmodem(const Bytes& data) {
    // Starts from zero, takes the high bit first and applies no final inversion. The update test
    // checks the routine against the standard value 0x31C3 for "123456789" before relying on it.
    uint16_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= static_cast<uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            // The shift is done in int, so the cast back to 16 bits is what drops the bit that
            // left position 15. The test of 0x8000 has to look at that bit before it is gone.
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// The bytes after the colon of one HEX line, checksum included.
Bytes hexRecord(uint8_t type, uint16_t offset, const Bytes& data) {
    // The order is count, offset high byte, offset low byte, type. The offset is big-endian here,
    // unlike the numbers made with le(). The count is a single byte, so the data must not exceed
    // 255 bytes.
    Bytes record{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                 static_cast<uint8_t>(offset & 0xFF), type};
    record = record + data;
    uint8_t sum = 0;
    for (uint8_t byte : record) sum = static_cast<uint8_t>(sum + byte);
    // The checksum is the two's complement of the sum, so all bytes of a record add up to zero
    // modulo 256. For hexRecord(4, 0, {0x1D, 0x00}) the bytes 02 00 00 04 1D 00 sum to 0x23 and
    // the checksum is 0xDD.
    record.push_back(static_cast<uint8_t>(-sum));
    return record;
}

// The payload of a read is the bare 16-bit id, low byte first: readVar(8) is 08 00. The device
// refuses a payload of one or three bytes, as the refusal table shows.
Bytes readVar(uint16_t id) { return le(id, 2); }
// The value follows the id with no length field, so its length is whatever remains of the payload.
// An empty value therefore gives just the two id bytes, which is how an empty text is written.
Bytes writeVar(uint16_t id, const Bytes& value) { return le(id, 2) + value; }

// How long a test waits for something the device must do: only a guard against a hang.
constexpr int kHangGuardMs = 20000;

// The outcome of one receive(). A fresh object says Nothing, which is what stands if the time runs
// out, even when some bytes of an unfinished frame have already gone into raw.
struct Received {
    enum What { Frame, BadChecksum, Nothing, PortGone } what = Nothing;
    Msg msg;
    // Includes bytes that came before the frame's start, and stops at the frame's last byte. What
    // follows goes to pending_ and is counted in the raw of the next receive() instead.
    Bytes raw;      // every byte read, in order
    int reads = 0;  // reads that delivered bytes
};

// Test peer of the device: the program's side of the link, kept as plain as possible.
class SimDeviceTest : public testing::Test {
protected:
    // Takes things down in the reverse order of start(): the program's handle, then the port that
    // refers to the device's slave path, then the device. Tests that loop over cases call it by
    // hand before the next start(). The framework's own call afterwards finds null members and
    // does nothing more.
    void TearDown() override {
        closeLink();
        port_.reset();
        device_.reset();
    }

    // The device has to exist first, because the virtual port is built on its slave path, and the
    // port must be in place before libserialport can find it by name.
    void start(SimConfig config = SimConfig()) {
        device_ = std::make_unique<SimDevice>(std::move(config));
        port_ = std::make_unique<VirtualPort>(device_->slavePath());
        openLink();
    }

    // Separate from start() so that a test can close and reopen the link while the device lives
    // on. It returns void because the ASSERT macros leave the function with a plain return.
    void openLink() {
        ASSERT_EQ(sp_get_port_by_name("/dev/ttyVSIM0", &link_), SP_OK) << sp_last_error_message();
        ASSERT_EQ(sp_open(link_, SP_MODE_READ_WRITE), SP_OK) << sp_last_error_message();
        ASSERT_EQ(sp_set_baudrate(link_, 1000000), SP_OK);
        ASSERT_EQ(sp_set_bits(link_, 8), SP_OK);
        ASSERT_EQ(sp_set_parity(link_, SP_PARITY_NONE), SP_OK);
        ASSERT_EQ(sp_set_stopbits(link_, 2), SP_OK);
        ASSERT_EQ(sp_set_flowcontrol(link_, SP_FLOWCONTROL_RTSCTS), SP_OK);
        // The event set refers to the handle of the port just opened, so it is made anew on every
        // open and must come after sp_open().
        ASSERT_EQ(sp_new_event_set(&events_), SP_OK);
        ASSERT_EQ(sp_add_port_events(events_, link_, SP_EVENT_RX_READY), SP_OK);
    }

    void closeLink() {
        // Both pointers are checked because openLink() may have stopped half way, for example with
        // a port but no event set. The event set goes first since it refers to the open port.
        if (events_ != nullptr) sp_free_event_set(events_);
        if (link_ != nullptr) {
            sp_close(link_);
            sp_free_port(link_);
        }
        // Cleared so that a second close, such as the one in TearDown() after a test has closed
        // the link itself, does not free anything twice.
        events_ = nullptr;
        link_ = nullptr;
    }

    // Writes bytes as they are and leaves the input alone. Tests with several requests under way
    // use this instead of send(), which would throw away replies they still want to count.
    void sendRaw(const Bytes& bytes) {
        // The call waits at most 1000 ms and returns the number of bytes written, or a negative
        // error code. A partial write is therefore caught by the comparison with the full size.
        const int written = sp_blocking_write(link_, bytes.data(), bytes.size(), 1000);
        ASSERT_EQ(written, static_cast<int>(bytes.size()));
    }

    void send(uint32_t type, const Bytes& payload = {}) {
        // A late reply to an earlier request is not this one's.
        sp_flush(link_, SP_BUF_INPUT);
        // Old bytes can sit in two places, the port's input buffer and this one. Flushing the port
        // alone would let receive() return a frame left over from the previous read.
        pending_.clear();
        sendRaw(DeviceComm::encodeFrame(type, payload));
    }

    // Feeds bytes to the decoder; true once a frame (good or bad) ended. Bytes after it stay in
    // pending_ for the next receive.
    bool decode(const uint8_t* data, size_t length, DeviceComm::FrameDecoder& decoder,
                Received& got) {
        for (size_t i = 0; i < length; ++i) {
            // Recorded before the decoder judges the byte, so raw also keeps bytes the decoder
            // ignores. The garbage test depends on that to count what came before the frame.
            got.raw.push_back(data[i]);
            const auto result = decoder.feed(data[i]);
            // The frame is unfinished. The decoder and got belong to the caller and keep their
            // state, so a frame may be spread over any number of reads.
            if (result == DeviceComm::FrameDecoder::Result::None) continue;
            got.what = result == DeviceComm::FrameDecoder::Result::Frame ? Received::Frame
                                                                         : Received::BadChecksum;
            got.msg = decoder.frame();
            // A single read may hold more than one reply. With 25 bytes and a frame that ends at
            // index 9, the 15 bytes from index 10 on are kept for the next call.
            pending_.insert(pending_.end(), data + i + 1, data + length);
            return true;
        }
        return false;
    }

    // Returns the first frame to end, good or bad, taking leftover bytes before it looks at the
    // port. If there is none in time the result is Nothing, and if libserialport reports an error
    // it is PortGone. It fails no check itself, so the caller has to look at what.
    Received receive(int timeoutMs = kHangGuardMs) {
        Received got;
        DeviceComm::FrameDecoder decoder;
        // Moved out before decoding, because decode() appends the unused tail to pending_ while it
        // still reads from this buffer. The clear() then puts the moved-from vector into a known
        // state.
        const Bytes earlier = std::move(pending_);
        pending_.clear();
        if (decode(earlier.data(), earlier.size(), decoder, got)) return got;
        // One deadline for the whole call. Bytes that trickle in do not extend it, so a reply sent
        // in pieces has to be complete within the same time.
        const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0) return got;
            sp_wait(events_, static_cast<unsigned>(left));  // 0 would mean "for ever"
            // The result of sp_wait() is not used, since it returns SP_OK for a time-out as well
            // as for an event. The input count decides instead: negative means that the port is
            // gone, zero means another round with the time that is left.
            const int waiting = sp_input_waiting(link_);
            if (waiting < 0) {
                got.what = Received::PortGone;
                return got;
            }
            if (waiting == 0) continue;
            std::vector<uint8_t> buffer(static_cast<size_t>(waiting));
            const int n = sp_nonblocking_read(link_, buffer.data(), buffer.size());
            if (n < 0) {
                got.what = Received::PortGone;
                return got;
            }
            // Counts reads rather than bytes, which lets a test tell a reply that arrived in
            // pieces from one that came at once.
            if (n > 0) ++got.reads;
            if (decode(buffer.data(), static_cast<size_t>(n), decoder, got)) return got;
        }
    }

    // One request and its reply; a missing reply fails the calling test's next check.
    Msg exchange(uint32_t type, const Bytes& payload = {}, int timeoutMs = kHangGuardMs) {
        // Goes through send(), so anything still on its way from an earlier request is discarded
        // first. It suits strict request and reply, not tests that leave several replies
        // outstanding.
        send(type, payload);
        const Received got = receive(timeoutMs);
        // An EXPECT, because this function returns a value and an ASSERT compiles only in a void
        // function. The made-up message below lets the caller go on with an empty payload.
        EXPECT_EQ(got.what, Received::Frame) << "no reply to type " << type;
        if (got.what != Received::Frame) return Msg{0xFFFF, {}, 0};
        return got.msg;
    }

    // Null before start() and after TearDown(). The virtual port is made from this device's slave
    // path, so whoever replaces the device or replugs it must rebuild port_ as well.
    std::unique_ptr<SimDevice> device_;
    std::unique_ptr<VirtualPort> port_;
    sp_port* link_ = nullptr;
    sp_event_set* events_ = nullptr;
    // Bytes that were read after the end of the last decoded frame. receive() uses them first,
    // send() drops them, and sendRaw() leaves them.
    Bytes pending_;
};

// ---------------------------------------------------------------------------------------------
// The modem-line shim.

TEST(ModemLineShim, AnswersModemRequestsOnPtysAndPassesEverythingElseThrough) {
    // A plain Linux pty has no modem lines and fails TIOCMGET, yet libserialport asks for them
    // when it opens and configures a port. This test checks the substitute answers on a bare pty,
    // without the device or the library in between.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);

    // The lines a peer would drive are reported as on whatever the program sets, so a program that
    // uses RTS/CTS flow control sees CTS ready.
    constexpr int kAlways = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    // The steps share one pty and run in order, so each expected value builds on the lines the
    // step before left. TIOCMBIC of DTR leaves RTS on, for instance, while the TIOCMSET of DTR
    // that follows replaces the whole set and so turns RTS off.
    struct Step {
        unsigned long request;
        int arg;
        int expectedLines;  // TIOCMGET afterwards
    } const steps[] = {
        {TIOCMSET, 0, kAlways},
        {TIOCMBIS, TIOCM_RTS | TIOCM_DTR, kAlways | TIOCM_RTS | TIOCM_DTR},
        {TIOCMBIC, TIOCM_DTR, kAlways | TIOCM_RTS},
        {TIOCMSET, TIOCM_DTR, kAlways | TIOCM_DTR},
        {TIOCMBIC, TIOCM_DTR | TIOCM_RTS, kAlways},
    };
    for (const Step& step : steps) {
        // A copy, since the table is const and ioctl() takes a pointer to a plain int.
        int arg = step.arg;
        EXPECT_EQ(ioctl(slave, step.request, &arg), 0) << "request " << step.request;
        int lines = 0;
        ASSERT_EQ(ioctl(slave, TIOCMGET, &lines), 0);
        EXPECT_EQ(lines, step.expectedLines) << "after request " << step.request;
    }

    // Everything else reaches the real ioctl: the pty's input count is real.
    ASSERT_EQ(write(master, "abc\n", 4), 4);  // a whole line: the slave is still canonical
    pollfd line{slave, POLLIN, 0};
    // Waits until the line has passed through the terminal layer. Asking for the input count
    // straight after the write could find it still at zero.
    ASSERT_EQ(poll(&line, 1, kHangGuardMs), 1) << "the line never reached the slave";
    int waiting = 0;
    ASSERT_EQ(ioctl(slave, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 4);

    // Not a pty: the real failure stands.
    const int null = open("/dev/null", O_RDWR);
    int lines = 0;
    // Cleared so that the ENOTTY below can only come from this call and not from an earlier
    // failure.
    errno = 0;
    EXPECT_EQ(ioctl(null, TIOCMGET, &lines), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(null);
    close(slave);
    close(master);
}

// ---------------------------------------------------------------------------------------------
// The virtual port as libserialport sees it.

struct ListedPort {
    // The defaults describe a native port with no USB data, so a port that libserialport does not
    // recognise as USB cannot match the expected identity by accident.
    std::string description, product, manufacturer;
    sp_transport transport = SP_TRANSPORT_NATIVE;
    int vid = 0, pid = 0, bus = 0, address = 0;
};

// A snapshot of what libserialport lists at the moment, keyed by port name. A failed listing gives
// an empty map, which the size checks in the tests then report.
std::map<std::string, ListedPort> listPorts() {
    std::map<std::string, ListedPort> result;
    sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK) return result;
    for (int i = 0; list[i] != nullptr; ++i) {
        ListedPort port;
        // The getters return null for a property the port does not have, and a std::string must
        // not be built from null.
        auto str = [](const char* s) { return std::string(s != nullptr ? s : ""); };
        port.description = str(sp_get_port_description(list[i]));
        port.product = str(sp_get_port_usb_product(list[i]));
        port.manufacturer = str(sp_get_port_usb_manufacturer(list[i]));
        port.transport = sp_get_port_transport(list[i]);
        // The return codes are ignored on purpose of the defaults: for a port that is not USB
        // these calls fail and leave the zeros standing.
        sp_get_port_usb_vid_pid(list[i], &port.vid, &port.pid);
        sp_get_port_usb_bus_address(list[i], &port.bus, &port.address);
        result[sp_get_port_name(list[i])] = port;
    }
    // This frees the ports along with the list, so every string must have been copied into the map
    // by now.
    sp_free_port_list(list);
    return result;
}

TEST_F(SimDeviceTest, PortIsListedAsTheVarnelUsbDevice) {
    start();
    const auto ports = listPorts();
    ASSERT_EQ(ports.size(), 1u) << "only virtual ports are visible in the namespace";
    ASSERT_EQ(ports.count("/dev/ttyVSIM0"), 1u);
    const ListedPort& port = ports.at("/dev/ttyVSIM0");
    // The expected numbers come from the default identity, the same one start() uses when it gives
    // the port no other.
    const vsim::UsbIdentity identity;
    EXPECT_EQ(port.description, "Varnel");
    EXPECT_EQ(port.product, "Varnel");
    EXPECT_EQ(port.manufacturer, identity.manufacturer);
    EXPECT_EQ(port.transport, SP_TRANSPORT_USB);
    EXPECT_EQ(port.vid, identity.idVendor);
    EXPECT_EQ(port.pid, identity.idProduct);
    EXPECT_EQ(port.bus, identity.busnum);
    EXPECT_EQ(port.address, identity.devnum);
}

TEST(VirtualPortLifetime, PortsCoexistAndComeAndGo) {
    // The two devices start in different modes, 0 and 2, so the GetMode reply shows which of them
    // a port name really leads to.
    SimConfig noFirmware;
    noFirmware.startMode = 2;
    SimDevice first;
    SimDevice second(noFirmware);
    vsim::UsbIdentity other;
    // libserialport joins product and serial number into the description, which is why the second
    // port is expected as "Other - B2".
    other.product = "Other";
    other.serial = "B2";
    auto portA = std::make_unique<VirtualPort>(first.slavePath());
    auto portB = std::make_unique<VirtualPort>(second.slavePath(), other, "ttyVSIM1");
    auto ports = listPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports["/dev/ttyVSIM1"].description, "Other - B2");

    // Each name reaches its own device.
    for (const auto& [path, mode] : {std::pair<std::string, uint8_t>{"/dev/ttyVSIM0", 0},
                                     std::pair<std::string, uint8_t>{"/dev/ttyVSIM1", 2}}) {
        sp_port* link = nullptr;
        ASSERT_EQ(sp_get_port_by_name(path.c_str(), &link), SP_OK);
        ASSERT_EQ(sp_open(link, SP_MODE_READ_WRITE), SP_OK) << sp_last_error_message();
        const Bytes frame = DeviceComm::encodeFrame(MsgType::GetMode, {});
        const int written = sp_blocking_write(link, frame.data(), frame.size(), 1000);
        ASSERT_EQ(written, static_cast<int>(frame.size()));
        DeviceComm::FrameDecoder decoder;
        bool got = false;
        // At most 1000 tries of 10 ms, about ten seconds if nothing comes. A read that times out
        // just uses up a try, and bytes after the first good frame are not read.
        for (int i = 0; i < 1000 && !got; ++i) {
            uint8_t byte;
            if (sp_blocking_read(link, &byte, 1, 10) == 1) {
                got = decoder.feed(byte) == DeviceComm::FrameDecoder::Result::Frame;
            }
        }
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(decoder.frame().payload, Bytes{mode}) << path;
        sp_close(link);
        sp_free_port(link);
    }

    // Removing one port must leave the other listed. The first is then created again on the same
    // device, which shows that the slave path stays usable after its port has gone.
    portA.reset();
    ports = listPorts();
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports.count("/dev/ttyVSIM1"), 1u);
    portA = std::make_unique<VirtualPort>(first.slavePath());
    EXPECT_EQ(listPorts().size(), 2u);
    portB.reset();
    portA.reset();
    EXPECT_EQ(listPorts().count("/dev/ttyVSIM0"), 0u);
}

TEST(VirtualPortLifetime, RefusesBadRequestsWithAClearError) {
    SimDevice device;
    VirtualPort taken(device.slavePath());
    // A null slave stands for the live device's own path, so in those rows the name is the only
    // thing that can be refused. The last two rows turn it round: a fresh name with a path that is
    // not a usable pty.
    struct Case {
        const char* slave;
        const char* name;
    } const cases[] = {
        {nullptr, ""},
        {nullptr, "a/b"},
        {nullptr, "..x"},
        {nullptr, "ttyvirtual0"},
        {nullptr, "ttyVSIM0"},  // in use
        {"/etc/hostname", "ttyVSIM2"},
        {"/dev/pts/does-not-exist", "ttyVSIM2"},
    };
    for (const Case& c : cases) {
        const std::string slave = c.slave != nullptr ? c.slave : device.slavePath();
        try {
            // Must throw. Reaching the next line means that the request was accepted, and an
            // exception of another type escapes the handler and fails the test.
            VirtualPort port(slave, vsim::UsbIdentity(), c.name);
            ADD_FAILURE() << "accepted " << slave << " as " << c.name;
        } catch (const vsim::HarnessError& error) {
            EXPECT_GT(std::strlen(error.what()), 10u);
        }
    }
    // A refused request must leave nothing behind, so the port made at the top is still the only
    // one listed.
    EXPECT_EQ(listPorts().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Identification.

struct IdentityCase {
    uint8_t startMode;
    Version firmware;
    uint32_t variant, revision, word3;
    // Compared with Received::raw, so the framing, the escaping and the checksum are checked along
    // with the mode byte.
    Bytes modeFrame;    // the whole reply frame on the wire
    // Seven little-endian words, 28 bytes: variant, revision, word3 and the four version words. In
    // the first case these are spelled out, and the closing 0x92, 0xC5, 0x33, 0x01 is the build
    // date 20170130.
    Bytes infoPayload;  // the GetInfo reply's payload
};

// GoogleTest finds this overload by the type of its argument and prints it with a failing case.
// Without it the report would show the raw bytes of the struct.
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << "mode " << int(c.startMode) << " variant " << c.variant;
}

class Identification : public SimDeviceTest, public testing::WithParamInterface<IdentityCase> {};

TEST_P(Identification, GetModeAndGetInfoAnswerExactBytes) {
    const IdentityCase& c = GetParam();
    SimConfig config;
    config.startMode = c.startMode;
    config.firmware = c.firmware;
    config.hardwareVariant = c.variant;
    config.hardwareRevision = c.revision;
    config.hardwareWord3 = c.word3;
    start(config);

    // Uses send() and receive() directly, because exchange() hands back the decoded message alone
    // and the bytes on the wire would be lost.
    send(MsgType::GetMode);
    const Received mode = receive();
    ASSERT_EQ(mode.what, Received::Frame);
    EXPECT_EQ(mode.raw, c.modeFrame);

    const Msg info = exchange(MsgType::GetInfo);
    EXPECT_EQ(info.type, MsgType::Data);
    EXPECT_EQ(info.payload, c.infoPayload);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Identification,
    testing::Values(
        // Reply frames worked out independently (Python's zlib.crc32 for the checksum).
        IdentityCase{0,
                     kV106,
                     1,
                     0,
                     0,
                     {0x01, 0x10, 0x84, 0x00, 0x00, 0xCE, 0x71, 0x48, 0xF8, 0x04},
                     {0x01, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0,    0,    0x01, 0,
                      0,    0, 0, 0, 0, 0, 0x06, 0, 0, 0, 0x92, 0xC5, 0x33, 0x01}},
        // In the bootloader the version words are the bootloader's own.
        IdentityCase{
            1,
            kV115,
            2,
            3,
            0xDEADBEEF,
            {0x01, 0x10, 0x84, 0x00, 0x10, 0x81, 0x58, 0x41, 0x4F, 0x8F, 0x04},
            le(2, 4) + le(3, 4) + le(0xDEADBEEF, 4) + versionWords(SimConfig().bootloader)},
        IdentityCase{2,
                     kV115,
                     1,
                     1,
                     0,
                     {0x01, 0x10, 0x84, 0x00, 0x02, 0xE2, 0x10, 0x90, 0x46, 0x16, 0x04},
                     le(1, 4) + le(1, 4) + le(0, 4) + versionWords(SimConfig().bootloader)}));

// ---------------------------------------------------------------------------------------------
// Variables.

struct VariableCase {
    uint16_t id;
    Bytes value;  // written, then read back; empty for read-only ids: read the configured value
};

void PrintTo(const VariableCase& c, std::ostream* os) {
    *os << "id " << c.id << (c.value.empty() ? " read-only" : "");
}

class Variables : public SimDeviceTest, public testing::WithParamInterface<VariableCase> {};

// Checks the same value three ways: the write is acknowledged, the read over the link returns it,
// and the device's own store holds it. A mistake made alike in writing and reading would still
// show in the last check.
TEST_P(Variables, ReadBackWhatWasWrittenInTheWireWidth) {
    const VariableCase& c = GetParam();
    SimConfig config;
    config.deviceId = 0x0110041001100410ull;  // bytes that need escaping on the wire
    config.deviceKey = {0x10, 0x01, 0x04, 0x00, 0xFF};
    start(config);
    Bytes expected = c.value;
    if (expected.empty()) {
        // Built here because two of the values come from the configuration above. A new read-only
        // case needs an entry, as at() throws for an id it does not find.
        const std::map<uint16_t, Bytes> readOnly = {{VarId::Value1, le(0, 8)},
                                                    {VarId::DeviceId, le(config.deviceId, 8)},
                                                    {VarId::DeviceKey, config.deviceKey}};
        expected = readOnly.at(c.id);
    } else {
        const Msg ack = exchange(MsgType::WriteVar, writeVar(c.id, c.value));
        EXPECT_EQ(ack.type, MsgType::Ack) << text(ack.payload);
    }
    const Msg data = exchange(MsgType::ReadVar, readVar(c.id));
    EXPECT_EQ(data.type, MsgType::Data) << text(data.payload);
    EXPECT_EQ(data.payload, expected);
    EXPECT_EQ(device_->variable(c.id), expected);
}

INSTANTIATE_TEST_SUITE_P(
    EveryId, Variables,
    testing::Values(VariableCase{VarId::Value1, {}}, VariableCase{VarId::DeviceId, {}},
                    VariableCase{VarId::DeviceKey, {}},
                    VariableCase{VarId::ChangeCounter, le(0x0000000100000010ull, 8)},
                    VariableCase{VarId::Frequency, le(14097100, 8)},
                    VariableCase{VarId::Locator, text("JO01ab")},
                    VariableCase{VarId::Callsign, text("PA1XYZ/P")},
                    VariableCase{VarId::PaBias, le(0x0410, 2)},
                    VariableCase{VarId::OutputPower, {0xF6}},
                    VariableCase{VarId::ReportedPower, {0x01}},
                    VariableCase{VarId::RepeatRate, {0x04}},
                    VariableCase{VarId::MaxRunTime, le(static_cast<uint64_t>(-1), 8)},
                    VariableCase{VarId::CwIdentFrequency, le(14097010, 4)},
                    VariableCase{VarId::CwCallsign, text("PA1XYZ")},
                    VariableCase{VarId::FilterType, {0x02}}, VariableCase{VarId::Options, {0x01}}));

TEST_F(SimDeviceTest, EmptyTextIsWrittenAsAnEmptyPayload) {
    SimConfig config;
    // The variable starts with text in it, so an empty read afterwards proves that the empty write
    // took effect and was not simply ignored.
    config.variables[VarId::Locator] = text("JO01");
    start(config);
    EXPECT_EQ(exchange(MsgType::WriteVar, writeVar(VarId::Locator, {})).type, MsgType::Ack);
    EXPECT_EQ(exchange(MsgType::ReadVar, readVar(VarId::Locator)).payload, Bytes{});
}

struct RefusalCase {
    Version firmware;
    uint32_t type;  // ReadVar or WriteVar
    Bytes payload;
    // Matched as a substring of the reply text, so the rest of the wording is free to change.
    const char* error;  // part of the error text; nullptr: accepted
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.firmware.text() << (c.type == MsgType::ReadVar ? " ReadVar " : " WriteVar ")
        << c.payload.size() << " bytes: " << (c.error != nullptr ? c.error : "accepted");
}

class VariableRefusals : public SimDeviceTest, public testing::WithParamInterface<RefusalCase> {};

// Also runs the accepted rows, which have no error text. They stand next to the refused ones to
// pin down the exact build date at which a variable appears.
TEST_P(VariableRefusals, AnswerErrorAndChangeNothing) {
    const RefusalCase& c = GetParam();
    SimConfig config;
    config.firmware = c.firmware;
    start(config);
    // The id is taken from the payload itself. A payload of fewer than two bytes has none, so 0 is
    // used, and the comparison at the end then looks at an unknown variable before and after.
    const uint16_t id = c.payload.size() >= 2 ? static_cast<uint16_t>(fromLe(c.payload, 0, 2)) : 0;
    const auto before = device_->variable(id);
    const Msg reply = exchange(c.type, c.payload);
    if (c.error == nullptr) {
        EXPECT_EQ(reply.type, c.type == MsgType::ReadVar ? MsgType::Data : MsgType::Ack)
            << text(reply.payload);
        return;
    }
    ASSERT_EQ(reply.type, MsgType::Error);
    EXPECT_NE(text(reply.payload).find(c.error), std::string::npos) << text(reply.payload);
    // The search for a zero byte must run to the end of the payload. The length of the frame marks
    // the end of the text.
    EXPECT_EQ(reply.payload.end(), std::find(reply.payload.begin(), reply.payload.end(), 0))
        << "error texts carry no terminator";
    EXPECT_EQ(device_->variable(id), before);
}

// One day before the firmware that brings the feature. Together with its neighbour it shows that
// the build date decides, since the version number is the same: 1.0.6 of 20170129 refuses variable
// 14 and 1.0.6 of 20170130 takes it.
const Version kV106Before{1, 0, 6, 20170129};
const Version kV113Before{1, 1, 3, 20171011};
const Version kV113{1, 1, 3, 20171012};
const Version kV115Before{1, 1, 5, 20180701};

INSTANTIATE_TEST_SUITE_P(
    ByFirmwareAndForm, VariableRefusals,
    testing::Values(
        RefusalCase{kV115, MsgType::ReadVar, readVar(0), "Unknown variable 0"},
        RefusalCase{kV115, MsgType::ReadVar, readVar(2), "Unknown variable 2"},
        RefusalCase{kV115, MsgType::ReadVar, readVar(17), "Unknown variable 17"},
        RefusalCase{kV115, MsgType::WriteVar, writeVar(19, {1}), "Unknown variable 19"},
        RefusalCase{kV115, MsgType::ReadVar, readVar(0xFFFF), "Unknown variable 65535"},
        // Each gated variable: refused one build date before its firmware, taken from it on.
        RefusalCase{kV106Before, MsgType::ReadVar, readVar(14), "not supported"},
        RefusalCase{kV106, MsgType::ReadVar, readVar(14), nullptr},
        RefusalCase{kV106Before, MsgType::WriteVar, writeVar(15, text("A")), "not supported"},
        RefusalCase{kV106, MsgType::WriteVar, writeVar(15, text("A")), nullptr},
        RefusalCase{kV113Before, MsgType::ReadVar, readVar(16), "not supported"},
        RefusalCase{kV113, MsgType::ReadVar, readVar(16), nullptr},
        RefusalCase{kV115Before, MsgType::WriteVar, writeVar(18, {1}), "not supported"},
        RefusalCase{kV115, MsgType::WriteVar, writeVar(18, {1}), nullptr},
        RefusalCase{kV103, MsgType::ReadVar, readVar(13), nullptr},
        // Read-only.
        RefusalCase{kV115, MsgType::WriteVar, writeVar(1, le(5, 8)), "read-only"},
        RefusalCase{kV115, MsgType::WriteVar, writeVar(4, le(5, 8)), "read-only"},
        RefusalCase{kV115, MsgType::WriteVar, writeVar(5, {1, 2, 3}), "read-only"},
        // Wrong lengths.
        RefusalCase{kV115, MsgType::WriteVar, writeVar(9, {1}), "Wrong value length"},
        RefusalCase{kV115, MsgType::WriteVar, writeVar(6, le(14097100, 4)), "Wrong value length"},
        RefusalCase{kV115, MsgType::WriteVar, writeVar(10, {1, 0}), "Wrong value length"},
        RefusalCase{kV115, MsgType::WriteVar, writeVar(14, le(1, 8)), "Wrong value length"},
        RefusalCase{kV115, MsgType::WriteVar, writeVar(16, {}), "Wrong value length"},
        RefusalCase{kV115, MsgType::WriteVar, writeVar(8, Bytes(33, 'A')), "too long"},
        RefusalCase{kV115, MsgType::WriteVar, {8}, "16-bit variable id"},
        RefusalCase{kV115, MsgType::ReadVar, {8}, "16-bit variable id"},
        RefusalCase{kV115, MsgType::ReadVar, readVar(8) + Bytes{0}, "16-bit variable id"}));

// ---------------------------------------------------------------------------------------------
// Status and RF test.

class ClockedDevice : public SimDeviceTest {
protected:
    void startClocked(Version firmware = kV115) {
        SimConfig config;
        config.firmware = firmware;
        // The lambda reads a member of this fixture through this, so the device must be gone
        // before the fixture's members are. TearDown() sees to that by resetting device_, which as
        // a base class member would otherwise outlive now_.
        config.clock = [this] {
            return std::chrono::system_clock::time_point(milliseconds(now_.load()));
        };
        start(config);
    }
    // In milliseconds since the epoch: 120000 s, which is exactly 1000 slots of two minutes. It is
    // atomic because the device reads it while it serves requests and the test moves it forward.
    std::atomic<int64_t> now_{120000LL * 1000};  // the start of an even minute
};

TEST_F(ClockedDevice, StatusFollowsSettingsCycleAndRfTest) {
    startClocked();
    // Returns the 16-bit status and the detail byte after it. A reply of the wrong size gives
    // 0xFFFF and 0xFF, which fail the caller's comparison without an access past the end.
    auto status = [&] {
        const Msg reply = exchange(MsgType::GetStatus);
        EXPECT_EQ(reply.type, MsgType::Data);
        EXPECT_EQ(reply.payload.size(), 3u);
        return reply.payload.size() == 3u
                   ? std::make_pair(fromLe(reply.payload, 0, 2), reply.payload[2])
                   : std::make_pair(uint64_t{0xFFFF}, uint8_t{0xFF});
    };
    // With no callsign written the device reports that it is not configured. The write that
    // follows is all it takes to change that.
    EXPECT_EQ(status().first, DeviceStatus::NotConfigured);
    ASSERT_EQ(exchange(MsgType::WriteVar, writeVar(VarId::Callsign, text("PA1XYZ"))).type,
              MsgType::Ack);

    // At a repeat rate of 100 the detail byte is 1 from the start of the slot through 110999 ms
    // and 0 from 111000 ms until the slot ends. At rate 0 it stays 0, while the status itself is
    // Active in all rows.
    struct Moment {
        uint8_t repeatRate;
        int64_t intoSlotMs;
        uint8_t detail;
    } const moments[] = {
        {100, 0, 1}, {100, 110999, 1}, {100, 111000, 0}, {100, 119999, 0}, {0, 0, 0}, {0, 60000, 0},
    };
    for (const Moment& m : moments) {
        // Set directly in the device rather than over the link, so the loop changes nothing but
        // the rate and the clock.
        device_->setVariable(VarId::RepeatRate, {m.repeatRate});
        now_ = 120000LL * 1000 + m.intoSlotMs;
        EXPECT_EQ(status(), std::make_pair(uint64_t{DeviceStatus::Active}, m.detail))
            << "rate " << int(m.repeatRate) << " at " << m.intoSlotMs << " ms";
    }

    // Command 4 starts the test and carries an 8-byte frequency and a 2-byte bias. Command 1, sent
    // further down, stops it and stands alone in its two bytes.
    const Msg start = exchange(MsgType::TestRF, le(4, 2) + le(7040100, 8) + le(300, 2));
    EXPECT_EQ(start.type, MsgType::Ack);
    EXPECT_EQ(status().first, DeviceStatus::TestRF);
    const vsim::RfTest test = device_->rfTest();
    EXPECT_TRUE(test.active);
    EXPECT_EQ(test.frequency, 7040100u);
    EXPECT_EQ(test.bias, 300u);
    EXPECT_EQ(exchange(MsgType::TestRF, le(1, 2)).type, MsgType::Ack);
    EXPECT_FALSE(device_->rfTest().active);
    // Back to WSPR, waiting for the next slot to start.
    EXPECT_EQ(status().first, DeviceStatus::WaitingToStart);
    // The test ended 60 s into the slot, where the last row above left the clock. One millisecond
    // before the slot ends the device must still be waiting.
    now_ = 120000LL * 1000 + 119999;
    EXPECT_EQ(status().first, DeviceStatus::WaitingToStart);
    // The start of slot 1001, one millisecond later. This is the first moment at which the device
    // may be Active again.
    now_ = 120000LL * 1001;
    EXPECT_EQ(status().first, DeviceStatus::Active);
}

TEST_F(ClockedDevice, StatusAndRfTestNeedFirmware104) {
    // The last two rows differ by a single build date, which places the gate at 20170109.
    const struct {
        Version firmware;
        bool supported;
    } cases[] = {{kV103, false}, {{1, 0, 4, 20170108}, false}, {{1, 0, 4, 20170109}, true}};
    for (const auto& c : cases) {
        startClocked(c.firmware);
        for (const auto& [type, payload] :
             {std::pair<uint32_t, Bytes>{MsgType::GetStatus, {}},
              std::pair<uint32_t, Bytes>{MsgType::TestRF, le(1, 2)}}) {
            const Msg reply = exchange(type, payload);
            // Compares two truth values, so a refusal by a firmware that has the feature fails
            // just as an answer from one that lacks it.
            EXPECT_EQ(reply.type == MsgType::Error, !c.supported)
                << c.firmware.text() << " type " << type << ": " << text(reply.payload);
        }
        // The next round builds a new device with another firmware, and the old link and port must
        // be closed before that.
        TearDown();
    }
}

TEST_F(SimDeviceTest, MalformedRfTestRequestsAreRefused) {
    start();
    // The rows cover missing fields, a bias one byte short, a trailing byte, a stop command with
    // the fields of a start, an unlisted command and half a command word.
    const Bytes cases[] = {
        {},
        le(4, 2),
        le(4, 2) + le(7040100, 8) + le(300, 1),
        le(4, 2) + le(7040100, 8) + le(300, 2) + Bytes{0},
        le(1, 2) + Bytes{0},
        le(1, 2) + le(7040100, 8) + le(300, 2),
        le(2, 2),
        {4},
    };
    for (const Bytes& payload : cases) {
        const Msg reply = exchange(MsgType::TestRF, payload);
        EXPECT_EQ(reply.type, MsgType::Error) << payload.size() << " bytes";
        // Some of the rows begin with a correct start command, so this shows that the length is
        // judged before anything is switched on.
        EXPECT_FALSE(device_->rfTest().active);
    }
}

// ---------------------------------------------------------------------------------------------
// Bootloader.

TEST_F(SimDeviceTest, FirmwareUpdateSessionEndsInTheNewApplication) {
    // The independent CRC must itself be right before it judges the device.
    ASSERT_EQ(xmodem(text("123456789")), 0x31C3);
    SimConfig config;
    // An old firmware on purpose. It lacks the Options variable, so the same read is refused here
    // and answered at the end, once 1.1.5 runs.
    config.firmware = kV106;
    config.eraseMs = 20;
    start(config);
    EXPECT_EQ(exchange(MsgType::ReadVar, readVar(VarId::Options)).type, MsgType::Error);

    EXPECT_EQ(exchange(MsgType::EnterBootloader).type, MsgType::Ack);
    EXPECT_EQ(exchange(MsgType::GetMode).payload, Bytes{1});
    EXPECT_EQ(exchange(MsgType::EraseFlash).type, MsgType::Ack);
    // Erased flash reads as ones in every bit, the state that programming starts from.
    EXPECT_EQ(device_->flashWord(0x9D008000), 0xFFFFFFFFu);

    // Holds the byte values 0x01, 0x04 and 0x10, which need escaping in a frame, so the transport
    // is exercised together with the flash.
    const Bytes code = {0x01, 0x04, 0x10, 0x00, 0xAA, 0x55, 0x10, 0x01};
    // The type 4 record sets the upper half of the address to 0x1D00, so offset 0x0100 lands at
    // 0x1D000100, which the device also knows as 0x9D000100. The order matters, because the data
    // records rely on that base.
    const std::vector<Bytes> records = {
        hexRecord(4, 0, {0x1D, 0x00}),
        hexRecord(0, 0x0100, code),
        hexRecord(0, 0x7000, le(0x9D001000, 4)),  // the reset word: kept erased for now
        hexRecord(0, 0x8000, versionWords(kV115)),
        hexRecord(5, 0, le(0x9D001000, 4)),
        hexRecord(1, 0, {}),
    };
    for (const Bytes& record : records) {
        const Msg reply = exchange(MsgType::WriteHexRecord, record);
        EXPECT_EQ(reply.type, MsgType::Ack) << text(reply.payload);
    }

    // The image as the program would compute it: the range of the data, gaps and the reset word
    // erased.
    const uint32_t start = 0x1D000100, end = 0x1D008010;
    // Covers 0x8010 - 0x0100 = 0x7F10 bytes, filled with the erased value. Only the code at the
    // front and the version at index 0x7F00 are then copied in.
    Bytes image(end - start, 0xFF);
    std::copy(code.begin(), code.end(), image.begin());
    const Bytes version = versionWords(kV115);
    std::copy(version.begin(), version.end(), image.begin() + (0x1D008000 - start));
    // The device is asked with the address in its 0x9D form, 0x9D000100, while the image was laid
    // out with the 0x1D form. Both name the same flash.
    const Msg crc = exchange(MsgType::FlashCrc, le(start | 0x80000000u, 4) + le(end - start, 4));
    ASSERT_EQ(crc.type, MsgType::Data) << text(crc.payload);
    EXPECT_EQ(crc.payload, le(xmodem(image), 2));
    // The record for this word was acknowledged but not programmed. Writing it last keeps an
    // interrupted update from leaving a device that tries to start half an application.
    EXPECT_EQ(device_->flashWord(0x9D007000), 0xFFFFFFFFu);

    EXPECT_EQ(exchange(MsgType::WriteResetAddress, le(0x9D001234, 4)).type, MsgType::Ack);
    EXPECT_EQ(device_->flashWord(0x9D007000), 0x9D001234u);
    // The application is valid now that the reset address is in place, so the reset leaves the
    // bootloader and mode 0 is expected.
    EXPECT_EQ(exchange(MsgType::Reset).type, MsgType::Ack);
    EXPECT_EQ(exchange(MsgType::GetMode).payload, Bytes{0});
    const Msg info = exchange(MsgType::GetInfo);
    ASSERT_EQ(info.payload.size(), 28u);
    // The first 12 bytes are the three hardware words. The version behind them must now be the one
    // programmed at 0x1D008000.
    EXPECT_EQ(Bytes(info.payload.begin() + 12, info.payload.end()), versionWords(kV115));
    EXPECT_EQ(device_->runningVersion(), kV115);
    EXPECT_EQ(exchange(MsgType::ReadVar, readVar(VarId::Options)).type, MsgType::Data);
}

struct ResetCase {
    bool leaveOnReset;
    bool stayFault;
    bool erase;
    // 0 means the application runs, 1 that the bootloader stays although an application is there,
    // and 2 that there is no valid application. An erase leads to 2 whatever the other two flags
    // say.
    uint8_t mode;  // after Reset
};

void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << (c.leaveOnReset ? "leaves" : "stays") << (c.stayFault ? ", stay fault" : "")
        << (c.erase ? ", erased" : "") << " -> mode " << int(c.mode);
}

class BootloaderReset : public SimDeviceTest, public testing::WithParamInterface<ResetCase> {};

TEST_P(BootloaderReset, StartsTheApplicationOnlyWhenValidAndAllowed) {
    const ResetCase& c = GetParam();
    SimConfig config;
    config.startMode = 1;
    config.eraseMs = 0;
    config.leaveBootloaderOnReset = c.leaveOnReset;
    start(config);
    Faults faults;
    faults.stayInBootloader = c.stayFault;
    // The fault is set after the start, so it affects the Reset and not the way the device came
    // up.
    device_->setFaults(faults);
    if (c.erase) {
        EXPECT_EQ(exchange(MsgType::EraseFlash).type, MsgType::Ack);
    }
    EXPECT_EQ(exchange(MsgType::Reset).type, MsgType::Ack);
    EXPECT_EQ(exchange(MsgType::GetMode).payload, Bytes{c.mode});
    EXPECT_EQ(device_->mode(), c.mode);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, BootloaderReset,
                         testing::Values(ResetCase{true, false, false, 0},
                                         ResetCase{false, false, false, 1},
                                         ResetCase{true, true, false, 1},
                                         ResetCase{true, false, true, 2},
                                         ResetCase{false, true, true, 2}));

TEST_F(SimDeviceTest, RecordAddressingFollowsTheAddressRecords) {
    SimConfig config;
    config.startMode = 2;
    start(config);
    // The cases share one device that is not erased in between, so their order counts. The last
    // one programs the same word as the third: 0x0BADF00D & 0xF0F0F0F0 leaves 0x00A0F000. In the
    // first, a type 2 record of 0x1000 adds 0x10000 to the offset 0x0010.
    const struct {
        std::vector<Bytes> records;
        uint32_t address;
        uint32_t word;
    } cases[] = {
        {{hexRecord(2, 0, {0x10, 0x00}), hexRecord(0, 0x0010, le(0x11223344, 4))},
         0x00010010,
         0x11223344},
        // End of file resets the bases.
        {{hexRecord(4, 0, {0x1D, 0x00}), hexRecord(1, 0, {}),
          hexRecord(0, 0x0020, le(0xA5A5A5A5, 4))},
         0x00000020,
         0xA5A5A5A5},
        // Full addresses are masked: kseg1 0xBD00... is the same flash as 0x9D00....
        {{hexRecord(4, 0, {0xBD, 0x00}), hexRecord(0, 0x0400, le(0x0BADF00D, 4))},
         0x9D000400,
         0x0BADF00D},
        // Boot flash and above are never written.
        {{hexRecord(4, 0, {0x1F, 0xC0}), hexRecord(0, 0x0000, le(0, 4))}, 0x1FC00000, 0xFFFFFFFF},
        // Programming without an erase only clears bits.
        {{hexRecord(4, 0, {0x1D, 0x00}), hexRecord(0, 0x0400, le(0xF0F0F0F0, 4))},
         0x9D000400,
         0x0BADF00D & 0xF0F0F0F0},
    };
    for (const auto& c : cases) {
        for (const Bytes& record : c.records) {
            // The record aimed at the boot flash is acknowledged like the others. That nothing was
            // written shows only in the flash word checked below.
            EXPECT_EQ(exchange(MsgType::WriteHexRecord, record).type, MsgType::Ack);
        }
        EXPECT_EQ(device_->flashWord(c.address), c.word) << std::hex << c.address;
    }
}

TEST_F(SimDeviceTest, MalformedRecordsAreRefusedAndWriteNothing) {
    SimConfig config;
    config.startMode = 2;
    start(config);
    // A checksum over the first 64 KB stands in for a copy of the flash. It has to be compared
    // before the last request of this test, which does program a byte.
    const uint16_t before = device_->flashCrc(0x1D000000, 0x10000);
    const Bytes cases[] = {
        {},
        {0x00, 0x00, 0x00, 0x00},              // no checksum byte
        {0x04, 0x00, 0x10, 0x00, 1, 2, 3, 0},  // count 4, three data bytes
        {0xFF, 0x00, 0x00, 0x00, 0x00},
        hexRecord(4, 0, {0x1D}),  // address record without its address
        hexRecord(6, 0, {1, 2}),
    };
    for (const Bytes& record : cases) {
        const Msg reply = exchange(MsgType::WriteHexRecord, record);
        EXPECT_EQ(reply.type, MsgType::Error) << record.size() << " bytes";
        EXPECT_FALSE(reply.payload.empty());
    }
    EXPECT_EQ(device_->flashCrc(0x1D000000, 0x10000), before);
    // A record with trailing bytes beyond its count is still taken.
    EXPECT_EQ(exchange(MsgType::WriteHexRecord, hexRecord(0, 0, {7}) + Bytes{9, 9}).type,
              MsgType::Ack);
}

TEST_F(SimDeviceTest, RequestsOutsideTheirModeOrUnknownAreRefused) {
    start();
    // The application rows come first because the loop enters the bootloader once and does not go
    // back. A new application row has to be placed above the first bootloader row. The FlashCrc of
    // two bytes at 0x9FBFFFFF is refused because its second byte falls at 0x9FC00000, in the boot
    // flash.
    const struct {
        bool bootloader;
        uint32_t type;
        Bytes payload;
    } cases[] = {
        {false, MsgType::EraseFlash, {}},
        {false, MsgType::WriteHexRecord, hexRecord(1, 0, {})},
        {false, MsgType::FlashCrc, le(0x9D000000, 4) + le(16, 4)},
        {false, MsgType::WriteResetAddress, le(0x9D001000, 4)},
        {false, MsgType::GetMode, {0}},
        {false, 10, {}},
        {false, 18, {}},
        {false, MsgType::Data, {}},
        {true, MsgType::EnterBootloader, {}},
        {true, MsgType::ReadVar, readVar(8)},
        {true, MsgType::WriteVar, writeVar(8, text("X"))},
        {true, MsgType::GetStatus, {}},
        {true, MsgType::TestRF, le(1, 2)},
        {true, MsgType::FlashCrc, le(0x9D000000, 4)},
        {true, MsgType::FlashCrc, le(0x9FBFFFFF, 4) + le(2, 4)},
        {true, MsgType::WriteResetAddress, le(1, 2)},
        {true, MsgType::EraseFlash, {1}},
        {true, 0x1234, {}},
    };
    bool inBootloader = false;
    for (const auto& c : cases) {
        if (c.bootloader && !inBootloader) {
            ASSERT_EQ(exchange(MsgType::EnterBootloader).type, MsgType::Ack);
            inBootloader = true;
        }
        const Msg reply = exchange(c.type, c.payload);
        EXPECT_EQ(reply.type, MsgType::Error)
            << "type " << c.type << " bootloader " << c.bootloader;
        EXPECT_FALSE(reply.payload.empty());
    }
    // None of the refused requests may have moved the device out of the bootloader.
    EXPECT_EQ(device_->mode(), 1);
}

// ---------------------------------------------------------------------------------------------
// Faults.

TEST_F(SimDeviceTest, DroppedAndCorruptedRepliesFollowTheirCount) {
    start();
    Faults faults;
    faults.dropEvery = 2;
    faults.corruptEvery = 3;
    device_->setFaults(faults);
    const Bytes mode = DeviceComm::encodeFrame(MsgType::GetMode, {});
    // Sent without send(), whose flush would discard replies to the earlier requests of this
    // burst.
    for (int i = 0; i < 6; ++i) sendRaw(mode);
    // The faults may be switched off only when all six requests have been taken in. Changed
    // sooner, they would no longer apply to the later ones.
    ASSERT_TRUE(device_->waitForRequests(6, milliseconds(kHangGuardMs)));
    // A sentinel with a reply of its own, sent with the faults off: every reply of the six that
    // was going to come is in before it.
    device_->setFaults(Faults());
    sendRaw(DeviceComm::encodeFrame(MsgType::ReadVar, readVar(VarId::RepeatRate)));
    std::vector<Received::What> seen;
    for (;;) {
        const Received got = receive();
        // 20 is the repeat rate the device starts with. It differs from the mode byte 0 that the
        // other replies carry, and so marks the sentinel.
        if (got.what == Received::Frame && got.msg.payload == Bytes{20}) break;
        if (got.what != Received::Frame && got.what != Received::BadChecksum) {
            ADD_FAILURE() << "the sentinel's reply did not come";
            break;
        }
        if (got.what == Received::Frame) {
            EXPECT_EQ(got.msg.payload, Bytes{0});
        }
        seen.push_back(got.what);
    }
    // The 1st and 5th answered, the 3rd corrupted; the 2nd, 4th and 6th (also a 3rd) dropped.
    EXPECT_EQ(seen, (std::vector<Received::What>{Received::Frame, Received::BadChecksum,
                                                 Received::Frame}));
    EXPECT_EQ(device_->requestCount(), 7u);
}

TEST_F(SimDeviceTest, RandomDropsAreReproducibleFromTheSeed) {
    // The device's own record of the replies it lost, and the replies that did come: a sentinel
    // with a reply of its own, sent with the faults off, ends the count, so no reply is taken
    // for lost because it was slow.
    auto pattern = [this](uint64_t seed) {
        // Each run gets a new device, so the second run with the same seed starts from the same
        // state as the first.
        start();
        Faults faults;
        faults.dropProbability = 0.5;
        faults.seed = seed;
        device_->setFaults(faults);
        const Bytes frames = [&] {
            Bytes all;
            for (int i = 0; i < 12; ++i) {
                const Bytes frame = DeviceComm::encodeFrame(MsgType::GetMode, {});
                all.insert(all.end(), frame.begin(), frame.end());
            }
            return all;
        }();
        sendRaw(frames);
        EXPECT_TRUE(device_->waitForRequests(12, milliseconds(kHangGuardMs)));
        device_->setFaults(Faults());
        sendRaw(DeviceComm::encodeFrame(MsgType::ReadVar, readVar(VarId::RepeatRate)));
        // The sentinel must be in the log before the log is copied, or pop_back() below would
        // remove one of the twelve results instead.
        EXPECT_TRUE(device_->waitForRequests(13, milliseconds(kHangGuardMs)));
        std::string answered;
        for (const auto& request : device_->requests()) {
            answered += request.replyDropped ? '0' : '1';
        }
        answered.pop_back();  // the sentinel
        size_t replies = 0;
        for (;;) {
            const Received got = receive();
            if (got.what != Received::Frame) {
                ADD_FAILURE() << "the sentinel's reply did not come";
                break;
            }
            if (got.msg.payload != Bytes{0}) break;  // the repeat rate, not a mode
            ++replies;
        }
        // Two independent views have to agree: what the device says it answered and what really
        // came through the port.
        EXPECT_EQ(replies, static_cast<size_t>(std::count(answered.begin(), answered.end(), '1')))
            << answered;
        TearDown();
        return answered;
    };
    const std::string first = pattern(7);
    EXPECT_EQ(first.size(), 12u);
    EXPECT_EQ(pattern(7), first);
    // Both outcomes must occur. A device that dropped nothing or everything would give the same
    // pattern twice as well.
    EXPECT_NE(first.find('0'), std::string::npos) << first;
    EXPECT_NE(first.find('1'), std::string::npos) << first;
}

TEST_F(SimDeviceTest, ErrorRulesRefuseTheChosenRequestOnly) {
    const struct {
        // The fields are the request type, the variable id or -1 for any, which matching request
        // to refuse or 0 for all of them, and the text. With id 10 and number 2, the writes 10, 9,
        // 10, 10 are refused at the third, because the write of 9 is not counted.
        vsim::ErrorRule rule;
        std::vector<uint16_t> writes;  // WriteVar of these ids, in order
        std::vector<bool> refused;
    } cases[] = {
        {{MsgType::WriteVar, -1, 4, "flash busy"},
         {8, 7, 10, 9, 11},
         {false, false, false, true, false}},
        {{MsgType::WriteVar, 9, 0, "no"}, {9, 10, 9}, {true, false, true}},
        {{MsgType::WriteVar, 10, 2, "no"}, {10, 9, 10, 10}, {false, false, true, false}},
        {{MsgType::ReadVar, -1, 0, "no"}, {8, 9}, {false, false}},
    };
    const std::map<uint16_t, Bytes> values = {
        {8, text("PA1XYZ")}, {7, text("JO01")}, {10, {17}}, {9, le(512, 2)}, {11, {20}}};
    for (const auto& c : cases) {
        start();
        Faults faults;
        faults.errors = {c.rule};
        device_->setFaults(faults);
        for (size_t i = 0; i < c.writes.size(); ++i) {
            const uint16_t id = c.writes[i];
            // Taken anew for every write, since the rule may let an earlier write of the same
            // variable through.
            const auto before = device_->variable(id);
            const Msg reply = exchange(MsgType::WriteVar, writeVar(id, values.at(id)));
            if (c.refused[i]) {
                EXPECT_EQ(reply.type, MsgType::Error) << "write " << i;
                EXPECT_EQ(text(reply.payload), c.rule.text);
                EXPECT_EQ(device_->variable(id), before) << "a refused write changes nothing";
            } else {
                EXPECT_EQ(reply.type, MsgType::Ack) << "write " << i;
                EXPECT_EQ(device_->variable(id), values.at(id));
            }
        }
        TearDown();
    }
}

TEST_F(SimDeviceTest, ReplyRulesAnswerTheChosenRequestWithTheirFrame) {
    const struct {
        const char* name;
        // Matches requests like an error rule, then gives the type and payload of the reply to
        // send. The final flag says whether the request is still carried out before that reply
        // goes out.
        vsim::ReplyRule rule;
        std::vector<uint16_t> writes;  // WriteVar of these ids, in order
        // Kept apart from written because a replaced reply says nothing about the request itself:
        // in "carried out first" the write of 10 is answered with 0xAA and yet takes effect.
        std::vector<bool> replaced;
        std::vector<bool> written;
    } cases[] = {
        {"second write, not carried out",
         {MsgType::WriteVar, -1, 2, MsgType::Data, {0x01, 0x02}, false},
         {8, 7, 10},
         {false, true, false},
         {true, false, true}},
        {"one variable, every time",
         {MsgType::WriteVar, 9, 0, MsgType::Data, {}, false},
         {9, 10, 9},
         {true, false, true},
         {false, true, false}},
        {"carried out first",
         {MsgType::WriteVar, 10, 0, MsgType::Data, {0xAA}, true},
         {10, 9},
         {true, false},
         {true, true}},
        {"other type", {MsgType::ReadVar, -1, 0, MsgType::Ack, {}, false}, {8}, {false}, {true}},
    };
    const std::map<uint16_t, Bytes> values = {
        {8, text("PA1XYZ")}, {7, text("JO01")}, {10, {17}}, {9, le(512, 2)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        Faults faults;
        faults.replies = {c.rule};
        device_->setFaults(faults);
        for (size_t i = 0; i < c.writes.size(); ++i) {
            const uint16_t id = c.writes[i];
            const auto before = device_->variable(id);
            const Msg reply = exchange(MsgType::WriteVar, writeVar(id, values.at(id)));
            if (c.replaced[i]) {
                EXPECT_EQ(reply.type, c.rule.replyType) << "write " << i;
                EXPECT_EQ(reply.payload, c.rule.replyPayload) << "write " << i;
            } else {
                EXPECT_EQ(reply.type, MsgType::Ack) << "write " << i;
            }
            EXPECT_EQ(device_->variable(id), c.written[i] ? values.at(id) : before)
                << "write " << i;
        }
        TearDown();
    }

    // A refusal wins, and the reply rule still counts the refused request.
    start();
    Faults faults;
    // The first GetMode is refused and also counts as number one for the reply rule. The second is
    // therefore its number two and gets the empty Data, and the third is answered normally with
    // mode 0.
    faults.errors = {{MsgType::GetMode, -1, 1, "not now"}};
    faults.replies = {{MsgType::GetMode, -1, 2, MsgType::Data, {}, false}};
    device_->setFaults(faults);
    const Msg refused = exchange(MsgType::GetMode);
    EXPECT_EQ(refused.type, MsgType::Error);
    EXPECT_EQ(text(refused.payload), "not now");
    const Msg empty = exchange(MsgType::GetMode);
    EXPECT_EQ(empty.type, MsgType::Data);
    EXPECT_EQ(empty.payload, Bytes{});
    EXPECT_EQ(exchange(MsgType::GetMode).payload, Bytes{0});
}

TEST_F(SimDeviceTest, DelayedRepliesArriveLate) {
    start();
    Faults faults;
    faults.delayMs = 400;
    device_->setFaults(faults);
    // Taken before the request is written, so the whole delay lies inside the measured time.
    const auto sent = steady_clock::now();
    send(MsgType::GetMode);
    EXPECT_EQ(receive().what, Received::Frame);
    // A lower bound: a loaded machine only makes the reply later.
    EXPECT_GE(steady_clock::now() - sent, milliseconds(400));
    // Nothing was written after the request while its reply waited.
    EXPECT_EQ(device_->repliesAfterLaterRequests(), 0u);
}

// A reply that leaves after the program wrote more is counted, whether the device had already
// read what came next or it still waited in the line. The reply after it is not.
TEST_F(SimDeviceTest, RepliesLeavingAfterALaterRequestAreCounted) {
    const Bytes request = DeviceComm::encodeFrame(MsgType::GetMode, {});
    for (const bool oneWrite : {true, false}) {
        SCOPED_TRACE(oneWrite ? "both requests in one write" : "the second while the first waits");
        start();
        Faults faults;
        // Long enough that the second request is written before the first reply leaves, however
        // slow the machine.
        faults.lateRequest = 1;
        faults.lateMs = 1000;
        device_->setFaults(faults);
        if (oneWrite) {
            sendRaw(request + request);
        } else {
            sendRaw(request);
            // Makes sure that the device has taken the first request before the second is written.
            // Without the wait the two could arrive together, which is the other case.
            ASSERT_TRUE(device_->waitForRequests(1, milliseconds(kHangGuardMs)));
            sendRaw(request);
        }
        EXPECT_EQ(receive().what, Received::Frame);
        EXPECT_EQ(receive().what, Received::Frame);
        EXPECT_EQ(device_->requestCount(), 2u);
        // The first reply left with the second request already written. Nothing was written after
        // the second request, so its reply does not count.
        EXPECT_EQ(device_->repliesAfterLaterRequests(), 1u);
        TearDown();
    }
}

TEST_F(SimDeviceTest, FragmentsAndGarbageStillDecode) {
    start();
    const struct {
        size_t fragmentBytes;
        uint32_t pauseMs;
        size_t garbage;
    } cases[] = {{3, 60, 0}, {0, 0, 17}, {1, 5, 40}};
    for (const auto& c : cases) {
        // Starts from default faults in each round, so that the fragments of the first case do not
        // carry over into the garbage-only case.
        Faults faults;
        faults.fragmentBytes = c.fragmentBytes;
        faults.fragmentPauseMs = c.pauseMs;
        faults.garbageBytes = c.garbage;
        device_->setFaults(faults);
        send(MsgType::GetInfo);
        const Received got = receive();
        ASSERT_EQ(got.what, Received::Frame);
        EXPECT_EQ(got.msg.payload.size(), 28u);
        // Guards the index below. With 17 bytes of garbage they fill raw[0] to raw[16], and the
        // start byte is expected at raw[17].
        ASSERT_GT(got.raw.size(), c.garbage);
        for (size_t i = 0; i < c.garbage; ++i) EXPECT_NE(got.raw[i], DeviceComm::kFrameStart);
        EXPECT_EQ(got.raw[c.garbage], DeviceComm::kFrameStart);
        if (c.fragmentBytes != 0) {
            EXPECT_GE(got.reads, 2) << "a fragmented reply takes several reads";
        }
    }
}

TEST_F(SimDeviceTest, WrongFlashCrcDiffersFromTheFlash) {
    SimConfig config;
    config.startMode = 1;
    start(config);
    Faults faults;
    faults.wrongFlashCrc = true;
    device_->setFaults(faults);
    const Msg reply = exchange(MsgType::FlashCrc, le(0x9D000000, 4) + le(0x10000, 4));
    ASSERT_EQ(reply.type, MsgType::Data);
    // The device's own function still gives the true checksum, so the fault shows as a difference
    // between the two and needs no fixed value.
    EXPECT_NE(fromLe(reply.payload, 0, 2), device_->flashCrc(0x9D000000, 0x10000));
}

// What the program's side sees when the device is unplugged; vserial.h documents it.
TEST_F(SimDeviceTest, VanishingDeviceHangsUpThePort) {
    for (const bool onDemand : {false, true}) {
        start();
        Faults faults;
        // 0 leaves the automatic disappearance off, and the device is then unplugged by vanish()
        // below. With 2 it answers two requests and goes at the third.
        faults.vanishAfter = onDemand ? 0 : 2;
        device_->setFaults(faults);
        EXPECT_EQ(exchange(MsgType::GetMode).type, MsgType::Data);
        EXPECT_EQ(exchange(MsgType::GetMode).type, MsgType::Data);
        if (onDemand) {
            device_->vanish();
        } else {
            // The third request finds the cable pulled.
            send(MsgType::GetMode);
            EXPECT_EQ(receive().what, Received::PortGone);
        }
        EXPECT_TRUE(device_->vanished());
        // The request that met the pulled cable is not logged, so both ways end with the same
        // count.
        EXPECT_EQ(device_->requestCount(), 2u);

        // libserialport returns byte counts in its enum type: read them as int.
        const int waiting = sp_input_waiting(link_);
        EXPECT_EQ(waiting, SP_ERR_FAIL);
        uint8_t buffer[16];
        const int read = sp_nonblocking_read(link_, buffer, sizeof buffer);
        EXPECT_LE(read, 0);
        // Only a wait that ran into its time-out takes a minute; the hang-up must end it first.
        const auto before = steady_clock::now();
        EXPECT_EQ(sp_wait(events_, 60000), SP_OK);
        EXPECT_LT(steady_clock::now() - before, seconds(30)) << "hang-up wakes a waiter";
        const Bytes frame = DeviceComm::encodeFrame(MsgType::GetMode, {});
        const int written = sp_blocking_write(link_, frame.data(), frame.size(), 100);
        EXPECT_EQ(written, SP_ERR_FAIL);
        TearDown();
    }
}

// A device that hangs with the cable in: after the answers promised, requests are logged and
// neither carried out nor answered, and the port stays open.
TEST_F(SimDeviceTest, SilentDeviceLogsRequestsAndAnswersNone) {
    start();
    Faults faults;
    faults.silentAfter = 2;
    device_->setFaults(faults);
    EXPECT_EQ(exchange(MsgType::GetMode).type, MsgType::Data);
    EXPECT_EQ(exchange(MsgType::EnterBootloader).type, MsgType::Ack);
    for (int i = 0; i < 2; ++i) {
        send(MsgType::Reset);
        // A short wait, since silence is the expected result here and the full time is spent in
        // both rounds.
        EXPECT_EQ(receive(300).what, Received::Nothing);
    }
    EXPECT_FALSE(device_->vanished());
    EXPECT_EQ(device_->requestCount(), 4u);
    // The Resets never ran: the bootloader still runs.
    EXPECT_EQ(int{device_->mode()}, 1);
    EXPECT_GE(sp_input_waiting(link_), 0) << "the port is still there";
}

// A power cycle keeps what the device keeps without power: its flash, however far an update got,
// and its settings. Its bootloader then starts what the flash holds.
TEST_F(SimDeviceTest, PluggedInAgainTheDeviceKeepsItsFlashAndSettings) {
    enum class Left { Running, HalfFlashed, Flashed };
    // Unlike the versions of the applications used below, so GetInfo shows whether the bootloader
    // or an application is answering.
    const Version bootloader{1, 0, 3, 20170410};
    const struct {
        const char* what;
        Left left;
        uint8_t mode;      // after the power cycle
        Version reported;  // by GetInfo
        // The word at 0x9D000100. The record's bytes 0x01, 0x04, 0x10, 0x00 read as 0x00100401,
        // low byte first, and a device that was not flashed by this test still reads erased there.
        uint32_t codeWord;
    } cases[] = {
        {"running its application", Left::Running, 0, kV115, 0xFFFFFFFFu},
        {"unplugged before its reset address", Left::HalfFlashed, 2, bootloader, 0x00100401u},
        {"unplugged after its reset address", Left::Flashed, 0, kV106, 0x00100401u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimConfig config;
        config.bootloader = bootloader;
        config.eraseMs = 0;
        start(config);
        EXPECT_EQ(exchange(MsgType::WriteVar, writeVar(VarId::Callsign, text("Q1ABC"))).type,
                  MsgType::Ack);
        // Started so that there is something a power cycle has to end. The check after the replug
        // expects no test running, while the callsign must have survived.
        EXPECT_EQ(exchange(MsgType::TestRF, le(4, 2) + le(7040100, 8) + le(300, 2)).type,
                  MsgType::Ack);
        if (c.left != Left::Running) {
            EXPECT_EQ(exchange(MsgType::EnterBootloader).type, MsgType::Ack);
            EXPECT_EQ(exchange(MsgType::EraseFlash).type, MsgType::Ack);
            for (const Bytes& record :
                 {hexRecord(4, 0, {0x1D, 0x00}), hexRecord(0, 0x0100, {0x01, 0x04, 0x10, 0x00}),
                  hexRecord(0, 0x8000, versionWords(kV106))}) {
                EXPECT_EQ(exchange(MsgType::WriteHexRecord, record).type, MsgType::Ack);
            }
        }
        if (c.left == Left::Flashed) {
            EXPECT_EQ(exchange(MsgType::WriteResetAddress, le(0x9D001234, 4)).type, MsgType::Ack);
        }
        // Faults of the old link: every reply lost.
        Faults faults;
        // If this fault outlived the replug, the first GetMode on the new link would get no reply.
        faults.dropEvery = 1;
        device_->setFaults(faults);

        // The program's handle and the port go first, then the device is replugged. The slave path
        // is asked for again afterwards, because the new port must be built on the path that is
        // valid now.
        closeLink();
        port_.reset();
        device_->replug();
        port_ = std::make_unique<VirtualPort>(device_->slavePath());
        openLink();

        EXPECT_FALSE(device_->vanished());
        EXPECT_EQ(exchange(MsgType::GetMode).payload, Bytes{c.mode});
        const Msg info = exchange(MsgType::GetInfo);
        ASSERT_EQ(info.payload.size(), 28u);
        EXPECT_EQ(Bytes(info.payload.begin() + 12, info.payload.end()), versionWords(c.reported));
        EXPECT_EQ(device_->flashWord(0x9D000100), c.codeWord);
        EXPECT_EQ(device_->variable(VarId::Callsign), text("Q1ABC"));
        EXPECT_FALSE(device_->rfTest().active);
        TearDown();
    }
}

// ---------------------------------------------------------------------------------------------
// Robustness.

TEST_F(SimDeviceTest, JunkInputIsDroppedAndTheNextRequestAnswered) {
    start();
    Bytes junk(300, 0x55);  // outside any frame: ignored
    junk.push_back(DeviceComm::kFrameStart);
    // Far longer than the largest request, so the device has to give it up as one rejected frame
    // and find its way back to the next start byte.
    junk.insert(junk.end(), 10000, 0x33);  // a frame no request can be
    junk.push_back(DeviceComm::kFrameEnd);
    Bytes bad = DeviceComm::encodeFrame(MsgType::GetMode, {});
    bad[bad.size() - 2] ^= 0x20;  // a checksum byte, never a special byte after the change
    junk = junk + bad + Bytes{0x01, 0x04, 0x01, 0x07, 0x04};  // and frames too short to count
    sendRaw(junk);
    EXPECT_EQ(exchange(MsgType::GetMode).payload, Bytes{0});
    EXPECT_EQ(device_->requestCount(), 1u);
    // The overlong frame and the one with the bad checksum. The bytes outside any frame and the
    // two very short frames add nothing to the count.
    EXPECT_EQ(device_->rejectedFrames(), 2u);
}

// Whatever a valid frame carries, the device answers it with exactly one reply of a reply type.
TEST_F(SimDeviceTest, EveryRandomRequestGetsExactlyOneReply) {
    SimConfig config;
    config.eraseMs = 0;
    start(config);
    // A fixed seed, so a failure at request i comes back at the same request when the test is run
    // again.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> type(0, 20), length(0, 40), byte(0, 255);
    for (int i = 0; i < 400; ++i) {
        Bytes payload(static_cast<size_t>(length(random)));
        for (uint8_t& b : payload) b = static_cast<uint8_t>(byte(random));
        const uint32_t requestType = static_cast<uint32_t>(type(random));
        // No flush between requests: a second reply to any of them would be left over at the end.
        sendRaw(DeviceComm::encodeFrame(requestType, payload));
        const Received got = receive();
        ASSERT_EQ(got.what, Received::Frame) << "request " << i << " type " << requestType;
        EXPECT_TRUE(got.msg.type == MsgType::Data || got.msg.type == MsgType::Ack ||
                    got.msg.type == MsgType::Error)
            << got.msg.type;
    }
    // A sentinel of a type none of the random requests has, so its reply is its own in either
    // mode: the device answers in order, so a second reply to any of them would come before it.
    sendRaw(DeviceComm::encodeFrame(999, {}));
    const Received sentinel = receive();
    ASSERT_EQ(sentinel.what, Received::Frame);
    EXPECT_EQ(sentinel.msg.type, MsgType::Error);
    EXPECT_EQ(text(sentinel.msg.payload), "Unknown message type 999");
    ASSERT_FALSE(sentinel.raw.empty());
    EXPECT_EQ(sentinel.raw.front(), DeviceComm::kFrameStart) << "bytes before the sentinel's reply";
    EXPECT_TRUE(pending_.empty());
    // The 400 random requests and the sentinel. Each reached the log exactly once.
    EXPECT_EQ(device_->requestCount(), 401u);
}

TEST_F(SimDeviceTest, KeepsServingWhenTheProgramReopensThePort) {
    start();
    // Only the program's handle is closed and opened again. Device and virtual port stay, so the
    // count of three at the end also shows that the log runs on across the reopenings.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(exchange(MsgType::GetMode).payload, Bytes{0}) << "round " << round;
        closeLink();
        openLink();
    }
    EXPECT_EQ(device_->requestCount(), 3u);
}

TEST_F(SimDeviceTest, DestructionDoesNotWaitForAPendingReply) {
    start();
    Faults faults;
    faults.delayMs = 60000;
    device_->setFaults(faults);
    send(MsgType::GetMode);
    // The reply must be pending when the device is destroyed. Without this wait the device might
    // not have read the request yet and would have nothing to wait for.
    ASSERT_TRUE(device_->waitForRequests(1, milliseconds(kHangGuardMs)));
    // Only a device that sat out the reply's minute takes that long.
    const auto before = steady_clock::now();
    // Destroyed here while the port and the program's handle are still open, the other way round
    // from TearDown(), which then finds a null device_.
    device_.reset();
    EXPECT_LT(steady_clock::now() - before, seconds(30));
}

TEST_F(SimDeviceTest, LogAndFaultsAreSafeToUseFromAnotherThread) {
    start();
    std::atomic<bool> done{false};
    // Nothing from here to join() may leave the function, because destroying a thread that is
    // still joinable ends the process. The exchanges below keep to this: a failed check inside
    // them does not return from the test.
    std::thread meddler([&] {
        for (uint32_t i = 0; !done; ++i) {
            Faults faults;
            // The remainders cycle through 0 to 3 bytes of garbage and fragments of 0 to 2 bytes,
            // so replies change their form while they are being produced but still decode.
            faults.garbageBytes = i % 4;
            faults.fragmentBytes = i % 3;
            faults.fragmentPauseMs = 0;
            device_->setFaults(faults);
            device_->requests();
            device_->status();
            std::this_thread::yield();
        }
    });
    int answered = 0;
    for (int i = 0; i < 50; ++i) {
        answered +=
            exchange(MsgType::WriteVar, writeVar(VarId::RepeatRate, {static_cast<uint8_t>(i)}))
                .type == MsgType::Ack;
    }
    done = true;
    // Joined before the log is examined, so that the checks below run with no other user of the
    // device.
    meddler.join();
    EXPECT_EQ(answered, 50);
    const auto log = device_->requests();
    ASSERT_EQ(log.size(), 50u);
    EXPECT_EQ(log.back().type, MsgType::WriteVar);
    EXPECT_EQ(log.back().payload, writeVar(VarId::RepeatRate, {49}));
    device_->clearRequests();
    EXPECT_EQ(device_->requestCount(), 0u);
    // Clearing also restarts what waitForRequests() counts. The fifty earlier requests no longer
    // satisfy it, and it returns false after 10 ms.
    EXPECT_FALSE(device_->waitForRequests(1, milliseconds(10)));
}

}  // namespace
