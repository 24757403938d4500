#pragma once
// varnel-cli flash: the window's firmware update from a terminal or a script. The file passes
// the window's chooser checks, a downgrade needs --yes, then the update runs (FirmwareUpdate)
// while this thread shows its progress, and its reconnect tells whether the device now runs the
// file's firmware. Stop signals reach the update's stop rule.

#include <ostream>
#include <string>

#include "cli/commands.h"

namespace cli {

// The stop signals must be held (holdStopSignals) before it is called. `out` is
// standard output: on a terminal the progress is one line redrawn in place, else plain lines.
int flash(const Common& common, const std::string& path, bool yes, std::ostream& out);

}  // namespace cli
