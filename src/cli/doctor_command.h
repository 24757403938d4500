#pragma once
// varnel-cli doctor: opens the Varnel's port as the other commands do (without talking to the
// device) and says whether it opens, or why it cannot be used and what to do (port_doctor.h).

#include <ostream>

#include "cli/commands.h"

namespace cli {

// Exit 0 when the port opens, 1 when it cannot be used or there is none (the findings on `out`);
// CliFailure (refused) when several ports look like a Varnel and --port does not choose.
int doctor(const Common& common, std::ostream& out);

}  // namespace cli
