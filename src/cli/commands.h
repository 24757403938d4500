#pragma once
// The commands of varnel-cli. Each writes its results to `out`, and returns an exit code or
// throws CliFailure; texts for the user on failure go to standard error through main.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

struct Common {
    std::string port;  // empty: the one port that looks like a Varnel
    bool json = false;
};

// The port named by --port, else the one port that looks like a Varnel (CliFailure, refused,
// when there is none or more than one).
std::string portToUse(const Common& common);

int listPorts(const Common& common, std::ostream& out);
int status(const Common& common, std::ostream& out);
int get(const Common& common, std::ostream& out);
int set(const Common& common, const std::vector<std::string>& assignments, bool allow60m,
        std::ostream& out);
int exportSettings(const Common& common, const std::string& path, bool force, std::ostream& out);
int importSettings(const Common& common, const std::string& path, bool dryRun, bool allow60m,
                   std::ostream& out);

struct RfTestOptions {
    uint64_t frequency = 14097100;
    uint16_t bias = 411;
    // How long the carrier stays on; none: until a stop signal.
    std::optional<double> seconds;
    // Only send the stop, for a carrier left on by a program that ended.
    bool stopOnly = false;
};
// The stop signals must be held (holdStopSignals) before it is called.
int rfTest(const Common& common, const RfTestOptions& options, std::ostream& out);

}  // namespace cli
