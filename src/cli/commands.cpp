#include "cli/commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "cli/device_session.h"
#include "cli/stop_signals.h"
#include "devicelink/boards.h"
#include "devicelink/message_types.h"
#include "devicelink/outside_text.h"
#include "devicelink/port_pick.h"
#include "jobs/connect_jobs.h"
#include "jobs/test_rf_job.h"
#include "program_version.h"
#include "settings/settings_edit.h"
#include "settings/settings_file_io.h"
#include "settings/settings_json.h"
#include "settings/typed_values.h"
#include "workflows/device_needs.h"
#include "workflows/rf_test.h"
#include "wspr/wspr_plan.h"

namespace cli {

void checkPortName(const std::string& port) {
    if (port.empty())
        throw CliFailure(kExitRefused, "--port needs a port name, such as /dev/ttyACM0");
    try {
        refuseControlCharacters("--port", port);
    } catch (const ValueRefused& refusal) {
        throw CliFailure(kExitRefused, refusal.what());
    }
}

std::string portToUse(const Common& common) {
    if (!common.port.empty()) return common.port;
    const std::vector<PortEntry> ports = listPortEntries();
    try {
        return pickVarnelPort(ports);
    } catch (const PortPickError& error) {
        // None plugged in is a failure, as a port that will not open is; several ask the user
        // to choose, as a usage error does.
        const bool none = std::none_of(ports.begin(), ports.end(),
                                       [](const PortEntry& port) { return port.looksLikeVarnel; });
        throw CliFailure(none ? kExitFailed : kExitRefused, error.what());
    }
}

namespace {

using Json = nlohmann::ordered_json;

// Texts from the device or the system need not be UTF-8: such bytes become U+FFFD, so that the
// document stays valid.
void printJson(std::ostream& out, const Json& json) {
    out << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

std::string modeText(uint8_t mode) {
    switch (mode) {
        case DeviceMode::Application:
            return "application";
        case DeviceMode::Bootloader:
            return "bootloader";
        default:
            return "bootloader without valid firmware";
    }
}

// The device's settings after a load, changed as `changes` say, with the window's checks.
EditResult edited(const DeviceSession& session, const std::vector<FieldChange>& changes,
                  bool allow60m) {
    EditOptions options;
    options.allow60m = allow60m;
    try {
        return applyFieldChanges(session.model->info(), session.model->settings(), changes,
                                 options);
    } catch (const SettingsRefused& refusal) {
        throw CliFailure(kExitRefused, refusal.what());
    }
}

void printChanges(std::ostream& out, const std::vector<FieldDiff>& changes) {
    for (const FieldDiff& change : changes) {
        out << change.field << ": " << printableText(change.before) << " -> "
            << printableText(change.after) << '\n';
    }
}

int printDryRun(const EditResult& edit, std::ostream& out) {
    printChanges(out, edit.changes);
    out << (edit.changes.empty() ? "Nothing to change.\n"
                                 : "Dry run: nothing was written to the device.\n");
    return kExitOk;
}

// What receivers will show differently from what was typed; the rules take it, so it is saved.
void printWarnings(const DeviceSession& session, const EditResult& edit) {
    for (const UserText& warning :
         wspr::settingsWarnings(edit.settings, session.model->info().firmwareVersion)) {
        std::cerr << "warning: " << english(warning) << '\n';
    }
}

}  // namespace

void connectAndLoad(DeviceSession& session) {
    session.connect();
    session.requireApplication();
    session.load();
}

namespace {

// Connects and loads, warning of a carrier that an RF test left on: the command does its work all
// the same, but the beacon sends no WSPR until the carrier is ended.
void connectAndLoadWarningOfCarrier(DeviceSession& session) {
    connectAndLoad(session);
    if (!reportsStatus(*session.model)) return;
    session.readStatus();
    if (rfTestCarrierOn(*session.model).value_or(false))
        std::cerr << "warning: " << kRfTestOnText << '\n';
}

// Saves the edit unless it changes nothing, and says what happened. A stop signal during the
// save lets it write the whole record first: the device never holds half of an edit.
int saveEdit(DeviceSession& session, const EditResult& edit, std::ostream& out) {
    printChanges(out, edit.changes);
    if (edit.changes.empty()) {
        out << "Nothing to change.\n";
        return kExitOk;
    }
    std::atomic<int> signalled{0};
    {
        const StopSignalGuard guard([&](int signal) {
            int none = 0;
            signalled.compare_exchange_strong(none, signal);
        });
        session.save(edit.settings);
    }
    out << "Settings saved.\n";
    if (const int signal = signalled.load()) {
        out.flush();
        std::cerr << "Stopped by " << signalName(signal)
                  << " after the settings were saved whole.\n";
        return 128 + signal;
    }
    return kExitOk;
}

}  // namespace

int listPorts(const Common& common, std::ostream& out) {
    const std::vector<PortEntry> ports = listPortEntries();
    if (common.json) {
        Json list = Json::array();
        for (const PortEntry& port : ports) {
            list.push_back({{"name", port.name},
                            {"description", port.description},
                            {"varnel", port.looksLikeVarnel}});
        }
        printJson(out, list);
        return kExitOk;
    }
    for (const PortEntry& port : ports) {
        out << printableText(port.name) << '\t' << printableText(port.description)
            << (port.looksLikeVarnel ? "\tVarnel" : "") << '\n';
    }
    return kExitOk;
}

int status(const Common& common, std::ostream& out) {
    const std::string port = portToUse(common);
    DeviceSession session(port);
    try {
        session.connect();
    } catch (const CliFailure& failure) {
        // Left in its bootloader and deaf to the restart: the cable may help, else new firmware.
        if (session.model->mode() != DeviceMode::Bootloader) throw;
        throw CliFailure(failure.code,
                         std::string(failure.what()) + '\n' + kFlashIfStillWaitingText);
    }
    const DeviceInfo info = session.model->info();
    const uint8_t mode = session.model->mode();
    // A device without valid firmware is not well: what it needs comes first, on standard error
    // as the reason for the exit code.
    const bool withoutFirmware = waitsWithoutFirmware(*session.model);
    if (withoutFirmware) {
        std::cerr << kWaitsWithoutFirmwareText << '\n' << kFlashToInstallText << '\n' << std::flush;
    }
    const bool hasStatus = reportsStatus(*session.model);
    if (hasStatus) session.readStatus();
    const std::string statusLine =
        hasStatus ? deviceStatusText(session.model->status(), session.model->statusDetail())
                  : std::string();
    const bool rfTestOn = rfTestCarrierOn(*session.model).value_or(false);
    // In its bootloader the device reports the bootloader's version, not the firmware's.
    const std::string version = info.firmwareVersion.toString();
    const bool application = mode == DeviceMode::Application;
    const int code = withoutFirmware ? kExitFailed : kExitOk;
    if (common.json) {
        // Every key, always: null where the device could not say.
        Json json = {{"port", port},
                     {"firmwareVersion", application ? Json(version) : Json()},
                     {"bootloaderVersion", application ? Json() : Json(version)},
                     {"hardwareVariant", info.hardware.hardwareVariant},
                     {"board", boardName(info.hardware.hardwareVariant)},
                     {"hardwareRevision", info.hardware.hardwareRevision},
                     {"mode", mode},
                     {"modeText", modeText(mode)},
                     {"status", Json()},
                     {"statusDetail", Json()},
                     {"statusText", Json()},
                     {"rfTest", Json()}};
        if (hasStatus) {
            json["status"] = session.model->status();
            // The device tells a detail only with "WSPR mode active".
            if (session.model->status() == DeviceStatus::Active)
                json["statusDetail"] = session.model->statusDetail();
            // The text as the window shows it, less its "Status: " label: a value, not a line.
            constexpr std::string_view kLabel = "Status: ";
            json["statusText"] =
                statusLine.rfind(kLabel, 0) == 0 ? statusLine.substr(kLabel.size()) : statusLine;
            json["rfTest"] = rfTestOn;
        }
        printJson(out, json);
        return code;
    }
    out << "Port: " << printableText(port) << '\n'
        << (application ? "Firmware version: " : "Bootloader version: ") << printableText(version)
        << '\n'
        << "Hardware: " << boardName(info.hardware.hardwareVariant) << ", revision "
        << info.hardware.hardwareRevision << '\n'
        << "Mode: " << modeText(mode) << '\n';
    if (hasStatus) out << printableText(statusLine) << '\n';
    if (rfTestOn) out << kRfTestOnText << '\n';
    return code;
}

int get(const Common& common, std::ostream& out) {
    DeviceSession session(portToUse(common));
    connectAndLoadWarningOfCarrier(session);
    const DeviceInfo info = session.model->info();
    const WsprSettings settings = session.model->settings();
    if (common.json) {
        printJson(out, settingsJson(info, settings));
        return kExitOk;
    }
    for (const auto& [field, value] : settingsFieldLines(info, settings)) {
        out << field << ' ' << printableText(value) << '\n';
    }
    return kExitOk;
}

int set(const Common& common, const std::vector<std::string>& assignments, bool allow60m,
        bool dryRun, std::ostream& out) {
    // Read before the device is touched: a mistyped field sends nothing.
    std::vector<FieldChange> changes;
    try {
        for (const std::string& assignment : assignments) {
            changes.push_back(parseFieldAssignment(assignment));
        }
        refuseConflictingChanges(changes);
    } catch (const SettingsRefused& refusal) {
        throw CliFailure(kExitRefused, refusal.what());
    }
    DeviceSession session(portToUse(common));
    connectAndLoadWarningOfCarrier(session);
    const EditResult edit = edited(session, changes, allow60m);
    printWarnings(session, edit);
    if (dryRun) return printDryRun(edit, out);
    return saveEdit(session, edit, out);
}

int exportSettings(const Common& common, const std::string& path, bool force, std::ostream& out) {
    // A target the write would refuse is refused before the device is touched.
    try {
        checkSettingsOutput(path, force);
    } catch (const SettingsFileIoError& error) {
        throw CliFailure(error.refused ? kExitRefused : kExitFailed, error.what());
    }
    DeviceSession session(portToUse(common));
    connectAndLoadWarningOfCarrier(session);
    const std::string text =
        writeSettingsFile(session.model->info(), session.model->settings(), kProgramVersion);
    SettingsWriteOptions options;
    options.force = force;
    // A stop signal lets the file be written whole (or not at all) first: none is left half
    // written, nor a new file of ours beside it.
    std::atomic<int> signalled{0};
    try {
        const StopSignalGuard guard([&](int signal) {
            int none = 0;
            signalled.compare_exchange_strong(none, signal);
        });
        out.flush();
        writeSettingsOutput(path, text, options);
    } catch (const SettingsFileIoError& error) {
        throw CliFailure(error.refused ? kExitRefused : kExitFailed, error.what());
    }
    if (path != "-") out << "Settings written to " << printableText(path) << ".\n";
    if (const int signal = signalled.load()) {
        out.flush();
        std::cerr << "Stopped by " << signalName(signal) << " after the file was written.\n";
        return 128 + signal;
    }
    return kExitOk;
}

int importSettings(const Common& common, const std::string& path, bool dryRun, bool allow60m,
                   std::ostream& out) {
    // The file is read and checked before the device is touched.
    const std::string shownPath = path == "-" ? "standard input" : path;
    SettingsFile file;
    try {
        file = readSettingsFile(readSettingsInput(path));
    } catch (const SettingsFileIoError& error) {
        throw CliFailure(error.refused ? kExitRefused : kExitFailed, error.what());
    } catch (const SettingsFileError& error) {
        throw CliFailure(kExitRefused, settingsFileRefusalText(shownPath, error.field, error.value,
                                                               error.what()));
    }
    DeviceSession session(portToUse(common));
    connectAndLoadWarningOfCarrier(session);
    std::vector<std::string> notes;
    const std::vector<FieldChange> fields =
        fieldsForDevice(session.model->info(), file.fields, notes);
    // Notes go where preview's do, to standard error: standard output is what changed.
    out.flush();
    for (const std::string& note : notes) std::cerr << "note: " << printableText(note) << ".\n";
    EditOptions options;
    options.allow60m = allow60m;
    EditResult edit;
    try {
        edit = applyFieldChanges(session.model->info(), session.model->settings(), fields, options);
    } catch (const SettingsRefused& refusal) {
        throw CliFailure(kExitRefused, settingsFileRefusalText(shownPath, refusal.field,
                                                               refusal.value, refusal.what()));
    }
    printWarnings(session, edit);
    if (dryRun) return printDryRun(edit, out);
    return saveEdit(session, edit, out);
}

int rfTest(const Common& common, const RfTestOptions& options, std::ostream& out) {
    DeviceSession session(portToUse(common));
    session.connect();
    session.requireApplication();
    // What the board and its firmware transmit on is known from here: refused, nothing is sent.
    if (!options.stopOnly) checkRfTestBoard(options.values, session.model->info());

    // From before the first request: a stop signal at any moment from here on ends the carrier,
    // and none cuts the stop itself short. Every signal, SIGHUP included: a carrier whose owner
    // (a terminal, an ssh session) has gone must stop.
    std::mutex stopLock;
    std::condition_variable stopAsked;
    int signalled = 0;
    const StopSignalGuard guard([&](int signal) {
        std::lock_guard<std::mutex> hold(stopLock);
        if (signalled == 0) signalled = signal;
        stopAsked.notify_all();
    });
    // How a run that went through ends: 128 plus the number of a signal that came meanwhile, once
    // the carrier is stopped.
    const auto ended = [&] {
        std::lock_guard<std::mutex> hold(stopLock);
        if (signalled == 0) return static_cast<int>(kExitOk);
        out.flush();
        std::cerr << "Stopped by " << signalName(signalled) << ".\n";
        return 128 + signalled;
    };

    if (options.stopOnly) {
        session.readStatus();
        const std::optional<bool> on = rfTestCarrierOn(*session.model);
        if (on != true) {
            out << (on.has_value() ? kRfTestNoCarrierText : kRfTestNotInFirmwareText) << '\n';
            return ended();
        }
        if (!stopRfTestCarrier(session.model))
            throw CliFailure(kExitFailed, kTestRFStopUnconfirmedText);
        out << "RF test stopped.\n";
        return ended();
    }

    const RfTestValues& values = options.values;
    RfTest test(session.model);
    int result = kExitOk;
    if (const auto failure = test.startAndWait(values.frequency, values.bias)) {
        std::cerr << english(*failure) << '\n';
        result = kExitFailed;
    } else {
        out << "Transmitting a carrier on " << values.frequency << " Hz, PA bias " << values.bias
            << (values.seconds ? "" : "; press Ctrl+C to stop") << ".\n"
            << std::flush;
        std::unique_lock<std::mutex> hold(stopLock);
        if (values.seconds) {
            stopAsked.wait_for(hold, std::chrono::duration<double>(*values.seconds),
                               [&] { return signalled != 0; });
        } else {
            stopAsked.wait(hold, [&] { return signalled != 0; });
        }
    }
    if (!test.stop()) throw CliFailure(kExitFailed, kTestRFStopUnconfirmedText);
    if (result != kExitOk) return result;
    out << "RF test stopped.\n";
    return ended();
}

}  // namespace cli
