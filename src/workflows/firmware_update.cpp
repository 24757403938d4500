#include "workflows/firmware_update.h"

#include <exception>
#include <system_error>
#include <utility>

#include "devicelink/message_types.h"
#include "firmware/firmware_update_job.h"
#include "jobs/connect_jobs.h"
#include "jobs/test_rf_job.h"

FirmwareUpdate::FirmwareUpdate(std::shared_ptr<DeviceModel> model, HexFile file)
    : model_(model),
      fileVersion_(file.version()),
      imageBytes_(file.image.byteCount()),
      job_(std::make_shared<Task_FirmwareUpdate>(std::move(model), std::move(file))) {
    // A device waiting in its bootloader with a valid application (mode 1) has firmware to lose
    // as much as one that runs it.
    state_.hadFirmware = model_->mode() < DeviceMode::BootloaderNoFirmware;
    job_->progressHandlers.push_back([this](float fraction, std::string step) {
        std::lock_guard<std::mutex> hold(lock_);
        // Marked under the lock that requestStop decides under: a stop asked before this report
        // stops the job before the erase request, one asked after it only warns.
        if (step == Task_FirmwareUpdate::kErasingStep) state_.eraseStarted = true;
        state_.fraction = fraction;
        state_.step = step;
        reports_.push_back({fraction, std::move(step), std::chrono::steady_clock::now()});
        changed();
    });
}

FirmwareUpdate::~FirmwareUpdate() {
    if (thread_.joinable()) thread_.join();
}

void FirmwareUpdate::changed() {
    ++state_.changes;
    change_.notify_all();
}

void FirmwareUpdate::start() {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
        std::lock_guard<std::mutex> hold(lock_);
        state_.error = userTextOf(error);
        state_.finished = true;
        changed();
    }
}

void FirmwareUpdate::wait() {
    std::unique_lock<std::mutex> hold(lock_);
    change_.wait(hold, [this] { return state_.finished; });
}

void FirmwareUpdate::run() {
    // The update restarts the device: an RF test still on is ended first, while it can be.
    sendOwedTestRFStop(model_);
    UserText error;
    try {
        job_->execute();
        error = job_->errorText;
    } catch (...) {
        // A handler that failed: the job has not succeeded.
        error = userTextOf(std::current_exception());
    }
    const bool succeeded = job_->succeeded;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopped = !succeeded && state_.stopRequested &&
                  job_->errorMessage == Task_FirmwareUpdate::kStoppedText;
    }
    // A stopped update ends at once: whoever stopped it wants the program to end.
    if (!stopped) reconnect();
    std::lock_guard<std::mutex> hold(lock_);
    state_.succeeded = succeeded;
    state_.stopped = stopped;
    if (!succeeded) state_.error = std::move(error);
    state_.finished = true;
    changed();
}

void FirmwareUpdate::reconnect() {
    // A device whose Reset does not leave the bootloader is found there, not taken for one that
    // cannot be reached: where the update left it is what the user is told.
    Task_Connect connect(model_, Task_Connect::StaysInBootloader::Connects);
    try {
        connect.execute();
    } catch (...) {
    }
    std::lock_guard<std::mutex> hold(lock_);
    state_.reconnected = connect.succeeded;
    if (!connect.succeeded) state_.reconnectError = connect.errorText;
    state_.modeAfter = model_->mode();
    state_.versionAfter = model_->info().firmwareVersion;
}

FirmwareUpdate::Snapshot FirmwareUpdate::snapshot() const {
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
}

std::vector<FirmwareUpdate::Report> FirmwareUpdate::takeReports() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Report> taken;
    taken.swap(reports_);
    return taken;
}

FirmwareUpdate::Snapshot FirmwareUpdate::waitForChange(uint64_t seen,
                                                       std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(lock_);
    change_.wait_for(hold, timeout, [&] { return state_.changes != seen; });
    return state_;
}

FirmwareUpdate::StopAnswer FirmwareUpdate::requestStop() {
    std::lock_guard<std::mutex> hold(lock_);
    if (state_.finished) return StopAnswer::Finished;
    if (state_.stopRequested) return StopAnswer::AlreadyStopping;
    if (state_.eraseStarted && !state_.warned) {
        state_.warned = true;
        changed();
        return StopAnswer::Warned;
    }
    stopLocked();
    return StopAnswer::Stopping;
}

