#include "cli/flash_command.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cli/device_session.h"
#include "devicelink/message_types.h"
#include "firmware/firmware_choice.h"
#include "firmware/firmware_update_job.h"
#include "firmware/transfer_meter.h"
#include "jobs/test_rf_job.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the main thread looks at the update when no signal comes.
constexpr long kPollNs = 50 * 1000 * 1000;
// A terminal line is redrawn when the step or the whole percent changes, and otherwise after
// this long, so that the rate and the time left move on.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

constexpr const char kDowngradeText[] =
    "The selected firmware is older than the firmware currently on the Varnel.\n"
    "Pass --yes to install it anyway.";
constexpr const char kNoFirmwareText[] = "Unable to connect - no valid firmware loaded";

struct Report {
    float fraction;
    std::string step;
    Clock::time_point at;
};

// What the update thread hands the main thread, under `lock`.
struct UpdateState {
    std::mutex lock;
    std::vector<Report> reports;  // not shown yet
    std::string step;             // the last step reported
    bool eraseStarted = false;
    bool finished = false;
};

// The job's progress on standard output: one line per step and per tenth of the programming,
// or on a terminal one line redrawn in place with a bar, rate and time left.
class ProgressView {
public:
    ProgressView(std::ostream& out, bool terminal, uint64_t totalBytes)
        : out_(out), terminal_(terminal), meter_(totalBytes) {}

    void show(const Report& report) {
        const bool newStep = report.step != step_;
        if (report.step == "Programming") {
            meter_.programmed(report.fraction / Task_FirmwareUpdate::kProgrammingShare, report.at);
        } else if (step_ == "Programming") {
            meter_.programmed(1.0, report.at);
        }
        step_ = report.step;
        fraction_ = report.fraction;
        if (terminal_) {
            const int percent = static_cast<int>(report.fraction * 100);
            if (newStep || percent != drawnPercent_ || report.at - drawnAt_ >= kRedrawInterval) {
                drawnPercent_ = percent;
                draw(report.at);
            }
            return;
        }
        if (newStep) out_ << step_ << '\n';
        if (step_ == "Programming") showTenths();
        out_.flush();
    }

    // Ends the redrawn line, so that what comes next starts a line of its own.
    void breakLine() {
        if (!lineOpen_) return;
        out_ << '\n' << std::flush;
        lineOpen_ = false;
        drawnWidth_ = 0;
    }

private:
    void showTenths() {
        // A little slack: 0.99 x 0.1 / 0.99 need not come back as 0.1 exactly.
        const double share = fraction_ / Task_FirmwareUpdate::kProgrammingShare + 1e-4;
        const int tenths = std::min(10, static_cast<int>(share * 10));
        for (; tenthsShown_ < tenths; ++tenthsShown_) {
            out_ << "Programming: " << (tenthsShown_ + 1) * 10 << "%\n";
        }
    }

    void draw(Clock::time_point at) {
        const std::string line = progressLine(fraction_, step_, meter_);
        out_ << '\r' << line;
        if (line.size() < drawnWidth_) out_ << std::string(drawnWidth_ - line.size(), ' ');
        out_ << std::flush;
        drawnWidth_ = line.size();
        drawnAt_ = at;
        lineOpen_ = true;
    }

    std::ostream& out_;
    const bool terminal_;
    TransferMeter meter_;
    std::string step_;
    float fraction_ = 0;
    int tenthsShown_ = 0;
    size_t drawnWidth_ = 0;
    Clock::time_point drawnAt_{};
    int drawnPercent_ = -1;
    bool lineOpen_ = false;
};

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// A stop signal taken within `ns` nanoseconds (0: only one already pending).
bool takeStopSignal(long ns) {
    const sigset_t signals = stopSignals();
    const timespec wait{0, ns};
    return sigtimedwait(&signals, nullptr, &wait) > 0;
}

// The update thread must be joined on every way out, or its destructor ends the program.
struct JoinOnExit {
    std::thread& thread;
    ~JoinOnExit() {
        if (thread.joinable()) thread.join();
    }
};

// The window's reconnect after an update: the device must run the file's firmware now.
int checkUpdated(DeviceSession& session, const FirmwareVersion& installed, std::ostream& out) {
    session.connect();
    if (session.model->mode() != DeviceMode::Application)
        throw CliFailure(kExitFailed, kNoFirmwareText);
    if (const auto mismatch =
            updatedFirmwareMismatch(session.model->info().firmwareVersion, installed)) {
        throw CliFailure(kExitFailed, english(*mismatch));
    }
    out << "The Varnel now runs firmware " << installed.toString() << ".\n";
    return kExitOk;
}

// As the window does after a failed update: reconnect and tell what the device runs now.
void reportAfterFailure(DeviceSession& session) {
    try {
        session.connect();
        if (session.model->mode() != DeviceMode::Application) std::cerr << kNoFirmwareText << '\n';
    } catch (const CliFailure& failure) {
        std::cerr << failure.what() << '\n';
    }
}

