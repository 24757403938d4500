#pragma once
// varnel-cli flash: the window's firmware update from a terminal or a script. The file passes
// the window's chooser checks, a downgrade needs --yes, then the update job runs while this
// thread shows its progress and takes Ctrl+C, and a reconnect tells whether the device now runs
// the file's firmware.

#include <ostream>
#include <string>

#include "cli/commands.h"

namespace cli {

// SIGINT and SIGTERM must be blocked in every thread before it is called (see main). `out` is
// standard output: on a terminal the progress is one line redrawn in place, else plain lines.
int flash(const Common& common, const std::string& path, bool yes, std::ostream& out);

}  // namespace cli
