#pragma once
// Why a serial port cannot be used, and what to do about it. Given the port and how opening it
// failed, the doctor looks at the system (through a SystemView) and returns findings, each with
// its fix: the user's groups against the node's, who holds a busy port (ModemManager in
// particular) or marked it with a lock file (uucp_lock.h), brltty taking the Varnel, or no port
// at all. The window shows the findings under its error, `varnel-cli doctor` prints them.
//
// All texts are the user's (UserText, in English; the window translates them).

#include <functional>
#include <string>
#include <vector>

#include "devicelink/port_open_error.h"
#include "devicelink/system_view.h"
#include "devicelink/ui_text.h"

namespace DeviceComm {

struct HolderProcess {
    long pid = 0;
    std::string name;
};

// Who has the port open: first the processes holding the claim's lock (port_claim.h), so another
// copy of this program is named alone; when there are none, every other process with the device
// open. Empty when the port is not there or nobody can be found.
std::vector<HolderProcess> findPortHolders(const SystemView& system, const std::string& portName);

// Every process other than this one with the port open, whether or not it holds the claim's lock;
// the far end of a pty (the process holding its master) is the device, not one of them.
std::vector<HolderProcess> findPortOpeners(const SystemView& system, const std::string& portName);

// "name (pid N)", several separated by ", ", the names escaped (outside_text.h).
std::string holdersText(const std::vector<HolderProcess>& holders);

struct Finding {
    // What was found, for scripts (varnel-cli doctor --json): "not-in-group",
    // "group-not-active", "mode", "refused", "modemmanager", "other-copy", "holder",
    // "lock-file", "unknown-holder", "brltty", "no-tty", "no-port".
    std::string id;
    UserText problem;
    UserText fix;
    // The exact commands of the fix, as they also appear in it.
    std::vector<std::string> commands;
};

struct Diagnosis {
    std::string port;  // empty: no port was found
    OpenFailure failure = OpenFailure::Other;
    std::vector<HolderProcess> holders;  // a busy port's holders
    std::vector<Finding> findings;       // empty when there is nothing to explain
};

// The findings for a port that failed to open with `failure`. With an empty `portName` (no
// Varnel's port was found) or OpenFailure::NoPort: what to check when there is no port.
Diagnosis diagnosePort(const SystemView& system, const std::string& portName, OpenFailure failure);

// The findings as the user reads them: each problem, its fix on the following lines, a blank
// line between findings. `show` turns a text into the user's language (english for English).
std::string diagnosisText(const Diagnosis& diagnosis,
                          const std::function<std::string(const UserText&)>& show);

// What became of opening a port as the program opens it (a Connection, closed again at once).
struct OpenAttempt {
    bool opened = false;
    OpenFailure failure = OpenFailure::Other;
    std::string error;  // the connection's text for the failure
};
OpenAttempt tryOpenPort(const std::string& portName);

// The key of an OpenFailure for scripts: "no-port", "permission", "busy", "other".
const char* failureKey(OpenFailure failure);

}  // namespace DeviceComm
