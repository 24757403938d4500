#include "cli/flash_command.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/device_session.h"
#include "cli/stop_signals.h"
#include "devicelink/message_types.h"
#include "devicelink/outside_text.h"
#include "firmware/firmware_choice.h"
#include "firmware/firmware_update_job.h"
#include "firmware/transfer_meter.h"
#include "workflows/firmware_update.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;
using Report = FirmwareUpdate::Report;

// A terminal line is redrawn when the step or the whole percent changes, and otherwise after
// this long, so that the rate and the time left move on.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

constexpr const char kPassYesText[] = "Pass --yes to install it anyway.";

// Standard output's terminal width, asked at each redraw so that a resized window is followed;
// 0 when unknown.
size_t terminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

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
    void breakLine() { console().endProgress(); }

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
        // Through the console, which clears the line for a diagnostic and draws it again.
        console().drawProgress(out_, progressLine(fraction_, step_, meter_, terminalColumns()));
        drawnAt_ = at;
    }

    std::ostream& out_;
    const bool terminal_;
    TransferMeter meter_;
    std::string step_;
    float fraction_ = 0;
    int tenthsShown_ = 0;
    Clock::time_point drawnAt_{};
    int drawnPercent_ = -1;
};

// Lines of text, in English, one under the other.
std::string linesOf(const std::vector<UserText>& lines) {
    std::string text;
    for (const UserText& line : lines) {
        if (!text.empty()) text += '\n';
        text += english(line);
    }
    return text;
}

// After an update that ran to its end: the device must run the file's firmware now.
int reportUpdated(const FirmwareUpdate::Snapshot& outcome, const FirmwareVersion& installed,
                  std::ostream& out) {
    if (!outcome.reconnected) {
        throw CliFailure(kExitFailed, std::string(kUnableToConnectText) + "\n" +
                                          english(outcome.reconnectError));
    }
    if (outcome.modeAfter != DeviceMode::Application) {
        throw CliFailure(kExitFailed, linesOf(FirmwareUpdate::notStartedText(
                                          outcome, FirmwareUpdate::Presenter::CommandLine)));
    }
    if (const auto mismatch = updatedFirmwareMismatch(outcome.versionAfter, installed))
        throw CliFailure(kExitFailed, english(*mismatch));
    out << "The Varnel now runs firmware " << installed.toString() << ".\n";
    return kExitOk;
}

// An update that did not succeed, stopped or failed: one error, saying where the Varnel is left
// and what to do.
CliFailure unfinished(const FirmwareUpdate::Snapshot& outcome) {
    return CliFailure(kExitFailed, linesOf(FirmwareUpdate::unfinishedText(
                                       outcome, FirmwareUpdate::Presenter::CommandLine)));
}

}  // namespace

int flash(const Common& common, const std::string& path, bool yes, std::ostream& out) {
    // The exit code says how the update ended, even when nobody is left to read it.
    keepRunningOnHangUp();
    // A stop signal before the update has started ends the command with nothing sent; once it
    // runs, the update decides (see FirmwareUpdate::requestStop). A hang-up (SIGHUP; SIGPIPE
    // from another process) is an owner who has gone, not a request to stop: the update takes
    // it as such (FirmwareUpdate::ownerGone).
    std::mutex stopLock;
    std::shared_ptr<FirmwareUpdate> update;
    bool stopBeforeStart = false;
    const StopSignalGuard guard([&](int signal) {
        std::lock_guard<std::mutex> hold(stopLock);
        if (!update) {
            stopBeforeStart = true;
        } else if (signal == SIGHUP || signal == SIGPIPE) {
            update->ownerGone();
        } else {
            update->requestStop();
        }
    });

    // Read once: the checks below, the CRC and the records sent all come from this copy. What
    // is not a regular file of a firmware's size is refused before it is opened.
    HexFile file;
    file.load(path);
    if (file.integrity.fault == HexIntegrity::Fault::Unreadable) {
        throw CliFailure(kExitFailed, "Unable to read " + printableText(path) + ": " +
                                          std::strerror(file.integrity.systemError));
    }
    // A damaged file is refused whatever the device: before it is touched at all.
    if (firmwareRefusal(file, HardwareInfo()) == FirmwareRefusal::InvalidFile) {
        throw CliFailure(kExitRefused,
                         std::string(firmwareRefusalText(FirmwareRefusal::InvalidFile)) + "\n" +
                             printableText(path) + ": " + english(invalidFileReason(file)));
    }
    const FirmwareVersion version = file.version();

    DeviceSession session(portToUse(common));
    // A device without valid firmware, or one that stays in its bootloader, connects there:
    // exactly what is updated.
    session.connectForUpdate();
    const DeviceInfo info = session.model->info();
    const bool wasInBootloader = session.model->mode() != DeviceMode::Application;
    const FirmwareRefusal refusal = firmwareRefusal(file, info.hardware);
    if (refusal != FirmwareRefusal::None)
        throw CliFailure(kExitRefused, firmwareRefusalText(refusal));
    if (version < info.firmwareVersion && !yes) {
        throw CliFailure(kExitRefused, std::string(kFirmwareOlderText) + "\n" + kPassYesText);
    }

    if (!wasInBootloader) {
        out << english(
            UserText(kFlashUpdatingText, {info.firmwareVersion.toString(), version.toString()}));
    } else {
        // The version a bootloader reports is its own.
        const bool noFirmware = session.model->mode() >= DeviceMode::BootloaderNoFirmware;
        out << english(UserText(noFirmware ? kFlashNoFirmwareText : kFlashInBootloaderText,
                                {version.toString()}));
    }
    out << std::endl;
    {
        std::lock_guard<std::mutex> hold(stopLock);
        update = std::make_shared<FirmwareUpdate>(session.model, std::move(file));
        // A stop while connecting: the update stops before it sends anything, and says so.
        if (stopBeforeStart) update->requestStop();
    }
    update->start();

    ProgressView view(out, ::isatty(STDOUT_FILENO) == 1, update->imageBytes());
    bool warningShown = false, stopShown = false, hangUpShown = false;
    FirmwareUpdate::Snapshot now;
    for (uint64_t seen = 0;;) {
        now = update->waitForChange(seen, kRedrawInterval);
        seen = now.changes;
        for (const Report& report : update->takeReports()) view.show(report);
        if (now.warned && !warningShown) {
            warningShown = true;
            view.breakLine();
            std::cerr << "Stopping now would leave the Varnel in its bootloader without valid "
                         "firmware (it can be updated again). Press Ctrl+C again to stop "
                         "anyway.\n";
        }
        if (now.ownerGoneIgnored && !hangUpShown) {
            // Seen only by someone who sent the signal by hand; on a closed terminal the write
            // fails and the update goes on regardless.
            hangUpShown = true;
            view.breakLine();
            std::cerr << kFlashHangUpIgnoredText << '\n';
        }
        if (now.stopRequested && !now.stopBeforeErase && !stopShown) {
            stopShown = true;
            view.breakLine();
            std::cerr << "Stopping the firmware update at the next record.\n";
        }
        if (now.finished) break;
    }
    view.breakLine();

    if (now.succeeded) return reportUpdated(now, version, out);
    throw unfinished(now);
}

}  // namespace cli
