#pragma once
// The device's serial port as a Connection's transport, through libserialport: opened at the
// device's line settings and claimed for one program at a time (port_claim.h), refused while
// another program has it open or holds its UUCP lock file, and marked with a lock file of our own
// while open (uucp_lock.h).
//
// Threads: as Transport says. The port record and the open flag are touched only under the
// connection's port lock (open, read, write, close); the event set of the wait only by the one
// thread that waits.

#include <memory>
#include <string>

#include "devicelink/transport.h"
#include "devicelink/uucp_lock.h"

struct sp_port;
struct sp_event_set;
class SerialPort;

namespace DeviceComm {

class SerialTransport : public Transport {
public:
    // Opens the port at 1000000 baud, 8 data bits, no parity, 2 stop bits, RTS/CTS, and claims it
    // for this transport alone. Throws PortOpenError (port_open_error.h) with a text beginning
    // "Error opening serial port: " and the kind of failure; a port that opened but could not be
    // claimed or configured, or whose wait for input could not be set up, is closed again; so is a
    // port another program has open or has locked (Busy, naming it).
    static std::unique_ptr<SerialTransport> open(const SerialPort& port);
    // Closes the port if still open.
    ~SerialTransport() override;

    std::string name() const override { return name_; }
    bool write(const uint8_t* data, size_t length, uint32_t timeoutMs) override;
    int read(uint8_t* buffer, size_t size) override;
    // Never false. An unplugged device's port wakes the wait at once and reads as empty (see
    // Transport::read).
    bool waitForInput(uint32_t timeoutMs) override;
    // Gives up the claim, closes the port and removes our lock file.
    void close() override;

private:
    SerialTransport(sp_port* port, sp_event_set* events, std::string name, UucpLock lock);

    sp_port* const port_;
    const std::string name_;
    sp_event_set* const events_;
    UucpLock lock_;
    bool open_ = true;
};

}  // namespace DeviceComm
