#pragma once
// One program at a time on a serial port. Two programs (or two copies of this one) talking to the
// device at once interleave their frames, which during a firmware update can leave the device
// without firmware; so a connection claims its port for itself as soon as it is open.
//
// On Linux and macOS the claim is an advisory flock on the port's descriptor, which every copy of
// this program honours (root included), followed by TIOCEXCL, which makes the system refuse any
// later open of the port by other programs (except root's). Windows opens serial ports exclusively
// anyway: there the claim does nothing.

#include <string>

#include "devicelink/port_open_error.h"

struct sp_port;

namespace DeviceComm {

// Claims the port just opened with sp_open. False when another open of the port (in this or
// another process) holds the claim; nothing is claimed then, and the caller closes the port
// without releasePortClaim.
bool claimPortExclusive(sp_port* port);

// Gives the claim back; call it before sp_close, and only for a port whose claim succeeded.
// (Closing the descriptor alone would leave TIOCEXCL set on a port that someone else, such as a
// driver or the simulated device, keeps open, and shut out the next open that is not root's.)
void releasePortClaim(sp_port* port);

// What an error code of sp_open (sp_last_error_code) means; OpenFailure::Busy when the system
// refused the open because another program holds the port exclusively.
OpenFailure openFailureOf(int errorCode);

// "the port is in use by another program", followed by ": " and the holder as "name (pid N)"
// (several separated by ", ") when the system tells who it is.
std::string portInUseReason(const std::string& portName);

// The holders of the port named `portName`, as "name (pid N)", separated by ", "; empty when they
// cannot be found. First the processes holding the claim's lock; when there are none, the other
// processes that have the port open.
std::string portHolders(const std::string& portName);

}  // namespace DeviceComm
