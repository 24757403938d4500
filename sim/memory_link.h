#pragma once
// A link between the program and the simulated device in one process, with no pseudo-terminal,
// no mount namespace and so no root: two byte queues under one lock, one each way. The device
// holds the device's end (a DeviceLink); each openProgramEnd gives the program a transport for a
// Connection, as opening the port does. Every program end shares the same two queues, as every
// open of a pty slave does; what the device writes while no program end is open waits for the
// next one.
//
// The program's end behaves as the serial port does on the device's faults, minus the system's
// timing: a reply the device delays comes late, a corrupted frame arrives as sent, and a device
// that hangs up (the cable pulled) makes reads and writes of every program end fail and wakes any
// wait at once.
//
// Threads: the queues and every end's closed flag are guarded by the link's lock; either end may
// be used from any thread, as the owner of each (the device thread, the connection) allows.

#include <memory>

#include "sim/device_link.h"

namespace vsim {

// A new in-memory link; the device's end of it. Its openProgramEnd gives the program's ends.
std::unique_ptr<DeviceLink> openMemoryLink();

// What the program's ends of an in-memory link call themselves (Transport::name).
constexpr const char* kMemoryLinkName = "in-memory link";

}  // namespace vsim
