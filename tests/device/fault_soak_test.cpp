// A long run of requests from two threads through one Connection against a simulated device on a
// bad link: lost replies, broken checksums, noise between frames, replies in pieces and replies
// that come after the link gave up on them. What must hold however the faults fall, and however
// slow a loaded machine makes the exchanges: every request comes back (received or not), the
// device sees each request at most three times and three times when it failed, the request
// frames of the two threads never mix on the wire, and a reply that is taken is the request's
// own. How long the exchanges took and how many got their reply are printed, not judged: both
// follow the machine's load as much as the link.
//
// The protocol carries no request id, so a reply that comes after its request gave up could be
// taken as the reply to the next one; the link waits for such replies and throws them away. Every
// variable read here holds a value no other variable holds, which is what tells a late reply from
// the request's own. Only a reply the device sent after the link had written its next request
// gets past that wait, and on a loaded machine a starved device thread can send one; the device
// counts them, and every reply taken by the wrong request must be one of them. (The job tests pin
// the wait itself, with a late reply the machine's load cannot move past it.)
//
// VARNEL_SOAK_REQUESTS sets the number of requests (default 10000), for builds that run slower.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "device_values.h"
#include "devicelink/connection.h"
#include "devicelink/messages.h"
#include "jobs/device_model.h"
#include "response_timeout.h"
#include "settings/settings_jobs.h"

