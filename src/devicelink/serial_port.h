#pragma once
// Serial ports known to the system, through libserialport. Every port the library reports is
// offered; none is filtered out or recognised as the device here.

#include <string>
#include <vector>

struct sp_port;

// One port, owning its own copy of the library's port record: copies make a new library copy,
// so each object releases only its own.
class SerialPort {
public:
    // Copies the record; throws PortOpenError (NoPort, a std::runtime_error) "Error obtaining
    // serial port information" when the library cannot (the port has gone).
    explicit SerialPort(const sp_port* port);
    SerialPort(const SerialPort& other);
    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort other) noexcept;
    virtual ~SerialPort();

    // Looks a port up by its system name (e.g. "/dev/ttyUSB0"); throws PortOpenError (NoPort)
    // "Error obtaining serial port information" when the system has no such port.
    static SerialPort byName(const std::string& name);

    // The system name; empty when the library has none.
    std::string name() const;
    // The USB product string when present and not empty, else the library's description, else
    // empty.
    std::string description() const;

    const sp_port* handle() const { return port_; }

private:
    sp_port* port_ = nullptr;
};

// The ports present when the list was built or last refreshed, in the library's order.
class SerialPortsList {
public:
    SerialPortsList();
    virtual ~SerialPortsList();

    // Enumerates again. A failed enumeration gives an empty list; a port whose record cannot be
    // copied is left out. Never throws.
    void refresh();

    std::vector<SerialPort> ports;
};
