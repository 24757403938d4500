// What the firmware update's programming costs on top of the wire, against the simulated device
// over the virtual serial port, with a generated 256 KiB image (about 16,000 records). Every goal
// is the median over rounds of a ratio; beside it the two figures of the round it came from.
//   update_programming_ms  the job from its first record sent to its last record's Ack (between
//                          its "Programming" and "Verifying" reports, so the file pass of the
//                          reader counts; the restart waits and the erase do not)
//   update_floor_blocking_ms, update_floor_polling_ms
//                          the same records as the same encoded frames, written by a bare client
//                          to the same device, each reply read with a blocking read, or polled
//                          for (bare_port.h)
//   update_floor_ms        the better of the two in the round
//   update_vs_floor        update_programming_ms against update_floor_ms
//   update_link_only_vs_floor  the same records through Connection::sendMsg in a plain loop,
//                          against the floor: the link's share of the job's overhead
//   update_job_s           the whole job, waits and erase included, for scale
//   update_ok              1 when every round's job succeeded (its verify step compares the
//                          device's flash CRC with the image's) and the device then ran the new
//                          firmware with the image's reset address
// Exits 1 when a goal is missed or an update failed. Needs root (the virtual port lives in a
// private mount namespace).

#include <libserialport.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bare_port.h"
#include "bench_output.h"
#include "devicelink/connection.h"
#include "devicelink/frame.h"
#include "devicelink/messages.h"
#include "devicelink/serial_port.h"
#include "firmware/firmware_update_job.h"
#include "firmware/hex_file.h"
#include "jobs/device_model.h"
#include "sim/hex_image_gen.h"
#include "sim/sim_device.h"
#include "sim/vserial.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

struct JobRound {
    bool ok = false;
    double programmingMs = 0;
    double jobSeconds = 0;
};

JobRound runUpdate(const std::shared_ptr<DeviceModel>& model, const HexFile& image) {
    Task_FirmwareUpdate job(model, image);
    Clock::time_point programming, verifying;
    job.progressHandlers.push_back([&](float fraction, const std::string& text) {
        if (text == "Programming" && fraction == 0.0f) programming = Clock::now();
        if (text == "Verifying") verifying = Clock::now();
    });
    const auto start = Clock::now();
    job.execute();
    JobRound round;
    round.jobSeconds = msSince(start, Clock::now()) / 1000.0;
    round.ok = job.succeeded;
    if (!round.ok)
        std::fprintf(stderr, "update_bench: update failed: %s\n", job.errorMessage.c_str());
    round.programmingMs = msSince(programming, verifying);
    return round;
}

// The bootloader's part of an update as a bare client does it: enter, erase, every record.
// Returns the time for the records alone, or a negative value when an exchange failed.
double runFloor(BarePort& bare, ReadMode mode, const std::vector<DeviceComm::Bytes>& recordFrames) {
    const DeviceComm::Bytes ack = DeviceComm::encodeFrame(MsgType::Ack, {});
    DeviceComm::Bytes reply(ack.size());
    // True when exactly an Ack came back (an Error frame instead would otherwise pass for one and
    // leave its tail to spoil the next read).
    const auto acked = [&](const DeviceComm::Bytes& request, unsigned timeoutMs) {
        return bare.exchange(request, reply, timeoutMs, mode) && reply == ack;
    };
    if (!acked(DeviceComm::encodeFrame(makeRequest(MsgType::EnterBootloader)), 1000) ||
        !acked(DeviceComm::encodeFrame(makeRequest(MsgType::EraseFlash)), kEraseFlashTimeoutMs))
        return -1;
    const auto start = Clock::now();
    for (const auto& frame : recordFrames) {
        if (!acked(frame, 1000)) return -1;
    }
    return msSince(start, Clock::now());
}

// The same records through the connection alone, without the job: what part of the job's time
// over the floor the link itself takes. Negative when a request failed.
double runLink(DeviceComm::Connection& link, const std::vector<DeviceComm::Msg>& records) {
    if (!link.sendMsg(makeRequest(MsgType::EnterBootloader)).received ||
        !link.sendMsg(makeRequest(MsgType::EraseFlash, {}, kEraseFlashTimeoutMs)).received)
        return -1;
    const auto start = Clock::now();
    for (const auto& record : records) {
        const DeviceComm::MsgResponse reply = link.sendMsg(record);
        if (!reply.received || reply.type != MsgType::Ack) return -1;
    }
    return msSince(start, Clock::now());
}

}  // namespace

