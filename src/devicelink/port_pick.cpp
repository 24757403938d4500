/*
 * Turns the ports libserialport reports into plain entries, marks those whose description contains
 * the device's name, and picks the single marked entry or throws. The choice enumerates nothing
 * itself: it works on the list it is given, so the picked name and the error text describe the
 * same snapshot.
 */
#include "devicelink/port_pick.h"

#include "devicelink/serial_port.h"

namespace {

constexpr char kDeviceName[] = "Varnel";

std::string portListText(const std::vector<PortEntry>& ports) {
    if (ports.empty()) return "No serial ports found.";
    std::string text = "Serial ports:";
    for (const PortEntry& port : ports) {
        text += "\n  " + port.name + " (" +
                (port.description.empty() ? "no description" : port.description) + ")";
    }
    return text;
}

}  // namespace

bool looksLikeVarnel(const std::string& description) {
    // A case-sensitive match anywhere in the text: "Varnel rev 2" matches, "varnel" does not.
    return description.find(kDeviceName) != std::string::npos;
}

std::vector<PortEntry> listPortEntries() {
    SerialPortsList list;
    std::vector<PortEntry> entries;
    for (const SerialPort& port : list.ports) {
        PortEntry entry;
        entry.name = port.name();
        entry.description = port.description();
        entry.looksLikeVarnel = looksLikeVarnel(entry.description);
        entries.push_back(entry);
    }
    return entries;
}

std::string pickVarnelPort(const std::vector<PortEntry>& ports) {
    const PortEntry* found = nullptr;
    size_t count = 0;
    for (const PortEntry& port : ports) {
        if (!port.looksLikeVarnel) continue;
        found = &port;
        ++count;
    }
    // With two matches, found points at the later one and count is 2, so found is read only when
    // exactly one entry matched.
    if (count == 1) return found->name;
    const std::string what = count == 0 ? "No serial port looks like a Varnel."
                                        : "Several serial ports look like a Varnel.";
    throw PortPickError(what + " Choose one with --port.\n" + portListText(ports));
}
