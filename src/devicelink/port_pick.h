#pragma once
// Which serial port is the Varnel's. The window's port list and the command-line program both ask
// here, so that they take the same port by themselves.

#include <stdexcept>
#include <string>
#include <vector>

struct PortEntry {
    std::string name;
    std::string description;
    bool looksLikeVarnel = false;
};

// Whether a port's description (the USB product string, see SerialPort::description) names the
// device.
bool looksLikeVarnel(const std::string& description);

// Every port the system lists now, in the library's order. A port that cannot describe itself is
// listed with an empty description. Never throws.
std::vector<PortEntry> listPortEntries();

class PortPickError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The name of the one port that looks like a Varnel. With none or several the caller has to
// choose: PortPickError says so and lists every port, name and description.
std::string pickVarnelPort(const std::vector<PortEntry>& ports);
