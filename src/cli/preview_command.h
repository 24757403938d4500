#pragma once
// varnel-cli preview: the WSPR messages a Varnel sends for a callsign, locator and power, as
// receivers will print them. Offline: no port is opened.

#include <ostream>
#include <string>

namespace cli {

struct PreviewOptions {
    std::string callsign;
    std::string locator;
    std::string power;            // dBm, as typed
    bool sixCharLocator = false;  // the "Transmit 6 character locator" option
    bool symbols = false;         // a line of channel symbols after each message
};

// One line per message of the cycle on `out`, in the order sent; warnings and notes on `err`,
// each line marked. CliFailure (refused) for input no beacon can send.
int preview(const PreviewOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
