// The device link against the simulated device: its requests and replies, retries, faults, and
// how an exchange ends when interrupted. Over whichever link the executable's main chose
// (device_fixture.h): the virtual serial port through the real libserialport, or the in-memory
// link. What only a serial port has (listing, opening, claiming) is in serial_port_link_test.cpp.

#include "devicelink/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "devicelink/messages.h"
#include "response_timeout.h"

using DeviceComm::Bytes;
using DeviceComm::Connection;
using DeviceComm::MsgResponse;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

class LinkTest : public testing::Test {
protected:
    void SetUp() override { start(vsim::SimConfig()); }

    void start(vsim::SimConfig config) {
        sim_ = nullptr;
        device_.reset();  // frees the port name
        device_ = std::make_unique<SimulatedDevice>(std::move(config));
        sim_ = &device_->sim();
    }

    std::shared_ptr<Connection> connect() { return device_->connect(); }
    std::string portName() const { return device_->portName(); }

    void faults(const vsim::Faults& f) { sim_->setFaults(f); }

    std::unique_ptr<SimulatedDevice> device_;
    vsim::SimDevice* sim_ = nullptr;  // the device's
};

size_t countOf(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

TEST_F(LinkTest, RequestAndReplyOnTheWire) {
    auto link = connect();
    EXPECT_TRUE(link->isOpen());
    EXPECT_EQ(link->portName(), portName());

    const MsgResponse mode = link->sendMsg(makeRequest(MsgType::GetMode));
    ASSERT_TRUE(mode.received);
    EXPECT_EQ(mode.type, MsgType::Data);
    EXPECT_EQ(mode.payload, Bytes{0});

    const MsgResponse info = link->sendMsg(makeRequest(MsgType::GetInfo));
    ASSERT_TRUE(info.received);
    DeviceInfo parsed;
    readDeviceInfo(info.payload, parsed);
    EXPECT_EQ(parsed.firmwareVersion.toString(), "v1.1.5-20180702");
    EXPECT_EQ(parsed.hardware.hardwareVariant, 1u);

    const MsgResponse write = link->sendMsg(makeWriteVar(VarId::Frequency, uint32_t{14097100}));
    ASSERT_TRUE(write.received);
    EXPECT_EQ(write.type, MsgType::Ack);
    EXPECT_EQ(sim_->variable(VarId::Frequency),
              (Bytes{0xCC, 0x1A, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x00}));

    const auto log = sim_->requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].type, MsgType::GetMode);
    EXPECT_EQ(log[1].type, MsgType::GetInfo);
    EXPECT_EQ(log[2].type, MsgType::WriteVar);
    EXPECT_EQ(log[2].payload, makeWriteVar(VarId::Frequency, uint32_t{14097100}).payload);
}

TEST_F(LinkTest, TwoThreadsEachGetTheirOwnReplies) {
    sim_->setVariable(VarId::Callsign, {'Q', '1', 'A', 'B', 'C'});
    sim_->setVariable(VarId::PaBias, {0x9B, 0x01});
    auto link = connect();
    constexpr int kRounds = 200;
    const auto worker = [&](uint16_t id, const Bytes& expected) {
        int good = 0;
        for (int i = 0; i < kRounds; ++i) {
            const MsgResponse r = link->sendMsg(makeReadVar(id));
            if (r.received && r.type == MsgType::Data && r.payload == expected) ++good;
        }
        return good;
    };
    auto a =
        std::async(std::launch::async, worker, VarId::Callsign, Bytes{'Q', '1', 'A', 'B', 'C'});
    auto b = std::async(std::launch::async, worker, VarId::PaBias, Bytes{0x9B, 0x01});
    EXPECT_EQ(a.get(), kRounds);
    EXPECT_EQ(b.get(), kRounds);
    EXPECT_EQ(sim_->requestCount(), 2u * kRounds);
}

