#pragma once
// The virtual serial port: makes a pseudo-terminal look, to the real libserialport, like the
// Varnel's USB serial port, so that the program and its tests run unchanged against the simulated
// device.
//
// How: inside a private mount namespace, a tmpfs over /sys/class/tty holds one symlink per virtual
// port, pointing into a fake USB device tree on a second tmpfs (/run/varnel-vsim) that carries the
// attribute files libserialport reads (product, manufacturer, serial, idVendor, idProduct, busnum,
// devnum). /dev/<name> is an empty placeholder file with the pty slave bind-mounted onto it, so
// each namespace sees its own device under the same name and parallel test runs do not collide.
// Opening and configuring the port needs the modem-line shim (modem_line_shim.c), which the
// harness links in; the real program gets it through LD_PRELOAD (see varnel-sim).
//
// Outside the namespace nothing of this is visible, apart from the empty placeholder file in
// /dev and the empty directory /run/varnel-vsim, both left in place on purpose: they cost nothing
// and make repeated runs idempotent.
//
// When the device side goes away (SimDevice::vanish(): the USB cable is pulled), the program's
// side of the port behaves like this with libserialport 0.1.1 on Linux (the device tests check
// the first four):
// - sp_input_waiting returns SP_ERR_FAIL (TIOCINQ fails with EIO);
// - sp_nonblocking_read returns 0: read() reports end of file, which libserialport passes on as
//   "no bytes", indistinguishable from an idle port;
// - sp_wait returns SP_OK at once, whatever the time-out: poll() reports POLLIN|POLLERR|POLLHUP;
// - sp_blocking_write returns SP_ERR_FAIL (EIO);
// - sp_blocking_read takes each 0-byte read as "nothing yet" and keeps reading until its time-out,
//   using a whole core meanwhile, so a reader must not rely on it to notice an unplug.
// The port stays listed until its VirtualPort is destroyed.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace vsim {

// Raised when the namespace or the port cannot be set up. what() says which step failed and why,
// in words a user can act on (typically: run as root).
class HarnessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Moves this process into a mount namespace of its own in which "/" and everything below it is
// private, so that the mounts made by VirtualPort are seen only here and vanish with the process.
// The lock folder /run/lock is an empty one of its own there, so lock files of ports made or
// planted in the namespace never reach the machine's.
// Call it from main() before any thread starts: only the calling thread (and the threads it starts
// afterwards) enter the namespace. Throws HarnessError when not permitted (needs root, or
// CAP_SYS_ADMIN).
void enterPrivateMountNamespace();

// The USB identity the virtual port reports through sysfs. Empty texts are left out of sysfs, as
// a device without that string descriptor would. libserialport describes a USB port by its
// product, followed by " - " and the serial number when there is one: hence no serial by default.
struct UsbIdentity {
    std::string product = "Varnel";
    std::string manufacturer = "Varnel";
    std::string serial;
    uint16_t idVendor = 0x1209;  // the pid.codes test range: never a real product
    uint16_t idProduct = 0x0001;
    int busnum = 1;
    int devnum = 2;
};

// One virtual serial port, /dev/<name>, for the lifetime of the object. Needs the private mount
// namespace (enterPrivateMountNamespace). Several ports may exist at once under different names;
// ports may be created and destroyed any number of times in one process. Not thread-safe: create
// and destroy ports from one thread (they are cheap, a handful of mounts).
class VirtualPort {
public:
    // slavePath: the pty slave, e.g. SimDevice::slavePath(). name: a bare device name (letters,
    // digits, '_', '-'; no '/'). Throws HarnessError when a mount or a file fails, or when the
    // name is in use by another VirtualPort of this process.
    explicit VirtualPort(const std::string& slavePath, const UsbIdentity& identity = UsbIdentity(),
                         const std::string& name = "ttyVSIM0");
    ~VirtualPort();
    VirtualPort(const VirtualPort&) = delete;
    VirtualPort& operator=(const VirtualPort&) = delete;

    const std::string& name() const { return name_; }
    // "/dev/<name>": what sp_get_port_name reports and what the program opens.
    const std::string& devicePath() const { return devicePath_; }

private:
    std::string name_;
    std::string devicePath_;
    std::string deviceDir_;  // the fake USB device directory of this port
};

// True when the modem-line shim answers for pseudo-terminals in this process (it is linked in, or
// preloaded, and takes precedence over the C library's ioctl).
bool modemLineShimActive();

}  // namespace vsim
