// The serial platform layer on Linux: termios, poll, flock.
//
// Names: "NUL" (any case) is /dev/null; a name with a '/' is a path; COMn is
// /dev/ttyS(n-1); any other name is looked up under /dev. The handle is the
// file descriptor + 1, so 0 stays "no port".
//
// Windows keeps a COMMTIMEOUTS record per handle; here a small table keyed by
// descriptor holds it, claimed at open and released at close. Slots are
// claimed with an atomic exchange so channels opened from different threads
// never share one.
//
// Reads, writes and the read buffer are in platform_posix_io.cpp, the clock
// and the pause in platform_posix_clock.cpp.

#include "serial/platform.h"
#include "serial/platform_posix.h"
#include "serial/platform_posix_slot.h"

#include <atomic>

#include <stdint.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kov {

using posix::FdOf;
using posix::FindSlot;
using posix::PortSlot;

namespace posix {
namespace {

static_assert(sizeof(termios) <= sizeof(PlatformLineState::raw), "termios fits the raw line state");

constexpr int kMaxPorts = 128;

PortSlot g_ports[kMaxPorts];

PortSlot *ClaimSlot(int fd)
{
    for (PortSlot &slot : g_ports) {
        int expected = 0;
        if (slot.fd.compare_exchange_strong(expected, fd + 1, std::memory_order_acq_rel)) {
            memset(&slot.timeouts, 0, sizeof slot.timeouts);
            slot.terminal = isatty(fd) == 1;
            slot.haveTermios = false;
            slot.baud = 0;
            slot.bitsPerByte = 10;
            slot.expect = 0;
            slot.expectWaited = false;
            slot.expectUntilMs = 0;
            slot.head = slot.tail = 0;
            return &slot;
        }
    }
    return nullptr;
}

} // namespace

// Slots hold fd + 1 so that the zero-initialised table is all free.
PortSlot *FindSlot(KovHandle handle)
{
    if (handle == 0 || handle > 0x7FFFFFFF)
        return nullptr;
    const int key = static_cast<int>(handle);
    for (PortSlot &slot : g_ports)
        if (slot.fd.load(std::memory_order_acquire) == key)
            return &slot;
    return nullptr;
}

int FdOf(KovHandle handle)
{
    return FindSlot(handle) ? static_cast<int>(handle) - 1 : -1;
}

} // namespace posix

using posix::ClaimSlot;

namespace {

bool EqualsIgnoreCase(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return *a == *b;
}

bool IsNullName(const char *name) { return EqualsIgnoreCase(name, "NUL"); }

// COMn (n >= 1, any case) gives n - 1.
bool ComIndex(const char *name, unsigned *index)
{
    if (!((name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
          (name[2] == 'M' || name[2] == 'm')))
        return false;
    const char *p = name + 3;
    if (*p < '1' || *p > '9')
        return false;
    unsigned n = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 99999)
            return false;
        n = n * 10 + static_cast<unsigned>(*p - '0');
    }
    *index = n - 1;
    return true;
}

bool DevicePath(const char *name, char *path, size_t size)
{
    int n;
    unsigned index;
    if (IsNullName(name))
        n = snprintf(path, size, "/dev/null");
    else if (strchr(name, '/') != nullptr)
        n = snprintf(path, size, "%s", name);
    else if (ComIndex(name, &index))
        n = snprintf(path, size, "/dev/ttyS%u", index);
    else
        n = snprintf(path, size, "/dev/%s", name);
    return name[0] != '\0' && n > 0 && static_cast<size_t>(n) < size;
}

struct BaudEntry {
    uint32_t rate;
    speed_t code;
};

const BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
};

bool BaudCode(uint32_t rate, speed_t *code)
{
    for (const BaudEntry &b : kBauds)
        if (b.rate == rate) {
            *code = b.code;
            return true;
        }
    return false;
}

