#pragma once
// The simulated device's end of its link to the program: the master side of a pseudo-terminal
// (which the program opens as a serial port, through the virtual port of vserial.h), or an
// in-memory pipe whose other end is a transport for a Connection in the same process
// (memory_link.h).
//
// Threads: the device thread alone reads, writes and hangs up (or the device's owner while no
// device thread runs); wake may be called from any thread at any time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devicelink/transport.h"

namespace vsim {

class DeviceLink {
public:
    DeviceLink() = default;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;
    virtual ~DeviceLink() = default;

    // Sleeps until the program has written something, wake() is called or the link hangs up, then
    // reads what is there, up to `size` bytes. Returns the number of bytes read; 0 when woken or
    // hung up, and after a failure of the system worth no more than a short pause: the caller
    // looks at why it may have been woken, and calls again.
    virtual size_t waitAndRead(uint8_t* buffer, size_t size) = 0;
    // Whether bytes from the program wait to be read.
    virtual bool inputWaiting() = 0;
    // Writes all `length` bytes. While the program does not read and the link has no room, waits
    // for room, asking `giveUp` now and then. False when the link failed or `giveUp` said so.
    virtual bool writeAll(const uint8_t* data, size_t length,
                          const std::function<bool()>& giveUp) = 0;
    // Makes a waitAndRead or writeAll in progress return soon.
    virtual void wake() = 0;
    // Pulls the cable: the program's side sees its device gone. Nothing is read or written after.
    virtual void hangUp() = 0;

    // Where the program opens the link: the pty slave's path; empty for a link it gets as a
    // transport instead.
    virtual std::string programPath() const = 0;
    // A new program's end of the link, as when the program opens the port again; null for a link
    // the program opens by its path.
    virtual std::unique_ptr<DeviceComm::Transport> openProgramEnd() = 0;
};

// A fresh pseudo-terminal in raw mode, its slave held open so that the program may close and open
// it again. Throws std::runtime_error when no pty can be had.
std::unique_ptr<DeviceLink> openPtyLink();

}  // namespace vsim
