#include "app/port_choose_list.h"

#include <stdexcept>

#include "devicelink/port_pick.h"

PortChooseList::PortChooseList(wxWindow* parent) : wxChoice(parent, wxID_ANY) {}

std::string PortChooseList::portDescription(const SerialPort& port) const {
    return port.description();
}

wxString PortChooseList::entryText(const SerialPort& port) const {
    try {
        return wxString::FromUTF8(port.name() + " (" + portDescription(port) + ")");
    } catch (const std::exception&) {
        // A port that cannot describe itself can still be chosen and used.
        return _("Unknown");
    }
}

void PortChooseList::refresh() {
    const int selected = GetSelection();
    const wxString remembered = selected != wxNOT_FOUND ? GetString(selected) : wxString();

    enumeratePorts(serialPorts);
    std::vector<wxString> texts;
    texts.reserve(serialPorts.ports.size());
    for (const SerialPort& port : serialPorts.ports) texts.push_back(entryText(port));

    // Rebuilding the items drops the selection and makes an open drop-down jump, so a list that
    // stays the same is left alone, selection and all.
    if (texts == entries) return;
    entries = texts;

    wxArrayString items;
    for (const wxString& text : entries) items.Add(text);
    if (!items.empty()) {
        Set(items);
    } else {
        SetSelection(wxNOT_FOUND);
        Clear();
    }

    // The user's choice survives when its port is still there, even if its text changed case.
    SetSelection(wxNOT_FOUND);
    if (!serialPorts.ports.empty() && !remembered.empty()) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].IsSameAs(remembered, false)) {
                SetSelection(static_cast<int>(i));
                break;
            }
        }
    }

    // Without a choice in force the device's own port is taken: the first one, in the library's
    // order, that the core takes for the device.
    if (GetSelection() != wxNOT_FOUND) return;
    for (size_t i = 0; i < serialPorts.ports.size(); ++i) {
        if (isDevicePort(serialPorts.ports[i])) {
            SetSelection(static_cast<int>(i));
            return;
        }
    }
}

bool PortChooseList::isDevicePort(const SerialPort& port) const {
    try {
        return looksLikeVarnel(portDescription(port));
    } catch (const std::exception&) {
        return false;  // listed as "Unknown": nothing says it is the device
    }
}

SerialPort PortChooseList::getSelectedPort() const {
    const int selected = GetSelection();
    if (selected == wxNOT_FOUND) throw std::logic_error(wxTRANSLATE("No port selected"));
    if (selected < 0 || static_cast<size_t>(selected) >= serialPorts.ports.size()) {
        throw std::logic_error(wxTRANSLATE("Invalid port selections"));
    }
    return serialPorts.ports[static_cast<size_t>(selected)];
}

std::string PortChooseList::selectedPortName() const {
    const int selected = GetSelection();
    if (selected < 0 || static_cast<size_t>(selected) >= serialPorts.ports.size()) return "";
    return serialPorts.ports[static_cast<size_t>(selected)].name();
}
