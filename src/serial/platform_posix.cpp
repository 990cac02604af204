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
// Reads are buffered per port: one read system call takes in whatever has
// arrived (up to kReadBuffer bytes) and the driver's one-byte reads are served
// from the slot. When the link knows that at least n more bytes are on their
// way (PlatformExpect), VMIN is set to n so that poll wakes once for all of
// them instead of once a byte; a read never waits past its own timeout, and a
// hint that does not come true within twice its line time is dropped.
#include "serial/platform.h"
#include "serial/platform_posix.h"

#include <atomic>

#include <stdint.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace kov {
namespace {

static_assert(sizeof(termios) <= sizeof(PlatformLineState::raw), "termios fits the raw line state");

constexpr int kMaxPorts = 128;
// The most a pause wakes early to make up for timer slack; a thread with a
// coarse slack (a background task's) waits out no more than this on the clock.
constexpr int64_t kMaxEarlyWakeNs = 100000;

constexpr uint32_t kReadBuffer = 512;
// VMIN is one byte wide.
constexpr uint32_t kMaxVmin = 255;

struct PortSlot {
    std::atomic<int> fd;
    PlatformTimeouts timeouts;
    bool terminal;     // termios applies (not the null device)
    bool haveTermios;  // tio holds what the terminal has now
    termios tio;
    uint32_t baud;
    uint32_t bitsPerByte;   // start, data, parity and stop bits: the fewest a byte takes
    uint32_t expect;        // bytes hinted to come, not read yet
    bool expectWaited;      // the line time of the hinted bytes was slept already
    int64_t expectUntilMs;  // the hint is waited for no longer than this
    uint32_t head, tail;    // buffered bytes: buffer[head, tail)
    uint8_t buffer[kReadBuffer];
};

PortSlot g_ports[kMaxPorts];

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

int FdOf(KovHandle handle)
{
    return FindSlot(handle) ? static_cast<int>(handle) - 1 : -1;
}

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

int64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

namespace {

// Moves up to count buffered bytes to out.
uint32_t TakeBuffered(PortSlot *slot, uint8_t *out, uint32_t count)
{
    uint32_t n = slot->tail - slot->head;
    if (n > count)
        n = count;
    memcpy(out, slot->buffer + slot->head, n);
    slot->head += n;
    if (slot->head == slot->tail)
        slot->head = slot->tail = 0;
    return n;
}

// Makes poll on the terminal wake only once `bytes` are in (VMIN, with VTIME
// 0); one system call, and none when it is set already.
bool SetWakeCount(int fd, PortSlot *slot, uint32_t bytes)
{
    if (!slot->terminal)
        return true;
    if (!slot->haveTermios) {
        if (tcgetattr(fd, &slot->tio) != 0)
            return false;
        slot->haveTermios = true;
    }
    const cc_t vmin = static_cast<cc_t>(bytes > kMaxVmin ? kMaxVmin : bytes);
    if (slot->tio.c_cc[VMIN] == vmin && slot->tio.c_cc[VTIME] == 0)
        return true;
    termios tio = slot->tio;
    tio.c_cc[VMIN] = vmin;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    slot->tio = tio;
    return true;
}

// The hinted bytes cannot come faster than the line carries them: sleep
// through the time most of those not yet in need, so that the thread does not
// wake (in the kernel, for poll) for each one. A pty, which carries bytes at
// any speed, usually has them all in already and is not slept on. The sleep
// ends by `until` at the latest.
void SleepThroughHint(int fd, PortSlot *slot, int64_t until)
{
    slot->expectWaited = true;
    if (!slot->terminal || slot->baud == 0)
        return;
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0)
        return;
    const uint32_t missing = slot->expect > static_cast<uint32_t>(waiting) ? slot->expect - waiting : 0;
    if (missing < 3)
        return;
    // Two bytes and 3% short of their line time, for a peer whose clock runs
    // a little fast; poll waits for the rest.
    int64_t ns = static_cast<int64_t>(missing - 2) * slot->bitsPerByte * 970000000LL / slot->baud;
    const int64_t left = (until - NowMs()) * 1000000;
    if (until != INT64_MAX && ns > left)
        ns = left;
    if (ns <= 0)
        return;
    timespec pause = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) == EINTR) {
    }
}

// Reads what has arrived into the empty buffer: `ready` bytes (poll saw at
// least that many in), or when 0 whatever the count says is there. No read
// asks for more than is known to be in: with VMIN set, a terminal's read
// waits until it has min(VMIN, asked) bytes, and a tty hands them out 64 at a
// time. Returns the bytes read, 0 at end of file or when none are there, -1
// on failure.
int32_t FillBuffer(int fd, PortSlot *slot, uint32_t ready)
{
    if (ready == 0) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0)
            return -1;
        if (waiting <= 0)
            return 0;
        ready = static_cast<uint32_t>(waiting);
    }
    if (ready > kReadBuffer)
        ready = kReadBuffer;
    uint32_t got = 0;
    while (got < ready) {
        const ssize_t n = read(fd, slot->buffer + got, ready - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return -1;
        if (n <= 0)
            break; // end of file, or (on a descriptor that does not block) nothing after all
        got += static_cast<uint32_t>(n);
    }
    slot->head = 0;
    slot->tail = got;
    slot->expect = slot->expect > got ? slot->expect - got : 0;
    return static_cast<int32_t>(got);
}

} // namespace