namespace {

using Clock = std::chrono::steady_clock;
using DeviceComm::Bytes;
using DeviceComm::MsgResponse;
using std::chrono::milliseconds;

constexpr const char* kRequestsVariable = "VARNEL_SOAK_REQUESTS";
constexpr size_t kDefaultRequests = 10000;
constexpr size_t kMaxRequests = 10000000;

// The longest one exchange takes on an idle machine: every attempt waits out the response
// time-out, and before each attempt the link may wait one more for a reply still owed. Printed
// beside the worst exchange seen.
constexpr auto kExchangeBound =
    milliseconds(2 * DeviceComm::kAttemptsPerRequest * DeviceComm::kDefaultResponseTimeoutMs);
// No request finishing for this long is a hang, whatever the build's speed.
constexpr auto kStallLimit = std::chrono::seconds(30);

struct ReadVariable {
    uint16_t id;
    Bytes value;
};

// Values that differ from each other, with the frame's start, end and escape bytes among them so
// that the replies exercise escaping.
const std::vector<ReadVariable> kReadVariables = {
    {VarId::Value1, {0x01, 0x10, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55}},
    {VarId::ChangeCounter, {0x10, 0x10, 0x01, 0x01, 0x04, 0x04, 0x00, 0x00}},
    {VarId::DeviceId, {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00}},
    {VarId::DeviceKey, {0x5A, 0x1C, 0x93, 0x07, 0xE4, 0x6B, 0x28, 0xD1, 0x7F, 0x30, 0x10}},
    {VarId::Frequency, {0xCC, 0x1A, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {VarId::Locator, text("JO01so")},
    {VarId::Callsign, text("Q1SOAK")},
    {VarId::PaBias, {0x10, 0x01}},
    {VarId::OutputPower, {0x04}},
    {VarId::MaxRunTime, {0x80, 0x51, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {VarId::CwIdentFrequency, {0x64, 0x6C, 0x6B, 0x00}},
    {VarId::CwCallsign, text("Q1SOAK/P")},
    {VarId::FilterType, {0x10}},
    {VarId::Options, {0x01}},
};

// Each thread writes a variable of its own that nobody reads, so that a write changes no value a
// read checks and the device's last value of it is known.
constexpr uint16_t kWrittenVariable[2] = {VarId::RepeatRate, VarId::ReportedPower};

// A fault mix and the share of the requests sent under it.
struct Phase {
    const char* name;
    vsim::Faults faults;
    double share;
};

vsim::Faults badLink() {
    vsim::Faults f;
    // A real USB device answers after about a millisecond, so a reply can still be on its way
    // when the next request is written.
    f.delayMs = 1;
    f.lateProbability = 0.01;
    f.lateMs = DeviceComm::kDefaultResponseTimeoutMs + 30;
    f.dropProbability = 0.05;
    f.corruptProbability = 0.02;
    f.garbageBytes = 12;
    // Separate writes with no pause between them: the link may find part of a frame waiting.
    f.fragmentBytes = 3;
    f.fragmentPauseMs = 0;
    f.seed = 20240611;
    return f;
}

vsim::Faults badLinkAndLateReplies() {
    vsim::Faults f = badLink();
    f.delayMs = DeviceComm::kDefaultResponseTimeoutMs + 5;
    f.lateProbability = 0.0;
    f.seed = 7;
    return f;
}

// Now and then a reply 100 ms to 2 s late: past every retry, and past the link's own wait for a
// quiet line.
vsim::Faults longLateReplies() {
    vsim::Faults f;
    f.delayMs = 1;
    f.lateProbability = 0.01;
    f.lateMs = 100;
    f.lateMaxMs = 2000;
    f.seed = 31;
    return f;
}

// The late phases go last: their replies still on the way must not spill into another phase.
const Phase kPhases[] = {
    {"bad link", badLink(), 0.987},
    {"replies 100 ms to 2 s late", longLateReplies(), 0.01},
    {"bad link, replies just after the time-out", badLinkAndLateReplies(), 0.003},
};

enum class Verdict { Own, Mismatched, NotReceived, Unexplained };

struct Record {
    Clock::time_point queued;
    Clock::time_point done;
    Verdict verdict = Verdict::NotReceived;
    bool markedStale = false;
};

std::string hex(const Bytes& bytes) {
    std::string out;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        out += byte;
    }
    return out.empty() ? "(empty)" : out;
}

bool isReadValue(const Bytes& payload) {
    return std::any_of(kReadVariables.begin(), kReadVariables.end(),
                       [&](const ReadVariable& v) { return v.value == payload; });
}

// A read's own reply is Data with its variable's value, a write's own reply an empty Ack. A reply
// meant for another request of this run is Data with another read variable's value or an Ack;
// anything else was never sent for any request here.
Verdict judge(const MsgResponse& r, const ReadVariable* read) {
    if (!r.received) return Verdict::NotReceived;
    const bool ack = r.type == MsgType::Ack && r.payload.empty();
    const bool data = r.type == MsgType::Data && isReadValue(r.payload);
    if (read != nullptr && r.type == MsgType::Data && r.payload == read->value) return Verdict::Own;
    if (read == nullptr && ack) return Verdict::Own;
    if (ack || data) return Verdict::Mismatched;
    return Verdict::Unexplained;
}

// What one thread saw.
struct ThreadResult {
    std::vector<Record> records;
    std::optional<uint8_t> lastWritten;
    std::string firstUnexplained;
};

// Thread 0 waits in sendMsg, thread 1 queues with queueMsg and waits on the entry, as a job and
// the GUI thread do. Two requests in three are reads, spread over the variables so that the two
// threads mostly read different ones at the same moment.
ThreadResult sendRequests(DeviceComm::Connection& link, int thread, size_t count,
                          std::atomic<size_t>& completed) {
    ThreadResult result;
    result.records.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const ReadVariable* read = nullptr;
        DeviceComm::Msg request;
        if (i % 3 == 2) {
            const auto value = static_cast<uint8_t>(i * 7 + static_cast<size_t>(thread));
            request = makeWriteVar(kWrittenVariable[thread], value);
            result.lastWritten = value;
        } else {
            read = &kReadVariables[(i + 5 * static_cast<size_t>(thread)) % kReadVariables.size()];
            request = makeReadVar(read->id);
        }
        Record record;
        record.queued = Clock::now();
        const MsgResponse response =
            thread == 0 ? link.sendMsg(request) : link.queueMsg(request)->responseFuture.get();
        record.done = Clock::now();
        record.verdict = judge(response, read);
        record.markedStale = response.mayBeStale;
        if (record.verdict == Verdict::Unexplained && result.firstUnexplained.empty()) {
            std::ostringstream what;
            what << "request " << i << " of thread " << thread << " ("
                 << (read ? "read of variable " + std::to_string(read->id) : "write")
                 << ") got type " << response.type << ", payload " << hex(response.payload);
            result.firstUnexplained = what.str();
        }
        result.records.push_back(record);
        completed.fetch_add(1);
    }
    return result;
}

// Requests of both threads go through the one communication thread one at a time, so a request's
// exchange begins when it is queued or when the exchange before it ends, whichever is later.
// Taking the end as the moment the waiter woke overstates an exchange only by that waiter's own
// wake-up delay.
milliseconds worstExchange(std::vector<Record> records) {
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return a.done < b.done; });
    Clock::duration worst{};
    Clock::time_point previousEnd{};
    for (const Record& r : records) {
        worst = std::max(worst, r.done - std::max(r.queued, previousEnd));
        previousEnd = r.done;
    }
    return std::chrono::duration_cast<milliseconds>(worst);
}

struct Counts {
    size_t completed = 0;
    size_t own = 0;
    size_t mismatched = 0;
    size_t notReceived = 0;
    size_t unexplained = 0;
    // Replies taken by the wrong request that the link did not mark mayBeStale.
    size_t mismatchedUnmarked = 0;
    size_t markedStale = 0;
    milliseconds worstWait{0};
    milliseconds worstExchange{0};

