#pragma once
// One connection to a Varnel for the command line: the window's jobs, run one after another on
// the calling thread. Every failure is a CliFailure with the text the window would show.

#include <memory>
#include <stdexcept>
#include <string>

#include "jobs/device_model.h"

// Exit codes of varnel-cli.
namespace cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,   // the device or a file failed, or the device has no valid firmware
    kExitRefused = 2,  // a usage error, or input refused by a check: nothing was sent
};

// Ends a command with `code`; what() is the text for standard error.
class CliFailure : public std::runtime_error {
public:
    CliFailure(int code, const std::string& text) : std::runtime_error(text), code(code) {}
    const int code;
};

class DeviceSession {
public:
    // Opens the port. CliFailure (failed) with the window's text when it cannot be opened.
    explicit DeviceSession(const std::string& portName);
    // Sends an RF test stop still owed, then closes the port.
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // The connect job: mode and device information.
    void connect();
    // The connect for a firmware update: as connect, but a device that stays in its bootloader
    // after the restart is connected there (mode 1), as the update can work on it.
    void connectForUpdate();
    // After connect: fails unless the application firmware runs, with the window's text.
    void requireApplication() const;
    // The status poll's job: mode and running status.
    void readStatus();
    // The load job: device information and settings into the model.
    void load();
    // The save job, which writes `settings` as they are (applyFieldChanges finished them with
    // settingsToSave); the model holds what was saved afterwards.
    void save(const WsprSettings& settings);

    const std::shared_ptr<DeviceModel> model;
};

}  // namespace cli