uint32_t BaudRate(speed_t code)
{
    for (const BaudEntry &b : kBauds)
        if (b.code == code)
            return b.rate;
    return 0;
}

// Modem lines: a pseudo-terminal has none (ENOTTY), which is not a failure.
bool SetModemLine(int fd, int line, bool on)
{
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

} // namespace

bool PlatformOpen(const char *name, KovHandle *outHandle)
{
    char path[256];
    if (name == nullptr || !DevicePath(name, path, sizeof path))
        return false;
    // Non-blocking for good: the open does not hang on a modem port without
    // carrier, and reads and writes wait in poll against their deadlines.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool nullDevice = IsNullName(name);
    // Share mode 0: TIOCEXCL keeps other users out, the lock also keeps out
    // root and this process's own second open.
    if (!nullDevice && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    if (!nullDevice)
        ioctl(fd, TIOCEXCL);
    if (ClaimSlot(fd) == nullptr) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        return false;
    }
    *outHandle = static_cast<KovHandle>(fd) + 1;
    return true;
}

bool PlatformClose(KovHandle handle)
{
    PortSlot *slot = FindSlot(handle);
    if (slot == nullptr)
        return false;
    const int fd = static_cast<int>(handle) - 1;
    ioctl(fd, TIOCNXCL);
    slot->fd.store(0, std::memory_order_release);
    // Linux releases the descriptor (and its lock) even when close reports
    // an error, so only a descriptor that was not open is a failure.
    return close(fd) == 0 || errno != EBADF;
}

bool PlatformIsOpen(KovHandle handle) { return FindSlot(handle) != nullptr; }

bool PlatformGetLineState(KovHandle handle, PlatformLineState *state)
{
    const int fd = FdOf(handle);
    termios tio;
    if (fd < 0 || tcgetattr(fd, &tio) != 0)
        return false;
    memset(state, 0, sizeof *state);
    memcpy(state->raw, &tio, sizeof tio);
    state->baudRate = BaudRate(cfgetospeed(&tio));
    state->fBinary = 1;
    state->fParity = (tio.c_iflag & INPCK) ? 1 : 0;
    state->fOutxCtsFlow = (tio.c_cflag & CRTSCTS) ? 1 : 0;
    state->fOutX = (tio.c_iflag & IXON) ? 1 : 0;
    state->fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
    state->rtsControl = (tio.c_cflag & CRTSCTS) ? kRtsHandshake : kRtsEnable;
    int lines = 0;
    state->dtrControl = (ioctl(fd, TIOCMGET, &lines) != 0 || (lines & TIOCM_DTR)) ? kDtrEnable : kDtrDisable;
    switch (tio.c_cflag & CSIZE) {
    case CS5: state->byteSize = 5; break;
    case CS6: state->byteSize = 6; break;
    case CS7: state->byteSize = 7; break;
    default: state->byteSize = 8; break;
    }
    if (!(tio.c_cflag & PARENB))
        state->parity = 0;
    else if (tio.c_cflag & CMSPAR)
        state->parity = (tio.c_cflag & PARODD) ? 3 : 4;
    else
        state->parity = (tio.c_cflag & PARODD) ? 1 : 2;
    state->stopBits = (tio.c_cflag & CSTOPB) ? 2 : 0;
    return true;
}