int main() {
    try {
        vsim::enterPrivateMountNamespace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "update_bench: %s\n", e.what());
        return 2;
    }
    char dir[] = "/tmp/update_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("update_bench: mkdtemp");
        return 2;
    }
    const std::string path = std::string(dir) + "/image.hex";

    vsim::HexImageOptions options;
    options.version = FirmwareVersion{2, 0, 0, 20200101};
    options.programBytes = 256 * 1024;
    int status = 0;
    try {
        vsim::writeHexImageFile(options, path);
        HexFile image;
        image.load(path);

        // Exactly the requests the job sends, and their frames.
        std::vector<DeviceComm::Msg> recordMsgs;
        std::vector<DeviceComm::Bytes> recordFrames;
        HexFileReader reader(path);
        while (!reader.atEnd()) {
            HexBytes record = reader.nextRecord();
            if (!record.empty()) {
                recordMsgs.push_back(makeRequest(MsgType::WriteHexRecord, std::move(record)));
                recordFrames.push_back(DeviceComm::encodeFrame(recordMsgs.back()));
            }
        }

        vsim::SimConfig config;
        config.eraseMs = 5;
        vsim::SimDevice sim(config);
        vsim::VirtualPort port(sim.slavePath());
        const char* name = "/dev/ttyVSIM0";
        auto model = std::make_shared<DeviceModel>();
        model->setConnection(std::make_shared<DeviceComm::Connection>(SerialPort::byName(name)));
        BarePort bare(name);

        // Rounds rotate which goes first, and each round's ratio pairs runs made moments apart:
        // on a shared machine the load drifts between rounds far more than within one.
        constexpr int kRounds = 9;
        constexpr double kLimit = 1.3;
        struct Figures {
            double blocking, polling;
        };
        std::vector<Figures> floors;
        std::vector<Round> jobRounds, linkRounds;
        std::vector<double> jobSeconds;
        bool ok = true;
        runFloor(bare, ReadMode::Blocking, recordFrames);  // warm-up: page cache, the flash map
        for (int round = 0; round < kRounds; ++round) {
            JobRound job;
            double blocking = -1, polling = -1, link = -1;
            for (int step = 0; step < 4; ++step) {
                switch ((round + step) % 4) {
                    case 0:
                        job = runUpdate(model, image);
                        // The job itself compared the device's CRC with the image's before it
                        // wrote the reset address, which the CRC leaves out; here the device must
                        // run what it was given.
                        ok = ok && job.ok && sim.mode() == DeviceMode::Application &&
                             sim.runningVersion() == vsim::Version{2, 0, 0, 20200101} &&
                             sim.flashWord(RESET_ADDRESS_WORD) == image.resetAddress();
                        break;
                    case 1:
                        blocking = runFloor(bare, ReadMode::Blocking, recordFrames);
                        break;
                    case 2:
                        polling = runFloor(bare, ReadMode::Polling, recordFrames);
                        break;
                    case 3:
                        link = runLink(*model->connection(), recordMsgs);
                        break;
                }
            }
            if (blocking < 0 || polling < 0 || link < 0) {
                std::fprintf(stderr, "update_bench: a bare or link exchange failed\n");
                ok = false;
                continue;
            }
            const double floor = std::min(blocking, polling);
            floors.push_back(Figures{blocking, polling});
            jobRounds.push_back(Round{job.programmingMs, floor});
            linkRounds.push_back(Round{link, floor});
            jobSeconds.push_back(job.jobSeconds);
        }
        if (jobRounds.empty()) throw std::runtime_error("no round completed");
        const size_t mid = medianRoundIndex(jobRounds);
        const Round job = jobRounds[mid];
        const Round linkOnly = medianRound(linkRounds);
        const double records = static_cast<double>(recordFrames.size());
        report("update_records", records, "records");
        report("update_floor_blocking_ms", floors[mid].blocking, "ms");
        report("update_floor_polling_ms", floors[mid].polling, "ms");
        report("update_floor_ms", job.against, "ms");
        report("update_programming_ms", job.measured, "ms");
        report("update_record_us", 1000.0 * job.measured / records, "us");
        report("update_floor_record_us", 1000.0 * job.against / records, "us");
        report("update_vs_floor", job.ratio(), "x");
        report("update_link_only_ms", linkOnly.measured, "ms");
        report("update_link_only_floor_ms", linkOnly.against, "ms");
        report("update_link_only_vs_floor", linkOnly.ratio(), "x");
        report("update_job_s", median(jobSeconds), "s");
        report("update_ok", ok ? 1 : 0, "");
        ok &= checkGoal("update_vs_floor", job.ratio(), kLimit);
        status = ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "update_bench: %s\n", e.what());
        status = 2;
    }
    std::remove(path.c_str());
    ::rmdir(dir);
    return status;
}
