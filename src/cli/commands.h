#pragma once
// The commands of varnel-cli. Each writes its results to `out`, and returns an exit code or
// throws CliFailure; texts for the user on failure go to standard error through main.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "workflows/rf_test.h"

namespace cli {

struct Common {
    std::string port;  // empty: the one port that looks like a Varnel
    bool json = false;
};

// CliFailure, refused, for a --port that is empty or holds a control character.
void checkPortName(const std::string& port);

// The port named by --port, else the one port that looks like a Varnel (CliFailure, refused,
// when there is none or more than one).
std::string portToUse(const Common& common);

class DeviceSession;
// Connects and loads the settings: what every command on the settings starts with.
void connectAndLoad(DeviceSession& session);

int listPorts(const Common& common, std::ostream& out);
int status(const Common& common, std::ostream& out);
int get(const Common& common, std::ostream& out);
// --dry-run: only print what would change.
int set(const Common& common, const std::vector<std::string>& assignments, bool allow60m,
        bool dryRun, std::ostream& out);
int exportSettings(const Common& common, const std::string& path, bool force, std::ostream& out);
int importSettings(const Common& common, const std::string& path, bool dryRun, bool allow60m,
                   std::ostream& out);

struct RfTestOptions {
    RfTestValues values;
    // Only send the stop, for a carrier left on by a program that ended.
    bool stopOnly = false;
};
// The stop signals must be held (holdStopSignals) before it is called.
int rfTest(const Common& common, const RfTestOptions& options, std::ostream& out);

}  // namespace cli