void FirmwareUpdate::stopLocked() {
    state_.stopRequested = true;
    state_.stopBeforeErase = !state_.eraseStarted;
    job_->requestStop();
    changed();
}

FirmwareUpdate::StopAnswer FirmwareUpdate::ownerGone() {
    std::lock_guard<std::mutex> hold(lock_);
    if (state_.finished) return StopAnswer::Finished;
    if (state_.stopRequested) return StopAnswer::AlreadyStopping;
    if (state_.eraseStarted) {
        if (!state_.ownerGoneIgnored) {
            state_.ownerGoneIgnored = true;
            changed();
        }
        return StopAnswer::GoesOn;
    }
    stopLocked();
    return StopAnswer::Stopping;
}

std::vector<UserText> FirmwareUpdate::notStartedText(const Snapshot& end, Presenter presenter) {
    const bool window = presenter == Presenter::Window;
    if (end.modeAfter == DeviceMode::Bootloader)
        return {UserText(kStaysInBootloaderText),
                UserText(window ? kReplugAndConnectText : kReplugText)};
    return {UserText(kNotStartedText),
            UserText(window ? kConnectAndUpdateAgainText : kFlashAgainText)};
}

std::vector<UserText> FirmwareUpdate::unfinishedText(const Snapshot& end, Presenter presenter) {
    const bool window = presenter == Presenter::Window;
    // A stop asked for before the erase began is seen right after the erase step's report,
    // before its request goes out.
    const bool eraseBegun = end.eraseStarted && !end.stopBeforeErase;
    // What the reconnect found settles it; without one, how far the update got does.
    const bool runs = end.reconnected && end.modeAfter == DeviceMode::Application;
    const bool foundWithout = end.reconnected && end.modeAfter >= DeviceMode::BootloaderNoFirmware;
    const bool cutShort = eraseBegun && !runs;

    std::vector<UserText> lines;
    if (end.stopped) {
        lines.emplace_back(Task_FirmwareUpdate::kStoppedText);
    } else {
        lines.emplace_back(cutShort ? kUpdateCutShortText : kUpdateFailedText);
        if (!end.error.format.empty()) lines.push_back(end.error);
    }
    if (runs) {
        if (end.hadFirmware && !eraseBegun) {
            lines.emplace_back(kFirmwareUnchangedText);
        } else {
            lines.emplace_back(kRunsFirmwareText,
                               std::vector<std::string>{end.versionAfter.toString()});
        }
    } else if (foundWithout || !end.hadFirmware ||
               (eraseBegun && end.step != Task_FirmwareUpdate::kResettingStep)) {
        lines.emplace_back(kLeftWithoutFirmwareText);
        lines.emplace_back(window ? kConnectAndUpdateAgainText : kFlashAgainText);
    } else if (eraseBegun || !end.step.empty()) {
        // The device was sent into its bootloader, and nothing has started its firmware since.
        lines.emplace_back(eraseBegun ? kNewFirmwareWaitsText : kUnchangedInBootloaderText);
        // The reconnect's Reset did not start it: only a power cycle will.
        const bool staysThere = end.reconnected && end.modeAfter == DeviceMode::Bootloader;
        if (staysThere) {
            lines.emplace_back(window ? kReplugAndConnectText : kReplugText);
        } else {
            lines.emplace_back(window ? kConnectToStartText : kStatusToStartText);
        }
    } else {
        // Nothing reached the device.
        lines.emplace_back(kFirmwareUnchangedText);
        if (!end.stopped && !end.reconnected) {
            // Then the reconnect's failure is news: the device did answer before the update.
            lines.emplace_back(kUnableToConnectText);
            lines.push_back(end.reconnectError);
        }
    }
    return lines;
}

std::optional<FirmwareVersion> runningFirmware(const DeviceModel& model) {
    if (model.mode() != DeviceMode::Application) return std::nullopt;
    return model.info().firmwareVersion;
}

const char* firmwareUpdateQuestion(const FirmwareVersion& file,
                                   const std::optional<FirmwareVersion>& running) {
    if (!running) return nullptr;
    if (file < *running) return kFirmwareOlderText;
    if (file == *running) return kFirmwareSameText;
    return nullptr;
}