// Where a stopped update left the device, truthfully.
std::string stoppedText(const std::string& lastStep, bool eraseStarted, bool wasInBootloader) {
    if (!eraseStarted) {
        if (lastStep.empty() || wasInBootloader)
            return "Firmware update stopped; the Varnel was not changed.";
        return "Firmware update stopped before anything was erased; the firmware on the Varnel "
               "was not changed, but the Varnel waits in its bootloader. Connecting to it again "
               "(for example with 'varnel-cli status') starts its firmware.";
    }
    if (lastStep == "Resetting") {
        return "Firmware update stopped; the new firmware is written, but the Varnel waits in its "
               "bootloader. Connecting to it again starts the firmware.";
    }
    return "Firmware update stopped; the Varnel is left in its bootloader without valid firmware. "
           "It can be updated again: run 'varnel-cli flash' once more.";
}

}  // namespace

int flash(const Common& common, const std::string& path, bool yes, std::ostream& out) {
    if (!std::ifstream(path)) {
        throw CliFailure(kExitFailed, "Unable to read " + path + ": " + std::strerror(errno));
    }
    HexFile file;
    file.load(path);
    // A damaged file is refused whatever the device: before it is touched at all.
    if (firmwareRefusal(file, HardwareInfo()) == FirmwareRefusal::InvalidFile) {
        throw CliFailure(kExitRefused, firmwareRefusalText(FirmwareRefusal::InvalidFile));
    }
    const FirmwareVersion version = file.version();

    DeviceSession session(portToUse(common));
    // A device without valid firmware connects in its bootloader: exactly what is updated.
    session.connect();
    const DeviceInfo info = session.model->info();
    const bool wasInBootloader = session.model->mode() != DeviceMode::Application;
    const FirmwareRefusal refusal = firmwareRefusal(file, info.hardware);
    if (refusal != FirmwareRefusal::None)
        throw CliFailure(kExitRefused, firmwareRefusalText(refusal));
    if (version < info.firmwareVersion && !yes) throw CliFailure(kExitRefused, kDowngradeText);

    if (wasInBootloader) {
        out << "The Varnel has no valid firmware; installing " << version.toString() << ".\n";
    } else {
        out << "Updating the Varnel from " << info.firmwareVersion.toString() << " to "
            << version.toString() << ".\n";
    }
    out << std::flush;
    // Ctrl+C while connecting: nothing of the update has been sent yet.
    if (takeStopSignal(0)) throw CliFailure(kExitFailed, stoppedText("", false, false));

    // The update restarts the device: an RF test still on is ended first, while it can be.
    sendOwedTestRFStop(session.model);

    auto job = std::make_shared<Task_FirmwareUpdate>(session.model);
    job->hexFile = file;
    auto state = std::make_shared<UpdateState>();
    job->progressHandlers.push_back([state](float fraction, std::string step) {
        std::lock_guard<std::mutex> hold(state->lock);
        // Marked under the lock that requestStop below is asked under: a stop asked before
        // this report stops the job before the erase, one asked after it only warns.
        if (step == Task_FirmwareUpdate::kErasingStep) state->eraseStarted = true;
        state->step = step;
        state->reports.push_back({fraction, std::move(step), Clock::now()});
    });

    ProgressView view(out, ::isatty(STDOUT_FILENO) == 1, file.image.byteCount());
    bool stopAsked = false, warned = false;
    // Whether the stop was asked for before the erase had started: then the job ends at the
    // latest right after reporting the erase step, before the erase request.
    bool stoppedBeforeErase = false;
    std::thread worker;
    JoinOnExit joiner{worker};
    // Started with the stop signals blocked (main), so only this thread takes them.
    worker = std::thread([job, state] {
        try {
            job->execute();
        } catch (...) {
            // A handler that failed: the job has not succeeded, which is what is reported.
        }
        std::lock_guard<std::mutex> hold(state->lock);
        state->finished = true;
    });

    for (bool finished = false; !finished;) {
        const bool signalled = takeStopSignal(kPollNs);
        std::vector<Report> reports;
        enum { Nothing, Warn, Stop } action = Nothing;
        bool erased = false;
        {
            std::lock_guard<std::mutex> hold(state->lock);
            reports.swap(state->reports);
            finished = state->finished;
            erased = state->eraseStarted;
            if (signalled && !finished) {
                // Signals after the stop was asked for change nothing.
                action = stopAsked ? Nothing : erased && !warned ? Warn : Stop;
                if (action == Stop) {
                    job->requestStop();
                    stopAsked = true;
                    stoppedBeforeErase = !erased;
                }
            }
        }
        for (const Report& report : reports) view.show(report);
        if (action == Warn) {
            warned = true;
            view.breakLine();
            std::cerr << "Stopping now would leave the Varnel in its bootloader without valid "
                         "firmware (it can be updated again). Press Ctrl+C again to stop "
                         "anyway.\n";
        } else if (action == Stop && erased) {
            view.breakLine();
            std::cerr << "Stopping the firmware update at the next record.\n";
        }
    }
    worker.join();
    view.breakLine();

    if (job->succeeded) return checkUpdated(session, version, out);
    if (stopAsked && job->errorMessage == Task_FirmwareUpdate::kStoppedText) {
        std::lock_guard<std::mutex> hold(state->lock);
        throw CliFailure(kExitFailed,
                         stoppedText(state->step, !stoppedBeforeErase, wasInBootloader));
    }
    std::cerr << "Firmware update failed.\n"
              << (job->errorMessage.empty() ? "unknown error." : job->errorMessage) << '\n';
    reportAfterFailure(session);
    return kExitFailed;
}

}  // namespace cli
