// What the device link adds on top of the wire, against the simulated device over the virtual
// serial port:
//   roundtrip_vs_floor  median GetMode round trip through Connection::sendMsg, divided by the
//                       median of a bare client writing the same bytes to the same device and
//                       reading the reply with a blocking read (same port, same run, interleaved)
//   wait_cpu_percent    CPU used while a request waits 5 s for a delayed reply
//   idle_cpu_percent    CPU used by an open connection with nothing to do, over 5 s
// Needs root (the virtual port lives in a private mount namespace).

#include <libserialport.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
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

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The floor: the same request bytes written and the reply read with the library's blocking
// calls, nothing else.
class BareClient {
public:
    explicit BareClient(const char* name) : port_(name) {}
    bool exchange(const DeviceComm::Bytes& request, size_t replyLength) {
        reply_.resize(replyLength);
        if (sp_blocking_write(port_.get(), request.data(), request.size(), 100) !=
            static_cast<int>(request.size()))
            return false;
        return sp_blocking_read(port_.get(), reply_.data(), replyLength, 1000) ==
               static_cast<int>(replyLength);
    }

private:
    BarePort port_;
    DeviceComm::Bytes reply_;
};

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
    const size_t replyLength = DeviceComm::encodeFrame(MsgType::Data, {0}).size();

    {
        auto link = std::make_shared<DeviceComm::Connection>(SerialPort::byName(name));
        BareClient bare(name);
        std::vector<double> linkUs, floorUs;
        // Alternate sample by sample, so both see the same machine at the same moments.
        constexpr int kSamples = 4000;
        for (int i = 0; i < 50; ++i)
            link->sendMsg(getMode), bare.exchange(requestBytes, replyLength);
        for (int i = 0; i < kSamples; ++i) {
            auto t0 = Clock::now();
            const bool linkOk = link->sendMsg(getMode).received;
            auto t1 = Clock::now();
            if (linkOk)
                linkUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            t0 = Clock::now();
            const bool bareOk = bare.exchange(requestBytes, replyLength);
            t1 = Clock::now();
            if (bareOk)
                floorUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        report("roundtrip_link_us", median(linkUs), "us");
        report("roundtrip_floor_us", median(floorUs), "us");
        report("roundtrip_vs_floor", median(linkUs) / median(floorUs), "x");
    }

    auto link = std::make_shared<DeviceComm::Connection>(SerialPort::byName(name));
    {
        vsim::Faults slow;
        slow.delayMs = 5000;
        sim.setFaults(slow);
        const double cpu0 = processCpuSeconds();
        const auto t0 = Clock::now();
        const bool ok = link->sendMsg(makeRequest(MsgType::GetMode, {}, 8000)).received;
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = processCpuSeconds() - cpu0;
        if (!ok) std::fprintf(stderr, "link_bench: the delayed reply did not arrive\n");
        report("wait_cpu_percent", 100.0 * cpu / wall, "%");
        sim.setFaults(vsim::Faults());
    }
    {
        const double cpu0 = processCpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        report("idle_cpu_percent", 100.0 * (processCpuSeconds() - cpu0) / wall, "%");
    }
    return 0;
}