TEST_F(LinkTest, RequestsQueuedWhileACallerExchangesGoOutAfterItInOrder) {
    sim_->setVariable(VarId::PaBias, {0x9B, 0x01});
    auto link = connect();
    vsim::Faults slow;
    slow.delayMs = 300;
    faults(slow);
    // Nothing else queued: the first caller's own thread runs its exchange.
    auto first = std::async(std::launch::async,
                            [&] { return link->sendMsg(makeRequest(MsgType::GetMode, {}, 5000)); });
    ASSERT_TRUE(sim_->waitForRequests(1, 5s));
    DeviceComm::Msg readBias = makeReadVar(VarId::PaBias);
    readBias.responseTimeoutMs = 5000;
    const auto second = link->queueMsg(readBias);
    const MsgResponse third = link->sendMsg(makeRequest(MsgType::GetInfo, {}, 5000));

    const MsgResponse mode = first.get();
    ASSERT_TRUE(mode.received);
    EXPECT_EQ(mode.payload, Bytes{0});
    ASSERT_EQ(second->responseFuture.wait_for(0s), std::future_status::ready);
    const MsgResponse bias = second->responseFuture.get();
    ASSERT_TRUE(bias.received);
    EXPECT_EQ(bias.payload, (Bytes{0x9B, 0x01}));
    ASSERT_TRUE(third.received);
    EXPECT_EQ(third.type, MsgType::Data);
    const auto log = sim_->requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].type, MsgType::GetMode);
    EXPECT_EQ(log[1].type, MsgType::ReadVar);
    EXPECT_EQ(log[2].type, MsgType::GetInfo);
}

TEST_F(LinkTest, DroppedEntryIsStillSent) {
    auto link = connect();
    link->queueMsg(makeWriteVar(VarId::RepeatRate, uint8_t{50}));  // entry dropped at once
    const MsgResponse mode = link->sendMsg(makeRequest(MsgType::GetMode));
    EXPECT_TRUE(mode.received);
    EXPECT_EQ(mode.payload, Bytes{0});  // its own reply, not the Ack of the write
    EXPECT_EQ(sim_->variable(VarId::RepeatRate), Bytes{50});
    EXPECT_EQ(sim_->requestCount(), 2u);
}

TEST_F(LinkTest, RetriesAndFaultyReplies) {
    const ResponseTimeoutScope deviceTimeout;
    struct Case {
        const char* name;
        vsim::Faults faults;
        bool received;
        size_t requestsSeen;  // attempts that reached the device
        size_t rxFailures;
        size_t badChecksums;
        int warmUps = 0;  // requests that go through before the one observed
    };
    std::vector<Case> cases;
    {
        vsim::Faults f;
        f.dropEvery = 1;
        cases.push_back({"every reply lost", f, false, 3, 3, 0});
    }
    {
        vsim::Faults f;
        f.dropEvery = 2;  // the first attempt's reply is lost, the retry's arrives
        cases.push_back({"one reply lost", f, true, 2, 1, 0, 1});
    }
    {
        vsim::Faults f;
        f.corruptEvery = 2;
        cases.push_back({"one checksum wrong", f, true, 2, 1, 1, 1});
    }
    {
        vsim::Faults f;
        f.corruptEvery = 1;
        cases.push_back({"every checksum wrong", f, false, 3, 3, 3});
    }
    {
        vsim::Faults f;
        f.fragmentBytes = 1;
        f.fragmentPauseMs = 1;
        f.garbageBytes = 40;
        cases.push_back({"reply in pieces after garbage", f, true, 1, 0, 0});
    }
    {
        vsim::Faults f;
        // A device that hangs on the first attempt: it never answers and reads nothing more, so
        // the retries stay unread in the line. (A reply only late would race the attempts.)
        f.delayMs = 3'600'000;
        cases.push_back({"device hangs", f, false, 1, 3, 0});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(vsim::SimConfig());
        auto link = connect();
        faults(c.faults);
        for (int i = 0; i < c.warmUps; ++i) {
            ASSERT_TRUE(link->sendMsg(makeRequest(MsgType::GetMode)).received);
        }
        sim_->clearRequests();
        testing::internal::CaptureStderr();
        const MsgResponse r = link->sendMsg(makeRequest(MsgType::GetMode));
        const std::string err = testing::internal::GetCapturedStderr();
        // A device still busy with a late request logs it a little later.
        EXPECT_TRUE(sim_->waitForRequests(c.requestsSeen, 30s));
        EXPECT_EQ(r.received, c.received);
        if (c.received) {
            EXPECT_EQ(r.type, MsgType::Data);
            EXPECT_EQ(r.payload, Bytes{0});
        } else {
            EXPECT_EQ(r.type, 0u);
            EXPECT_TRUE(r.payload.empty());
        }
        EXPECT_EQ(sim_->requestCount(), c.requestsSeen);
        EXPECT_EQ(countOf(err, portName() + " Communication failed: rx\n"), c.rxFailures) << err;
        EXPECT_EQ(countOf(err, "Incorrect serial message checksum\n"), c.badChecksums) << err;
        EXPECT_EQ(countOf(err, "Communication failed: tx"), 0u) << err;
    }
}