    size_t received() const { return own + mismatched + unexplained; }

    void add(const Counts& c) {
        completed += c.completed;
        own += c.own;
        mismatched += c.mismatched;
        notReceived += c.notReceived;
        unexplained += c.unexplained;
        mismatchedUnmarked += c.mismatchedUnmarked;
        markedStale += c.markedStale;
        worstWait = std::max(worstWait, c.worstWait);
        worstExchange = std::max(worstExchange, c.worstExchange);
    }
};

Counts count(const std::vector<Record>& records) {
    Counts c;
    for (const Record& r : records) {
        ++c.completed;
        if (r.markedStale) ++c.markedStale;
        switch (r.verdict) {
            case Verdict::Own:
                ++c.own;
                break;
            case Verdict::Mismatched:
                ++c.mismatched;
                if (!r.markedStale) ++c.mismatchedUnmarked;
                break;
            case Verdict::NotReceived:
                ++c.notReceived;
                break;
            case Verdict::Unexplained:
                ++c.unexplained;
                break;
        }
        c.worstWait =
            std::max(c.worstWait, std::chrono::duration_cast<milliseconds>(r.done - r.queued));
    }
    c.worstExchange = worstExchange(records);
    return c;
}

void print(const std::string& label, const Counts& c) {
    std::printf(
        "soak: %s: completed %zu, received %zu (own reply %zu, mismatched %zu of which %zu not "
        "marked stale, unexplained %zu; %zu marked stale), failed %zu, worst wait %lld ms, worst "
        "exchange %lld ms (%lld ms on an idle machine)\n",
        label.c_str(), c.completed, c.received(), c.own, c.mismatched, c.mismatchedUnmarked,
        c.unexplained, c.markedStale, c.notReceived, static_cast<long long>(c.worstWait.count()),
        static_cast<long long>(c.worstExchange.count()),
        static_cast<long long>(kExchangeBound.count()));
    std::fflush(stdout);
}

// The request count from the environment; an error text for a value that is not a count.
std::optional<size_t> requestsFromEnvironment(std::string& error) {
    const char* setting = std::getenv(kRequestsVariable);
    if (setting == nullptr || *setting == '\0') return kDefaultRequests;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(setting, &end, 10);
    if (errno != 0 || *end != '\0' || setting[0] == '-' || value == 0 || value > kMaxRequests) {
        error = std::string(kRequestsVariable) + " must be a number of requests from 1 to " +
                std::to_string(kMaxRequests) + ", not '" + setting + "'";
        return std::nullopt;
    }
    return static_cast<size_t>(value);
}

}  // namespace

