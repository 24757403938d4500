#pragma once
// Why a serial port could not be opened: the kind of failure travels with the error's text from
// where the open fails (Connection::openPort) to where it is shown, so that the window and the
// command line can explain it (port_doctor.h).

#include <stdexcept>
#include <string>

namespace DeviceComm {

enum class OpenFailure {
    NoPort,            // the port is not there (never was, or was unplugged)
    PermissionDenied,  // the system does not let this user open it
    Busy,              // another program (or another copy of this one) holds it
    Other,             // anything else: a node that is no serial port, a setting it refused
};

class PortOpenError : public std::runtime_error {
public:
    PortOpenError(OpenFailure failure, const std::string& text)
        : std::runtime_error(text), failure(failure) {}
    const OpenFailure failure;
};

}  // namespace DeviceComm