TEST_F(LinkTest, SlowCommandWaitsForItsOwnTimeout) {
    auto link = connect();
    vsim::Faults f;
    f.delayMs = 600;
    faults(f);
    const MsgResponse r = link->sendMsg(makeRequest(MsgType::GetMode, {}, 5000));
    EXPECT_TRUE(r.received);
    EXPECT_EQ(sim_->requestCount(), 1u);
}

TEST_F(LinkTest, ClosedPortFailsEveryAttemptOnWrite) {
    auto link = connect();
    link->closePort();
    EXPECT_FALSE(link->isOpen());
    link->closePort();  // closing again is harmless
    testing::internal::CaptureStderr();
    const MsgResponse r = link->sendMsg(makeRequest(MsgType::GetMode));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.received);
    EXPECT_EQ(countOf(err, portName() + " Communication failed: tx\n"), 3u) << err;
    EXPECT_EQ(sim_->requestCount(), 0u);
}

// Ending an exchange early: every case starts a request the device answers only after a long
// delay, then ends it in its own way; the waiter must be released with nothing received, long
// before the request's own time-out.
TEST_F(LinkTest, ExchangeInterruptedEndsPromptly) {
    // The request waits on the communication thread (queued) or on the caller's own thread (sent
    // while the link is idle); destroying the connection must end both without touching freed
    // memory.
    enum class How { DestroyConnection, DestroyConnectionDuringCallersExchange, ClosePort, Unplug };
    for (How how : {How::DestroyConnection, How::DestroyConnectionDuringCallersExchange,
                    How::ClosePort, How::Unplug}) {
        SCOPED_TRACE(static_cast<int>(how));
        start(vsim::SimConfig());
        auto link = connect();
        vsim::Faults f;
        f.delayMs = 20000;
        faults(f);
        const auto erase = makeRequest(MsgType::EraseFlash, {}, 60000);
        std::future<MsgResponse> waiter;
        if (how == How::DestroyConnectionDuringCallersExchange) {
            waiter = std::async(std::launch::async,
                                [raw = link.get(), erase] { return raw->sendMsg(erase); });
        } else {
            waiter = std::async(std::launch::async, [entry = link->queueMsg(erase)] {
                return entry->responseFuture.get();
            });
        }
        ASSERT_TRUE(sim_->waitForRequests(1, 30s));
        const auto t0 = Clock::now();
        switch (how) {
            case How::DestroyConnection:
            case How::DestroyConnectionDuringCallersExchange:
                link.reset();
                break;
            case How::ClosePort:
                link->closePort();
                break;
            case How::Unplug:
                sim_->vanish();
                break;
        }
        // Far below the 60 s the request would otherwise wait.
        ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(waiter.get().received);
        EXPECT_LT(Clock::now() - t0, 10s);
        if (link) {
            // The link stays usable for further requests, which fail without hanging.
            EXPECT_FALSE(link->sendMsg(makeRequest(MsgType::GetMode)).received);
        }
    }
}

TEST_F(LinkTest, StoppingCompletesQueuedEntries) {
    auto link = connect();
    vsim::Faults f;
    f.delayMs = 20000;
    faults(f);
    std::vector<std::shared_ptr<DeviceComm::QueueEntry>> entries;
    for (int i = 0; i < 4; ++i) {
        entries.push_back(link->queueMsg(makeRequest(MsgType::GetMode, {}, 60000)));
    }
    ASSERT_TRUE(sim_->waitForRequests(1, 30s));
    link.reset();
    for (auto& e : entries) {
        ASSERT_EQ(e->responseFuture.wait_for(0s), std::future_status::ready);
        EXPECT_FALSE(e->responseFuture.get().received);
    }
    EXPECT_EQ(sim_->requestCount(), 1u);  // the queued ones never went out
}

TEST_F(LinkTest, RestartedThreadServesTheQueueAgain) {
    auto link = connect();
    link->commThreadStop();
    auto entry = link->queueMsg(makeRequest(MsgType::GetMode));
    EXPECT_EQ(entry->responseFuture.wait_for(50ms), std::future_status::timeout);
    link->commThreadStart();
    // Entries queued while the thread was stopped are released unanswered when it restarts: the
    // job that queued one has long been told, and it must not reach the device late.
    ASSERT_EQ(entry->responseFuture.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(entry->responseFuture.get().received);
    const MsgResponse reply = link->sendMsg(makeRequest(MsgType::GetMode));
    EXPECT_TRUE(reply.received);
    EXPECT_EQ(reply.type, MsgType::Data);
    EXPECT_EQ(sim_->requestCount(), 1u);  // the request sent after the restart, alone
}
