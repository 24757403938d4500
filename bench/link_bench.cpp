// What the device link adds on top of the wire, against the simulated device over the virtual
// serial port. Every goal is the median of several rounds; beside each ratio the two figures of
// the round it came from are printed.
//   roundtrip_vs_floor  median GetMode round trip through Connection::sendMsg, divided by the
//                       floor: the faster of two bare clients writing the same bytes to the same
//                       device and reading the reply, one with a blocking read and one polling
//                       (bare_port.h); the three alternate sample by sample on the same port
//   wait_cpu_percent    CPU used while a request waits 5 s for a delayed reply
//   idle_cpu_percent    CPU used by an open connection with nothing to do
// Exits 1 when a goal is missed. Needs root (the virtual port lives in a private mount namespace).

#include <libserialport.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "bare_port.h"
#include "bench_output.h"
#include "devicelink/connection.h"
#include "devicelink/frame.h"
#include "devicelink/messages.h"
#include "devicelink/serial_port.h"
#include "sim/sim_device.h"
#include "sim/vserial.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;
constexpr int kSamplesPerRound = 1000;
constexpr int kCpuRounds = 3;
constexpr double kRoundTripLimit = 1.3;
constexpr double kWaitCpuLimit = 2.0;
constexpr double kIdleCpuLimit = 1.0;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double usSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// CPU seconds of this process against wall seconds while `what` runs.
template <typename F>
Round cpuShare(F what) {
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    what();
    return Round{processCpuSeconds() - cpu0, usSince(t0) / 1e6};
}

}  // namespace

int main() {
    try {
        vsim::enterPrivateMountNamespace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "link_bench: %s\n", e.what());
        return 2;
    }
    vsim::SimDevice sim;
    vsim::VirtualPort port(sim.slavePath());
    const char* name = "/dev/ttyVSIM0";

    const DeviceComm::Msg getMode = makeRequest(MsgType::GetMode);
    const DeviceComm::Bytes requestBytes = DeviceComm::encodeFrame(getMode);
    DeviceComm::Bytes reply(DeviceComm::encodeFrame(MsgType::Data, {0}).size());
    bool met = true;

    {
        auto link = std::make_shared<DeviceComm::Connection>(SerialPort::byName(name));
        BarePort bare(name);
        const ReadMode modes[] = {ReadMode::Blocking, ReadMode::Polling};
        for (int i = 0; i < 50; ++i) {
            link->sendMsg(getMode);
            for (ReadMode mode : modes) bare.exchange(requestBytes, reply, 1000, mode);
        }
        struct RoundTrips {
            double link, blocking, polling;
        };
        std::vector<RoundTrips> rounds;
        std::vector<Round> ratios;
        int failures = 0;  // a failed exchange's time is left out, so it must not go unseen
        for (int round = 0; round < kRounds; ++round) {
            std::vector<double> linkUs, floorUs[2];
            // Sample by sample in turn, the first of the three rotating, so all see the same
            // machine at the same moments.
            for (int i = 0; i < kSamplesPerRound; ++i) {
                for (int step = 0; step < 3; ++step) {
                    const int which = (i + step) % 3;
                    const auto t0 = Clock::now();
                    if (which == 2) {
                        if (link->sendMsg(getMode).received) {
                            linkUs.push_back(usSince(t0));
                        } else {
                            ++failures;
                        }
                    } else if (bare.exchange(requestBytes, reply, 1000, modes[which])) {
                        floorUs[which].push_back(usSince(t0));
                    } else {
                        ++failures;
                    }
                }
            }
            const RoundTrips r{median(linkUs), median(floorUs[0]), median(floorUs[1])};
            rounds.push_back(r);
            ratios.push_back(Round{r.link, std::min(r.blocking, r.polling)});
        }
        const size_t midIndex = medianRoundIndex(ratios);
        const Round mid = ratios[midIndex];
        report("roundtrip_floor_blocking_us", rounds[midIndex].blocking, "us");
        report("roundtrip_floor_polling_us", rounds[midIndex].polling, "us");
        report("roundtrip_floor_us", mid.against, "us");
        report("roundtrip_link_us", mid.measured, "us");
        report("roundtrip_vs_floor", mid.ratio(), "x");
        report("roundtrip_failures", failures, "exchanges");
        met &= checkGoal("roundtrip_vs_floor", mid.ratio(), kRoundTripLimit);
    }

    auto link = std::make_shared<DeviceComm::Connection>(SerialPort::byName(name));
    {
        vsim::Faults slow;
        slow.delayMs = 5000;
        sim.setFaults(slow);
        std::vector<Round> rounds;
        for (int round = 0; round < kCpuRounds; ++round) {
            rounds.push_back(cpuShare([&] {
                if (!link->sendMsg(makeRequest(MsgType::GetMode, {}, 8000)).received)
                    std::fprintf(stderr, "link_bench: the delayed reply did not arrive\n");
            }));
        }
        sim.setFaults(vsim::Faults());
        const Round mid = medianRound(rounds);
        report("wait_cpu_ms", mid.measured * 1000.0, "ms");
        report("wait_wall_ms", mid.against * 1000.0, "ms");
        report("wait_cpu_percent", 100.0 * mid.ratio(), "%");
        met &= checkGoal("wait_cpu_percent", 100.0 * mid.ratio(), kWaitCpuLimit);
    }
    {
        std::vector<Round> rounds;
        for (int round = 0; round < kCpuRounds; ++round) {
            rounds.push_back(
                cpuShare([] { std::this_thread::sleep_for(std::chrono::seconds(3)); }));
        }
        const Round mid = medianRound(rounds);
        report("idle_cpu_ms", mid.measured * 1000.0, "ms");
        report("idle_wall_ms", mid.against * 1000.0, "ms");
        report("idle_cpu_percent", 100.0 * mid.ratio(), "%");
        met &= checkGoal("idle_cpu_percent", 100.0 * mid.ratio(), kIdleCpuLimit);
    }
    return met ? 0 : 1;
}
