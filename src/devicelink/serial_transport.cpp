#include "devicelink/serial_transport.h"

#include <libserialport.h>

#include "devicelink/port_claim.h"
#include "devicelink/port_doctor.h"
#include "devicelink/port_open_error.h"
#include "devicelink/serial_port.h"
#include "devicelink/system_view.h"

namespace DeviceComm {

namespace {

std::string lastErrorText() {
    char* message = sp_last_error_message();
    std::string text = message ? message : "";
    if (message) sp_free_error_message(message);
    return text;
}

// Frees the library's copy of the port record unless a transport took it over.
struct PortRecord {
    sp_port* port = nullptr;
    ~PortRecord() {
        if (port) sp_free_port(port);
    }
};

}  // namespace

std::unique_ptr<SerialTransport> SerialTransport::open(const SerialPort& port) {
    const std::string name = port.name();
    PortRecord record;
    if (port.handle() == nullptr || sp_copy_port(port.handle(), &record.port) != SP_OK) {
        record.port = nullptr;
        // The library looks the port up again: it has gone since it was listed.
        throw PortOpenError(OpenFailure::NoPort,
                            "Error opening serial port: could not copy sp_port");
    }
    sp_port* const p = record.port;
    if (sp_open(p, SP_MODE_READ_WRITE) != SP_OK) {
        const OpenFailure failure = openFailureOf(sp_last_error_code());
        std::string text = "Error opening serial port: sp_open failed. " + lastErrorText();
        // The system's own word for a held port ("Device or resource busy") does not tell the
        // user who holds it.
        if (failure == OpenFailure::Busy) {
            const std::string holders = portHolders(name);
            text += "\nThe port is in use by another program";
            if (!holders.empty()) text += ": " + holders;
        }
        throw PortOpenError(failure, text);
    }
    if (!claimPortExclusive(p)) {
        sp_close(p);
        throw PortOpenError(OpenFailure::Busy,
                            "Error opening serial port: " + portInUseReason(name));
    }
    // Programs that do not take the claim's flock, found before the first byte goes out: one
    // that marked the port with a lock file, one that simply has it open.
    UucpLock lock;
    try {
        const HostSystemView system;
        lock = UucpLock::take(system, name);
        const std::vector<HolderProcess> others = findPortOpeners(system, name);
        if (!others.empty()) {
            throw PortOpenError(OpenFailure::Busy,
                                "Error opening serial port: the port is in use by another "
                                "program: " +
                                    holdersText(others));
        }
    } catch (...) {
        releasePortClaim(p);
        sp_close(p);
        throw;
    }
    // Applied in this order; the first failure ends the open.
    const auto configure = [p]() -> const char* {
        if (sp_set_baudrate(p, 1000000) != SP_OK)
            return "Error opening serial port: sp_set_baudrate failed";
        if (sp_set_bits(p, 8) != SP_OK) return "Error opening serial port: sp_set_bits failed";
        if (sp_set_parity(p, SP_PARITY_NONE) != SP_OK)
            return "Error opening serial port: sp_set_parity failed";
        if (sp_set_stopbits(p, 2) != SP_OK)
            return "Error opening serial port: sp_set_stopbits failed";
        if (sp_set_flowcontrol(p, SP_FLOWCONTROL_RTSCTS) != SP_OK)
            return "Error opening serial port: sp_set_flowcontrol failed";
        return nullptr;
    };
    if (const char* failure = configure()) {
        // The port is no use half-configured; don't keep it (and the device) held open.
        releasePortClaim(p);
        sp_close(p);
        throw PortOpenError(OpenFailure::Other, failure);
    }
    // The wait's event set, made here while nothing else can touch the port: made later, it
    // would read the port record while another thread may be closing it.
    sp_event_set* events = nullptr;
    if (sp_new_event_set(&events) != SP_OK ||
        sp_add_port_events(events, p, SP_EVENT_RX_READY) != SP_OK) {
        if (events) sp_free_event_set(events);
        releasePortClaim(p);
        sp_close(p);
        throw PortOpenError(OpenFailure::Other,
                            "Error opening serial port: sp_add_port_events failed");
    }
    record.port = nullptr;
    return std::unique_ptr<SerialTransport>(new SerialTransport(p, events, name, std::move(lock)));
}

SerialTransport::SerialTransport(sp_port* port, sp_event_set* events, std::string name,
                                 UucpLock lock)
    : port_(port), name_(std::move(name)), events_(events), lock_(std::move(lock)) {}

SerialTransport::~SerialTransport() {
    close();
    sp_free_event_set(events_);
    sp_free_port(port_);
}

void SerialTransport::close() {
    if (!open_) return;
    open_ = false;
    releasePortClaim(port_);
    sp_close(port_);  // an error for a port already gone is of no interest
    lock_.release();
}

bool SerialTransport::write(const uint8_t* data, size_t length, uint32_t timeoutMs) {
    if (!open_) return false;
    const int written = sp_blocking_write(port_, data, length, timeoutMs);
    return written >= 0 && static_cast<size_t>(written) == length;
}

int SerialTransport::read(uint8_t* buffer, size_t size) {
    if (!open_) return -1;
    const int got = sp_nonblocking_read(port_, buffer, size);
    return got < 0 ? -1 : got;
}

bool SerialTransport::waitForInput(uint32_t timeoutMs) {
    // The event set holds the port's descriptor, not its record: a close meanwhile makes the
    // wait return at once. A wait of 0 would mean "for ever" to the library.
    sp_wait(events_, timeoutMs == 0 ? 1 : timeoutMs);
    return true;
}

}  // namespace DeviceComm
