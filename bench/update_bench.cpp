// What the firmware update's programming costs on top of the wire, against the simulated device
// over the virtual serial port, with a generated 256 KiB image (about 16,000 records):
//   update_programming_ms  the job from its first record sent to its last record's Ack (between
//                          its "Programming" and "Verifying" reports, so the file pass of the
//                          reader counts; the restart waits and the erase do not)
//   update_floor_ms        the same records as the same encoded frames, written by a bare client
//                          to the same device, each reply read with a blocking read
//   update_vs_floor        the median over rounds of the ratio of the two; the floor is the
//                          records times the round trip of one, measured record by record
//   update_link_only_vs_floor  the same records through Connection::sendMsg in a plain loop,
//                          against the floor: the link's share of the job's overhead
//   update_job_s           the whole job, waits and erase included, for scale
//   update_ok              1 when every round's job succeeded (its verify step compares the
//                          device's flash CRC with the image's) and the device then ran the new
//                          firmware with the image's reset address
// Needs root (the virtual port lives in a private mount namespace).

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

// The floor: request bytes written and the reply read with the library's blocking calls, nothing
// else (as in link_bench).
class BareClient {
public:
    explicit BareClient(const char* name) : port_(name) {}
    // True when exactly the expected reply came back (an Error frame instead of an Ack would
    // otherwise pass for one and leave its tail to spoil the next read).
    bool exchange(const DeviceComm::Bytes& request, const DeviceComm::Bytes& expectedReply,
                  unsigned timeoutMs) {
        reply_.resize(expectedReply.size());
        if (sp_blocking_write(port_.get(), request.data(), request.size(), 100) !=
            static_cast<int>(request.size()))
            return false;
        return sp_blocking_read(port_.get(), reply_.data(), reply_.size(), timeoutMs) ==
                   static_cast<int>(reply_.size()) &&
               reply_ == expectedReply;
    }

private:
    BarePort port_;
    DeviceComm::Bytes reply_;
};

struct JobRound {
    bool ok = false;
    double programmingMs = 0;
    double jobSeconds = 0;
};

JobRound runUpdate(const std::shared_ptr<DeviceModel>& model, const HexFile& image) {
    Task_FirmwareUpdate job(model);
    job.hexFile = image;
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
double runFloor(BareClient& bare, const std::vector<DeviceComm::Bytes>& recordFrames) {
    const DeviceComm::Bytes ack = DeviceComm::encodeFrame(MsgType::Ack, {});
    if (!bare.exchange(DeviceComm::encodeFrame(makeRequest(MsgType::EnterBootloader)), ack, 1000) ||
        !bare.exchange(DeviceComm::encodeFrame(makeRequest(MsgType::EraseFlash)), ack,
                       kEraseFlashTimeoutMs))
        return -1;
    const auto start = Clock::now();
    for (const auto& frame : recordFrames) {
        if (!bare.exchange(frame, ack, 1000)) return -1;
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
        BareClient bare(name);

        // Rounds rotate which goes first, and each round's ratio pairs runs made moments apart:
        // on a shared machine the load drifts between rounds far more than within one.
        constexpr int kRounds = 6;
        std::vector<double> jobMs, floorMs, linkMs, ratios, linkRatios, jobSeconds;
        bool ok = true;
        runFloor(bare, recordFrames);  // warm-up: page cache, the device's flash map
        for (int round = 0; round < kRounds; ++round) {
            JobRound job;
            double floor = -1, link = -1;
            for (int step = 0; step < 3; ++step) {
                switch ((round + step) % 3) {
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
                        floor = runFloor(bare, recordFrames);
                        break;
                    case 2:
                        link = runLink(*model->connection(), recordMsgs);
                        break;
                }
            }
            if (floor < 0 || link < 0) {
                std::fprintf(stderr, "update_bench: a bare or link exchange failed\n");
                ok = false;
                continue;
            }
            jobMs.push_back(job.programmingMs);
            jobSeconds.push_back(job.jobSeconds);
            floorMs.push_back(floor);
            linkMs.push_back(link);
            ratios.push_back(job.programmingMs / floor);
            linkRatios.push_back(link / floor);
        }
        const double records = static_cast<double>(recordFrames.size());
        report("update_records", records, "records");
        report("update_programming_ms", median(jobMs), "ms");
        report("update_floor_ms", median(floorMs), "ms");
        report("update_link_only_ms", median(linkMs), "ms");
        report("update_record_us", 1000.0 * median(jobMs) / records, "us");
        report("update_floor_record_us", 1000.0 * median(floorMs) / records, "us");
        report("update_link_only_vs_floor", median(linkRatios), "x");
        report("update_vs_floor", median(ratios), "x");
        report("update_job_s", median(jobSeconds), "s");
        report("update_ok", ok ? 1 : 0, "");
        status = ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "update_bench: %s\n", e.what());
        status = 2;
    }
    std::remove(path.c_str());
    ::rmdir(dir);
    return status;
}
