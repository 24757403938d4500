#pragma once
// The byte link under a Connection: the device's serial port (serial_transport.h), or anything
// else that carries the frames, such as an in-memory pipe to a simulated device. A transport only
// moves bytes; framing, replies, retries and time-outs are the connection's.
//
// Threads: a transport belongs to one connection. read, write and close are called under the
// connection's port lock, so never two at once. waitForInput is called without that lock by the
// one thread that runs the exchange, and may overlap with close (another thread closing the
// port): it must then return within its time-out. A transport need not be usable after close,
// only harmless: read fails, write fails, waitForInput returns.
//
// Errors are reported by the return values below, never thrown; what went wrong in detail is not
// needed above this layer, where any failure means "no reply from the device".

#include <cstddef>
#include <cstdint>
#include <string>

namespace DeviceComm {

class Transport {
public:
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    virtual ~Transport() = default;

    // What the user and the diagnostics call the link, e.g. "/dev/ttyACM0".
    virtual std::string name() const = 0;

    // Writes all `length` bytes, waiting at most `timeoutMs` for room. True when all of them went
    // out; false when the link failed, was closed or the time ran out (some bytes may have gone).
    virtual bool write(const uint8_t* data, size_t length, uint32_t timeoutMs) = 0;

    // Reads what has arrived, up to `size` bytes, without waiting. Returns the number of bytes
    // read; 0 when nothing is there; negative when the link failed or was closed (the device is
    // gone). A transport that cannot tell a hung-up link from an idle one (a serial port through
    // libserialport reads an unplugged device as "no bytes") returns 0, and its waitForInput
    // returns at once instead: the connection takes a run of such wake-ups for a hang-up.
    virtual int read(uint8_t* buffer, size_t size) = 0;

    // Sleeps until input arrives, the link hangs up or is closed, or `timeoutMs` (at least 1)
    // passes, whichever comes first. False when the wait cannot be made at all (the connection
    // then gives up the reply); a wait that ends for any other reason returns true, so a caller
    // always reads afterwards to learn what happened.
    virtual bool waitForInput(uint32_t timeoutMs) = 0;

    // Closes the link; reads and writes fail from then on. Closing twice is harmless.
    virtual void close() = 0;
};

}  // namespace DeviceComm