TEST(FaultSoak, EveryRequestEndsInTimeAndTakesOnlyRepliesSentForThisRun) {
    // Replies just before and just after the device's own time-out are what it soaks.
    const ResponseTimeoutScope deviceTimeout;
    std::string error;
    const std::optional<size_t> requests = requestsFromEnvironment(error);
    ASSERT_TRUE(requests.has_value()) << error;
    {
        std::set<Bytes> values;
        for (const auto& v : kReadVariables) values.insert(v.value);
        ASSERT_EQ(values.size(), kReadVariables.size()) << "late replies would pass for own ones";
    }

    vsim::SimConfig config;
    for (const auto& v : kReadVariables) config.variables[v.id] = v.value;
    SimulatedDevice device(config);
    vsim::SimDevice& sim = device.sim();
    auto link = device.connect();

    const auto started = Clock::now();
    Counts total;
    std::optional<uint8_t> lastWritten[2];
    std::string unexplained;
    size_t sent = 0;
    for (size_t p = 0; p < std::size(kPhases); ++p) {
        const Phase& phase = kPhases[p];
        const bool last = p + 1 == std::size(kPhases);
        const size_t phaseRequests =
            last ? *requests - sent
                 : static_cast<size_t>(static_cast<double>(*requests) * phase.share);
        sent += phaseRequests;
        if (phaseRequests == 0) continue;
        sim.setFaults(phase.faults);

        std::atomic<size_t> completed{0};
        std::future<ThreadResult> workers[2];
        for (int t = 0; t < 2; ++t) {
            const size_t share = phaseRequests / 2 + (t == 0 ? phaseRequests % 2 : 0);
            workers[t] = std::async(std::launch::async, sendRequests, std::ref(*link), t, share,
                                    std::ref(completed));
        }
        // A hung request would hang the whole test run; there is no way to take a thread back
        // from a wait that never ends, so stop the program with what is known.
        size_t seen = 0;
        auto lastProgress = Clock::now();
        for (auto& w : workers) {
            while (w.wait_for(milliseconds(100)) != std::future_status::ready) {
                if (completed.load() != seen) {
                    seen = completed.load();
                    lastProgress = Clock::now();
                } else if (Clock::now() - lastProgress > kStallLimit) {
                    std::printf(
                        "soak: %s: no request has completed for %lld s after %zu of %zu: "
                        "the link hangs\n",
                        phase.name, static_cast<long long>(kStallLimit.count()), seen,
                        phaseRequests);
                    std::fflush(stdout);
                    std::abort();
                }
            }
        }

        std::vector<Record> records;
        for (int t = 0; t < 2; ++t) {
            ThreadResult r = workers[t].get();
            records.insert(records.end(), r.records.begin(), r.records.end());
            if (r.lastWritten) lastWritten[t] = r.lastWritten;
            if (unexplained.empty()) unexplained = r.firstUnexplained;
        }
        const Counts c = count(records);
        print(phase.name, c);
        total.add(c);

        SCOPED_TRACE(phase.name);
        EXPECT_EQ(c.completed, phaseRequests);
    }
    // The device may still be working through the last requests of the late phase. It answers in
    // order, so once it has answered a request of our own (GetMode: no reply of the run looks
    // like its reply) it has carried out all of the run's.
    sim.setFaults(vsim::Faults());
    const auto catchUpEnd = Clock::now() + kStallLimit;
    bool caughtUp = false;
    while (!caughtUp && Clock::now() < catchUpEnd) {
        const MsgResponse r = link->sendMsg(makeRequest(MsgType::GetMode));
        caughtUp = r.received && r.type == MsgType::Data && r.payload == Bytes{0};
    }
    EXPECT_TRUE(caughtUp) << "the device did not catch up with the link";
    const auto log = sim.requests();
    const size_t attempts = static_cast<size_t>(std::count_if(
        log.begin(), log.end(), [](const vsim::Request& r) { return r.type != MsgType::GetMode; }));
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    print("total", total);
    std::printf("soak: the device got %zu request frames (%zu sent again), %.1f s\n", attempts,
                attempts - std::min(attempts, *requests),
                static_cast<double>(elapsed.count()) / 1000.0);
    std::fflush(stdout);

    const size_t afterLater = sim.repliesAfterLaterRequests();
    std::printf("soak: %zu replies left the device after the link had written more\n", afterLater);
    std::fflush(stdout);

    EXPECT_EQ(total.unexplained, 0u) << unexplained;
    // A reply taken by the wrong request is one the link could not vouch for, and said so.
    EXPECT_EQ(total.mismatchedUnmarked, 0u);
    EXPECT_LE(total.mismatched, afterLater)
        << "replies taken by the wrong request that the link had time to throw away";
    // Each request reached the device at least once, three times when nothing came back (a link
    // that gave up early would fall short here), and never more than three times.
    EXPECT_GE(attempts, total.received() + 3 * total.notReceived);
    EXPECT_LE(attempts, DeviceComm::kAttemptsPerRequest * *requests);
    // The two threads' frames never mixed on the wire.
    EXPECT_EQ(sim.rejectedFrames(), 0u);
    for (int t = 0; t < 2; ++t) {
        if (lastWritten[t]) {
            EXPECT_EQ(sim.variable(kWrittenVariable[t]), Bytes{*lastWritten[t]}) << "thread " << t;
        }
    }
}

