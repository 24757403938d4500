#include "devicelink/port_claim.h"

#include <libserialport.h>

#include <cerrno>
#include <string>

#if !defined(_WIN32)
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "devicelink/port_doctor.h"

namespace DeviceComm {

namespace {

#if !defined(_WIN32)
int descriptorOf(sp_port* port) {
    int fd = -1;
    if (port == nullptr || sp_get_port_handle(port, &fd) != SP_OK) return -1;
    return fd;
}
#endif

}  // namespace

bool claimPortExclusive(sp_port* port) {
#if defined(_WIN32)
    (void)port;
    return true;
#else
    const int fd = descriptorOf(port);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only a lock held elsewhere refuses the port; a system that cannot lock this kind of
        // file at all is no reason to keep the user from the device.
        return errno != EWOULDBLOCK;
    }
    // Best effort: the lock above already keeps out every copy of this program.
    ::ioctl(fd, TIOCEXCL);
    return true;
#endif
}

void releasePortClaim(sp_port* port) {
#if defined(_WIN32)
    (void)port;
#else
    const int fd = descriptorOf(port);
    if (fd < 0) return;
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
#endif
}

OpenFailure openFailureOf(int errorCode) {
#if defined(_WIN32)
    (void)errorCode;
    return OpenFailure::Other;  // Windows reports a held port as access denied, like a forbidden
                                // one
#else
    switch (errorCode) {
        case EBUSY:
            return OpenFailure::Busy;
        case EACCES:
        case EPERM:
            return OpenFailure::PermissionDenied;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return OpenFailure::NoPort;
        default:
            return OpenFailure::Other;
    }
#endif
}

std::string portHolders(const std::string& portName) {
    return holdersText(findPortHolders(HostSystemView(), portName));
}

std::string portInUseReason(const std::string& portName) {
    std::string text = "the port is in use by another program";
    const std::string holders = portHolders(portName);
    if (!holders.empty()) text += ": " + holders;
    return text;
}

}  // namespace DeviceComm
