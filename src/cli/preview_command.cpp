#include "cli/preview_command.h"

#include <limits>
#include <optional>

#include "cli/device_session.h"
#include "devicelink/outside_text.h"
#include "settings/typed_values.h"
#include "wspr/wspr_plan.h"

namespace cli {

int preview(const PreviewOptions& options, std::ostream& out, std::ostream& err) {
    // Not even quoted in a refusal raw: the checks below would echo them.
    refuseControlCharacters("--callsign", options.callsign);
    refuseControlCharacters("--locator", options.locator);
    wspr::BeaconRequest request;
    request.callsign = options.callsign;
    request.locator = options.locator;
    // The range is the plan's to check, with its own text; here only that it is a number.
    const std::optional<int64_t> power = wholeNumber(options.power);
    if (!power || *power < std::numeric_limits<int>::min() ||
        *power > std::numeric_limits<int>::max()) {
        throw ValueRefused("--power must be a whole number of dBm, not \"" +
                           printableText(options.power) + "\"");
    }
    request.power = static_cast<int>(*power);
    request.sixCharLocator = options.sixCharLocator;
    wspr::BeaconPlan plan;
    try {
        plan = wspr::planBeacon(request);
    } catch (const wspr::PlanError& error) {
        throw CliFailure(kExitRefused, error.what());
    }
    for (const wspr::PlannedMessage& message : plan.messages) {
        out << message.text << '\n';
        if (options.symbols) out << wspr::symbolText(message.symbols) << '\n';
    }
    out.flush();
    // The command line speaks English: the texts as the core has them, values filled in.
    for (const UserText& warning : plan.warnings) err << "warning: " << english(warning) << '\n';
    err << "note: " << plan.typeNote << '\n';
    for (const UserText& note : plan.notes) err << "note: " << english(note) << '\n';
    return kExitOk;
}

}  // namespace cli
