/*
 * Modem-line shim for pseudo-terminals.
 *
 * A pseudo-terminal has no modem lines, so TIOCMGET, TIOCMBIS, TIOCMBIC and TIOCMSET fail on it
 * with ENOTTY, and libserialport refuses to open or configure a port whose modem lines it cannot
 * read. This definition of ioctl() takes precedence over the C library's (through LD_PRELOAD in
 * the real program, or by being linked into a test executable) and answers those four requests for
 * a pty slave itself, but only after the real call has failed: on a real serial port, and for
 * every other request, the real ioctl() decides.
 *
 * The lines we report: CTS, DSR and CD always set (a device is attached and ready), plus whatever
 * the program last set through TIOCMBIS/TIOCMBIC/TIOCMSET, remembered per pty.
 *
 * Written in C: glibc declares ioctl() non-throwing for C++, which a C++ definition would have to
 * match exactly, and a preload library should not pull in a C++ runtime.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

/* Linux allocates Unix98 pty slaves in the character majors 136 to 143. */
enum { kPtySlaveMajorFirst = 136, kPtySlaveMajorLast = 143 };
enum { kAlwaysSet = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR };
enum { kRememberedPtys = 64 };

typedef int (*IoctlFn)(int, unsigned long, ...);

static IoctlFn realIoctl;
static pthread_once_t realIoctlOnce = PTHREAD_ONCE_INIT;

struct LineState {
    dev_t device;
    int bits;
    int used;
};
static struct LineState lineStates[kRememberedPtys];
static unsigned nextVictim;
static pthread_mutex_t lineStatesLock = PTHREAD_MUTEX_INITIALIZER;

/* Under a sanitizer, RTLD_NEXT finds the sanitizer's own ioctl interceptor, which then calls the C
 * library's: both keep working. memcpy because ISO C has no cast from object to function pointer.
 */
static void findRealIoctl(void) {
    void* symbol = dlsym(RTLD_NEXT, "ioctl");
    memcpy(&realIoctl, &symbol, sizeof realIoctl);
}

static int isModemRequest(unsigned long request) {
    return request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET;
}

static int ptySlaveDevice(int fd, dev_t* device) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    const unsigned m = major(st.st_rdev);
    if (m < kPtySlaveMajorFirst || m > kPtySlaveMajorLast) return 0;
    *device = st.st_rdev;
    return 1;
}

/* Callers hold lineStatesLock. A pty seen for the first time starts with no lines set by the
 * program; when the table is full the oldest entry is reused (a pty that long gone is closed). */
static struct LineState* lineState(dev_t device) {
    for (int i = 0; i < kRememberedPtys; ++i) {
        if (lineStates[i].used && lineStates[i].device == device) return &lineStates[i];
    }
    for (int i = 0; i < kRememberedPtys; ++i) {
        if (!lineStates[i].used) {
            lineStates[i].used = 1;
            lineStates[i].device = device;
            lineStates[i].bits = 0;
            return &lineStates[i];
        }
    }
    struct LineState* victim = &lineStates[nextVictim++ % kRememberedPtys];
    victim->device = device;
    victim->bits = 0;
    return victim;
}

static int emulateModemRequest(dev_t device, unsigned long request, int* arg) {
    pthread_mutex_lock(&lineStatesLock);
    struct LineState* state = lineState(device);
    switch (request) {
        case TIOCMGET:
            *arg = state->bits | kAlwaysSet;
            break;
        case TIOCMBIS:
            state->bits |= *arg;
            break;
        case TIOCMBIC:
            state->bits &= ~*arg;
            break;
        case TIOCMSET:
            state->bits = *arg;
            break;
    }
    pthread_mutex_unlock(&lineStatesLock);
    return 0;
}

static int modemRequestsAnswered = 0;

static int refuseModemRequest(void) {
    const char* limit = getenv("VSIM_REFUSE_MODEM_LINES_AFTER");
    pthread_mutex_lock(&lineStatesLock);
    int refuse = 0;
    if (limit == NULL || limit[0] == '\0') {
        modemRequestsAnswered = 0;
    } else if (modemRequestsAnswered >= atoi(limit)) {
        refuse = 1;
    } else {
        ++modemRequestsAnswered;
    }
    pthread_mutex_unlock(&lineStatesLock);
    return refuse;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);

    pthread_once(&realIoctlOnce, findRealIoctl);
    if (realIoctl == NULL) {
        errno = ENOSYS;
        return -1;
    }
    const int savedErrno = errno;
    const int result = realIoctl(fd, request, arg);
    if (result != -1 || !isModemRequest(request) || (errno != ENOTTY && errno != EINVAL)) {
        return result;
    }
    const int failure = errno;
    dev_t device;
    if (arg == NULL || !ptySlaveDevice(fd, &device)) {
        errno = failure;
        return result;
    }
    /* A driver that stops answering modem-line requests, for the tests of a port that opens but
     * cannot be configured: with VSIM_REFUSE_MODEM_LINES_AFTER=N set, the requests after the first
     * N fail. The count starts when the variable is first seen set and ends when it is unset. */
    if (refuseModemRequest()) {
        errno = EIO;
        return -1;
    }
    errno = savedErrno;
    return emulateModemRequest(device, request, (int*)arg);
}

/* Referenced by the harness so that linking it always pulls this object into an executable (a
 * static archive member is only linked when something names one of its symbols). */
int vsim_modem_line_shim_present(void) { return 1; }
