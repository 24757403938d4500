/*
 * Wraps libserialport's port records in objects that own one copy each, and enumerates the
 * system's ports into a vector of them. A record obtained from the library is copied into the
 * object, and the original is then freed where it was obtained: by byName for a lookup, by refresh
 * for a list. A record that cannot be copied becomes a NoPort error, which refresh absorbs port by
 * port.
 */
#include "devicelink/serial_port.h"

#include <libserialport.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "devicelink/port_open_error.h"
#include "devicelink/ui_text.h"

namespace {

// The library copies a port by looking it up again: a port that fails is no longer there.
[[noreturn]] void throwNoPort() {
    throw DeviceComm::PortOpenError(DeviceComm::OpenFailure::NoPort,
                                    UI_TEXT("Error obtaining serial port information"));
}

sp_port* copyOrThrow(const sp_port* port) {
    sp_port* copy = nullptr;
    if (port == nullptr || sp_copy_port(port, &copy) != SP_OK || copy == nullptr) throwNoPort();
    return copy;
}

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

SerialPort::SerialPort(const sp_port* port) : port_(copyOrThrow(port)) {}

SerialPort::SerialPort(const SerialPort& other) : port_(copyOrThrow(other.port_)) {}

// Leaves the source with a null record: its name and description are then empty, and copying it
// throws. Being noexcept, it lets a growing vector move its ports instead of looking each one up
// again.
SerialPort::SerialPort(SerialPort&& other) noexcept : port_(std::exchange(other.port_, nullptr)) {}

// The argument is already a finished copy, so a copy that fails throws before this object changes.
// The old record is freed with other.
SerialPort& SerialPort::operator=(SerialPort other) noexcept {
    std::swap(port_, other.port_);
    return *this;
}

SerialPort::~SerialPort() {
    if (port_) sp_free_port(port_);
}

SerialPort SerialPort::byName(const std::string& name) {
    sp_port* found = nullptr;
    if (sp_get_port_by_name(name.c_str(), &found) != SP_OK || found == nullptr) throwNoPort();
    // The constructor makes its own copy, so the record found here must still be freed, also when
    // that copy throws.
    std::unique_ptr<sp_port, void (*)(sp_port*)> owned(found, sp_free_port);
    return SerialPort(owned.get());
}

std::string SerialPort::name() const { return port_ ? text(sp_get_port_name(port_)) : ""; }

std::string SerialPort::description() const {
    if (!port_) return "";
    std::string product = text(sp_get_port_usb_product(port_));
    if (!product.empty()) return product;
    return text(sp_get_port_description(port_));
}

SerialPortsList::SerialPortsList() { refresh(); }

SerialPortsList::~SerialPortsList() = default;

void SerialPortsList::refresh() {
    std::vector<SerialPort> found;
    sp_port** list = nullptr;
    if (sp_list_ports(&list) == SP_OK && list != nullptr) {
        for (sp_port** p = list; *p != nullptr; ++p) {
            try {
                found.emplace_back(*p);
            } catch (const std::exception&) {
                // A port the library cannot describe is simply not offered.
            }
        }
        sp_free_port_list(list);
    }
    ports = std::move(found);
}
