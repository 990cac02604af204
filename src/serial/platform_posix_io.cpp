// Reads and writes on Linux, with the per-port read buffer.
//
// Reads are buffered per port: one read system call takes in whatever has
// arrived (up to kReadBuffer bytes) and the driver's one-byte reads are served
// from the slot. When the link knows that at least n more bytes are on their
// way (PlatformExpect), VMIN is set to n so that poll wakes once for all of
// them instead of once a byte; a read never waits past its own timeout, and a
// hint that does not come true within twice its line time is dropped.
#include "serial/platform.h"
#include "serial/platform_posix_slot.h"

#include <stdint.h>

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace kov {

using posix::FindSlot;
using posix::kMaxVmin;
using posix::kReadBuffer;
using posix::NowMs;
using posix::PortSlot;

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
    slot->expectUntilMs = NowMs() + PlatformExpectAllowanceMs(slot->expect, slot->baud);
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

} // namespace kov
