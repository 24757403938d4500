#pragma once
// The drop-down list of serial ports in the main window. It shows one entry per port, "name
// (description)", keeps the user's choice across refreshes, and picks the device's port by
// itself while nothing is chosen and a port's description names the device (the same decision as
// the command-line program's, devicelink/port_pick.h). GUI thread only.

#include <wx/choice.h>

#include <string>
#include <vector>

#include "devicelink/serial_port.h"

class PortChooseList : public wxChoice {
public:
    // Enumerates the ports once; the list shows nothing until the first refresh.
    explicit PortChooseList(wxWindow* parent);

    // Enumerates again and shows the new list when it differs from the one shown (see the .cpp
    // for how the selection carries over).
    void refresh();

    // A copy of the port whose entry is selected, from the enumeration the user saw. Throws
    // std::logic_error "No port selected" or "Invalid port selections"; copying the port can
    // throw the runtime error of SerialPort.
    SerialPort getSelectedPort() const;
    // The name of the port whose entry is selected; empty when none is.
    std::string selectedPortName() const;

protected:
    // Enumerates the system's ports into `list`. The tests stand in for the system here when they
    // need one without any serial port at all.
    virtual void enumeratePorts(SerialPortsList& list) { list.refresh(); }
    // What an entry says about its port. The library's description by default; the tests stand
    // in for the library here to play ports that describe themselves oddly or not at all.
    virtual std::string portDescription(const SerialPort& port) const;

    // The ports of the last enumeration, in the library's order.
    SerialPortsList serialPorts;
    // The entry texts shown, one per port of serialPorts, same order.
    std::vector<wxString> entries;

private:
    wxString entryText(const SerialPort& port) const;
    // Whether the port's description names the device (looksLikeVarnel, devicelink/port_pick.h).
    bool isDevicePort(const SerialPort& port) const;
};
