/*
 * Tries to open one serial port and reports the outcome as text or JSON, with an exit code to
 * match. The port is chosen first, and an empty name stands for "none found" all the way through.
 * A failed attempt hands its reason to diagnosePort, whose findings and holders fill the report; a
 * successful one skips the diagnosis. Nothing is sent to the device.
 */
#include "cli/doctor_command.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/device_session.h"
#include "devicelink/outside_text.h"
#include "devicelink/port_doctor.h"
#include "devicelink/port_pick.h"

namespace cli {

namespace {

using Json = nlohmann::ordered_json;
using DeviceComm::Diagnosis;
using DeviceComm::OpenAttempt;

// The port to examine: --port, else the one Varnel's; empty when no port looks like a Varnel.
std::string portToExamine(const Common& common) {
    if (!common.port.empty()) return common.port;
    const std::vector<PortEntry> ports = listPortEntries();
    // Asked before pickVarnelPort, so that having no Varnel leads to a diagnosis and exit code 1,
    // while the error caught below is left to mean several.
    if (std::none_of(ports.begin(), ports.end(),
                     [](const PortEntry& port) { return port.looksLikeVarnel; })) {
        return "";
    }
    try {
        return pickVarnelPort(ports);
    } catch (const PortPickError& error) {
        throw CliFailure(kExitRefused, error.what());  // several: the user has to choose
    }
}

Json findingsJson(const Diagnosis& diagnosis) {
    Json findings = Json::array();
    for (const DeviceComm::Finding& finding : diagnosis.findings) {
        findings.push_back({{"id", finding.id},
                            {"problem", english(finding.problem)},
                            {"fix", english(finding.fix)},
                            {"commands", finding.commands}});
    }
    return findings;
}

}  // namespace

int doctor(const Common& common, std::ostream& out) {
    const std::string port = portToExamine(common);
    OpenAttempt attempt;
    // The reason that stands when there is no port to try; a real attempt replaces the whole
    // struct, this field included.
    attempt.failure = DeviceComm::OpenFailure::NoPort;
    if (!port.empty()) attempt = DeviceComm::tryOpenPort(port);

    Diagnosis diagnosis;
    if (!attempt.opened) {
        diagnosis = DeviceComm::diagnosePort(DeviceComm::HostSystemView(), port, attempt.failure);
    }
    if (common.json) {
        Json holders = Json::array();
        for (const DeviceComm::HolderProcess& holder : diagnosis.holders) {
            holders.push_back({{"pid", holder.pid}, {"name", holder.name}});
        }
        // Every key is present in both outcomes, with null or an empty array where there is
        // nothing to tell, so a script need not test for missing keys. The failure key comes from
        // the diagnosis, not from the attempt.
        Json json = {
            {"port", port.empty() ? Json() : Json(port)},
            {"opens", attempt.opened},
            {"failure", attempt.opened ? Json() : Json(DeviceComm::failureKey(diagnosis.failure))},
            {"error", attempt.error.empty() ? Json() : Json(attempt.error)},
            {"holders", holders},
            {"findings", findingsJson(diagnosis)}};
        // As every --json output: bytes that are not UTF-8 (a path, a process name) as U+FFFD.
        out << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    } else if (attempt.opened) {
        out << english(UserText{UI_TEXT("{1} opens: nothing keeps you from using it."),
                                {printableText(port)}})
            << '\n';
    } else {
        // Built by the program, with the names in it from outside already escaped (holdersText).
        if (!attempt.error.empty()) out << attempt.error << "\n\n";
        const std::string findings = DeviceComm::diagnosisText(
            diagnosis, [](const UserText& text) { return english(text); });
        if (!findings.empty()) out << findings << '\n';
    }
    // The same code with and without --json: a script gets 1 for a port that does not open, even
    // though the JSON was written in full.
    return attempt.opened ? kExitOk : kExitFailed;
}

}  // namespace cli
