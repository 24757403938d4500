#pragma once
// varnel-cli spots: who hears a beacon, from the public WSPR database (or the one --server or
// VARNEL_SPOTS_SERVER names). The fetch and its summary are the core's SpotsFetch; this only
// reads the options and prints.

#include <optional>
#include <ostream>
#include <string>

#include "cli/commands.h"

namespace cli {

struct SpotsOptions {
    // None: the connected Varnel's callsign, and its settings to set the answer against.
    std::optional<std::string> callsign;
    std::string hours = "24";    // as typed
    std::string timeout = "60";  // seconds for the whole exchange, as typed
    // None: VARNEL_SPOTS_SERVER when set and not empty, else the public database.
    std::optional<std::string> server;
};

// Exit 0 with an answer, spots or none; CliFailure (failed) when the database cannot be reached
// or answers with an error, (refused) for options the checks refuse.
int spots(const Common& common, const SpotsOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