bool TermiosForLineState(const PlatformLineState &state, termios *out)
{
    termios tio;
    memcpy(&tio, state.raw, sizeof tio);

    speed_t speed;
    if (!BaudCode(state.baudRate, &speed))
        return false;
    tcflag_t size;
    switch (state.byteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
    }
    tcflag_t parity;
    switch (state.parity) {
    case 0: parity = 0; break;
    case 1: parity = PARENB | PARODD; break;
    case 2: parity = PARENB; break;
    case 3: parity = PARENB | CMSPAR | PARODD; break;
    case 4: parity = PARENB | CMSPAR; break;
    default: return false;
    }
    tcflag_t stop;
    switch (state.stopBits) {
    case 0: stop = 0; break;
    case 2: stop = CSTOPB; break;
    default: return false; // one and a half stop bits cannot be asked for
    }
    // No DSR flow control, DTR handshake or RTS toggle on Linux ttys.
    if (state.fOutxDsrFlow || state.dtrControl == kDtrHandshake || state.rtsControl == kRtsToggle ||
        state.dtrControl > kDtrHandshake || state.rtsControl > kRtsToggle)
        return false;

    // Raw bytes in both directions. Input parity checking stays off: like
    // Windows without an error character, a byte with a parity error is
    // delivered as it came rather than replaced.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                          IXOFF | IXANY | INPCK | IGNPAR);
    if (state.fOutX)
        tio.c_iflag |= IXON;
    if (state.fInX)
        tio.c_iflag |= IXOFF;
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= size | parity | stop | CREAD | CLOCAL;
    if (state.rtsControl == kRtsHandshake || state.fOutxCtsFlow)
        tio.c_cflag |= CRTSCTS;
    // Reads wait in poll, so read itself returns whatever is there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return false;
    *out = tio;
    return true;
}

bool PlatformSetLineState(KovHandle handle, const PlatformLineState *state)
{
    const int fd = FdOf(handle);
    termios tio;
    // A setting Linux cannot do fails before any system call: say so in errno.
    if (fd < 0 || !TermiosForLineState(*state, &tio)) {
        errno = fd < 0 ? EBADF : EINVAL;
        return false;
    }
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    // tcsetattr succeeds when any part of the request was taken, and a
    // device may drop the rest (a pty keeps CS8 without parity): only a
    // request that changes nothing else fails, so the same open would work
    // the first time and fail on every repeat. Read the frame bits back.
    const tcflag_t frame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    termios got;
    if (tcgetattr(fd, &got) != 0)
        return false;
    if ((got.c_cflag & frame) != (tio.c_cflag & frame)) {
        errno = EINVAL;
        return false;
    }

    PortSlot *slot = FindSlot(handle);
    slot->tio = tio;
    slot->haveTermios = true;
    slot->baud = state->baudRate;
    slot->bitsPerByte = 2u + state->byteSize + (state->parity != 0 ? 1u : 0u);

    if (!SetModemLine(fd, TIOCM_DTR, state->dtrControl == kDtrEnable))
        return false;
    if (state->rtsControl != kRtsHandshake && !SetModemLine(fd, TIOCM_RTS, state->rtsControl == kRtsEnable))
        return false;
    return true;
}

bool PlatformGetTimeouts(KovHandle handle, PlatformTimeouts *timeouts)
{
    const PortSlot *slot = FindSlot(handle);
    if (slot == nullptr)
        return false;
    *timeouts = slot->timeouts;
    return true;
}

bool PlatformSetTimeouts(KovHandle handle, const PlatformTimeouts *timeouts)
{
    PortSlot *slot = FindSlot(handle);
    if (slot == nullptr)
        return false;
    slot->timeouts = *timeouts;
    return true;
}

bool PlatformSetQueueSizes(KovHandle handle, uint32_t, uint32_t)
{
    // The kernel sizes its own tty buffers; there is nothing to ask for.
    return FindSlot(handle) != nullptr;
}

bool PlatformInputCount(KovHandle handle, uint32_t *waiting)
{
    const int fd = FdOf(handle);
    int count = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &count) != 0)
        return false;
    const PortSlot *slot = FindSlot(handle);
    *waiting = (count > 0 ? static_cast<uint32_t>(count) : 0) + (slot->tail - slot->head);
    return true;
}

bool PlatformSetBreak(KovHandle handle, bool on)
{
    const int fd = FdOf(handle);
    return fd >= 0 && ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0;
}

uint32_t PlatformLastError() { return static_cast<uint32_t>(errno); }

} // namespace kov