// Whole settings loads, as the window and varnel-cli run them, while now and then a reply comes
// 100 ms to 2 s late. However the late replies fall, a load ends with exactly the device's values
// or with a clear failure: never with one variable's bytes read as another's.
TEST(FaultSoak, LoadsUnderLateRepliesGetOnlyTheDevicesValues) {
    const ResponseTimeoutScope deviceTimeout;
    constexpr int kLoads = 30;
    vsim::SimConfig config;
    for (const auto& v : kReadVariables) config.variables[v.id] = v.value;
    SimulatedDevice device(config);
    auto model = std::make_shared<DeviceModel>();
    model->setConnection(device.connect());

    // What a load reads from the device with no faults.
    Task_WSPRLoad clean(model);
    clean.run();
    const WsprSettings expected = model->settings();
    const DeviceInfo expectedInfo = model->info();
    ASSERT_EQ(expected.callsign, "Q1SOAK");

    vsim::Faults late = longLateReplies();
    late.lateProbability = 0.05;
    device.sim().setFaults(late);
    int loaded = 0;
    int failed = 0;
    for (int i = 0; i < kLoads; ++i) {
        SCOPED_TRACE("load " + std::to_string(i));
        model->setSettings(WsprSettings());
        Task_WSPRLoad load(model);
        testing::internal::CaptureStderr();
        try {
            load.run();
            ++loaded;
            EXPECT_EQ(model->settings(), expected);
            EXPECT_EQ(model->info().deviceKey, expectedInfo.deviceKey);
            EXPECT_EQ(model->info().deviceId, expectedInfo.deviceId);
        } catch (const std::exception& e) {
            ++failed;
            const std::string text = e.what();
            EXPECT_TRUE(text == kNoResponse || text == kRepliesDisagreeText) << text;
            EXPECT_EQ(model->settings(), WsprSettings()) << "a failed load changed the model";
        }
        testing::internal::GetCapturedStderr();
    }
    const uint64_t disturbed = model->connection()->disturbances();
    std::printf(
        "soak: %d loads under late replies: %d loaded, %d failed; %llu replies marked "
        "stale or thrown away\n",
        kLoads, loaded, failed, static_cast<unsigned long long>(disturbed));
    std::fflush(stdout);
    // The faults did reach the loads.
    EXPECT_GT(disturbed, 0u);
}
