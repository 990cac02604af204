// The monotonic clock and the pause on Linux.
#include "serial/platform.h"
#include "serial/platform_posix_slot.h"

#include <stdint.h>

#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

namespace kov {

namespace {

// The most a pause wakes early to make up for timer slack; a thread with a
// coarse slack (a background task's) waits out no more than this on the clock.
constexpr int64_t kMaxEarlyWakeNs = 100000;

// Nanoseconds on the monotonic clock (a vDSO call, no system call).
int64_t MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

int64_t posix::NowMs() { return MonotonicNs() / 1000000; }

uint64_t PlatformNowMs() { return static_cast<uint64_t>(posix::NowMs()); }

// The kernel may end a sleep up to the thread's timer slack late (50 us by
// default), which the pause before every DLE ACK would pay each time. The
// host's setting stays as it is: the sleep aims that much early at an absolute
// deadline and the rest, if any, is waited out on the clock (no system calls).
void PlatformSleep(uint32_t milliseconds)
{
    const int64_t deadline = MonotonicNs() + static_cast<int64_t>(milliseconds) * 1000000;
    int64_t slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (slack < 0)
        slack = 0;
    if (slack > kMaxEarlyWakeNs)
        slack = kMaxEarlyWakeNs;
    const int64_t aim = deadline - slack;
    const timespec until = {static_cast<time_t>(aim / 1000000000), static_cast<long>(aim % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    while (MonotonicNs() < deadline) {
    }
}

} // namespace kov