void PlatformExpect(KovHandle handle, uint32_t count)
{
    PortSlot *slot = FindSlot(handle);
    if (slot == nullptr)
        return;
    // Bytes already buffered are part of what is to come.
    const uint32_t buffered = slot->tail - slot->head;
    slot->expect = count > buffered ? count - buffered : 0;
    slot->expectWaited = false;
    // Twice the line time of the bytes (10 bits each), and 20 ms for a slow
    // peer: past that the hint was wrong and each read waits for its own bytes.
    const uint32_t baud = slot->baud ? slot->baud : 1200;
    slot->expectUntilMs = NowMs() + 20 + static_cast<int64_t>(slot->expect) * 20000 / baud;
}

// Total read timeout as Windows counts it: constant + multiplier x count,
// from the start of the read; all zero means no timeout. Interval timeouts
// are not emulated (the serial module always sets them to 0).
bool PlatformRead(KovHandle handle, void *buffer, uint32_t count, uint32_t *received)
{
    PortSlot *slot = FindSlot(handle);
    if (slot == nullptr) {
        errno = EBADF;
        return false;
    }
    const int fd = static_cast<int>(handle) - 1;
    const PlatformTimeouts t = slot->timeouts;
    const bool bounded = t.readTotalConstant != 0 || t.readTotalMultiplier != 0;
    const int64_t deadline =
        NowMs() + static_cast<int64_t>(t.readTotalConstant) + static_cast<int64_t>(t.readTotalMultiplier) * count;

    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    uint32_t total = TakeBuffered(slot, bytes, count);
    *received = total;
    while (total < count) {
        // Wait for the bytes this read needs, or for all the hinted ones while
        // the hint holds and the read's own timeout allows.
        const uint32_t need = count - total;
        uint32_t wake = need;
        int64_t until = bounded ? deadline : INT64_MAX;
        const int64_t now = NowMs();
        const bool hinted = slot->expect > need && now < slot->expectUntilMs;
        if (hinted) {
            wake = slot->expect;
            if (slot->expectUntilMs < until)
                until = slot->expectUntilMs;
        } else if (slot->expect > need) {
            slot->expect = 0; // the hint did not come true: back to plain reads
        }
        if (hinted && !slot->expectWaited)
            SleepThroughHint(fd, slot, until);
        if (!SetWakeCount(fd, slot, wake > kReadBuffer ? kReadBuffer : wake))
            return false;
        int wait = -1;
        if (until != INT64_MAX) {
            const int64_t left = until - NowMs();
            wait = left <= 0 ? 0 : left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
        }
        pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (ready == 0) {
            if (!bounded || NowMs() < deadline)
                continue; // the hint's time ran out first: wait for this read's bytes only
            // The read's timeout: take whatever is there without waiting.
            const int32_t n = FillBuffer(fd, slot, 0);
            if (n < 0)
                return false;
            total += TakeBuffered(slot, bytes + total, need);
            *received = total;
            break;
        }
        // A terminal says how many are in; elsewhere (the null device) a read
        // of one byte tells data from end of file.
        const int32_t n = FillBuffer(fd, slot, slot->terminal || !(p.revents & POLLIN) ? 0 : 1);
        if (n < 0)
            return false;
        if (n == 0)
            break; // end of file (the null device) or a hang-up: nothing more will come
        total += TakeBuffered(slot, bytes + total, need);
        *received = total;
    }
    return true;
}

// Total write timeout as Windows counts it: constant + multiplier x count.
// When it runs out the write ends short and the bytes still queued in the
// kernel are dropped, as Windows drops what a timed-out write did not send,
// so that a stale frame never reaches a peer that starts reading again.
bool PlatformWrite(KovHandle handle, const void *buffer, uint32_t count, uint32_t *written)
{
    const PortSlot *slot = FindSlot(handle);
    if (slot == nullptr) {
        errno = EBADF;
        return false;
    }
    const int fd = static_cast<int>(handle) - 1;
    const PlatformTimeouts t = slot->timeouts;
    const bool bounded = t.writeTotalConstant != 0 || t.writeTotalMultiplier != 0;
    const int64_t deadline =
        NowMs() + static_cast<int64_t>(t.writeTotalConstant) + static_cast<int64_t>(t.writeTotalMultiplier) * count;

    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    uint32_t total = 0;
    *written = 0;
    while (total < count) {
        const ssize_t n = write(fd, bytes + total, count - total);
        if (n > 0) {
            total += static_cast<uint32_t>(n);
            *written = total;
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        int wait = -1;
        if (bounded) {
            const int64_t left = deadline - NowMs();
            if (left <= 0) {
                tcflush(fd, TCOFLUSH);
                break;
            }
            wait = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
        }
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, wait) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

bool PlatformSetBreak(KovHandle handle, bool on)
{
    const int fd = FdOf(handle);
    return fd >= 0 && ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0;
}

uint64_t PlatformNowMs() { return static_cast<uint64_t>(NowMs()); }

// The kernel may end a sleep up to the thread's timer slack late (50 us by
// default), which the pause before every DLE ACK would pay each time. The
// host's setting stays as it is: the sleep aims that much early at an absolute
// deadline and the rest, if any, is waited out on the clock (no system calls).
void PlatformSleep(uint32_t milliseconds)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t deadline = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec +
                             static_cast<int64_t>(milliseconds) * 1000000;
    int64_t slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (slack < 0)
        slack = 0;
    if (slack > kMaxEarlyWakeNs)
        slack = kMaxEarlyWakeNs;
    const int64_t aim = deadline - slack;
    const timespec until = {static_cast<time_t>(aim / 1000000000), static_cast<long>(aim % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    do
        clock_gettime(CLOCK_MONOTONIC, &now);
    while (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec < deadline);
}

uint32_t PlatformLastError() { return static_cast<uint32_t>(errno); }

} // namespace kov
