/*
 * Moves bytes over a descriptor at the speed of a real serial line. Each incoming byte is stamped
 * with the earliest time it could have finished arriving, tracked in rxFree_. Outgoing bytes are
 * written one per byte time after the later of their queue time and txFree_. Every wait goes
 * through Poll, which also watches stopFd_ so a stop request ends it, and the waits in SleepUntil
 * and WriteAll keep draining input. A read error or end of file sets hangup_, which the caller
 * collects with TakeHangup.
 */
#include "plc3sim/paced_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace plc3sim {
namespace {

// A write that cannot get a byte out for this long is dropped (no reader).
constexpr auto kWriteStall = std::chrono::seconds(5);

enum : int { kReadable = 1, kWritable = 2 };

}  // namespace

// Time for one character: 19200 baud at 11 bits per byte gives 1e9*11/19200, about 572917 ns. Baud
// 0 gives zero, which Send takes as no pacing.
Clock::duration ByteTime(unsigned baud, unsigned bitsPerByte) {
    if (baud == 0) return Clock::duration(0);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(1'000'000'000LL * bitsPerByte / baud));
}

// -1: stop; 0: deadline passed; else kReadable / kWritable bits.
int PacedLine::Poll(short events, std::optional<Clock::time_point> deadline) {
    if (stopped_) return -1;
    for (;;) {
        timespec ts{};
        timespec* timeout = nullptr;
        if (deadline) {
            // The remaining time is clamped at zero, so a passed deadline makes ppoll return at
            // once instead of getting a negative timeout.
            const auto left = std::max<Clock::duration>(*deadline - Clock::now(), Clock::duration(0));
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = time_t(ns / 1'000'000'000);
            ts.tv_nsec = long(ns % 1'000'000'000);
            timeout = &ts;
        }
        // After a hangup the descriptor stays readable: the caller pauses instead.
        if (hangup_) events = short(events & ~POLLIN);
        pollfd p[2] = {{stopFd_, POLLIN, 0}, {fd_, events, 0}};
        // When no events are left (a hangup cleared POLLIN), only the stop descriptor is polled.
        const int n = ppoll(p, events ? 2 : 1, timeout, nullptr);
        if (n < 0 && errno == EINTR) continue;
        // Any event on the stop descriptor, even an error, stops the line for good; stopped_ makes
        // later calls return -1 at once.
        if (p[0].revents) {
            stopped_ = true;
            return -1;
        }
        int result = 0;
        if (n > 0 && events) {
            // Hangup and error count as readable, so the following read meets them and sets
            // hangup_.
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) result |= kReadable;
            if (p[1].revents & (POLLOUT | POLLERR)) result |= kWritable;
            if (result) return result;
        }
        // With no deadline the loop runs until an event; with one, it retries early wakeups until
        // the deadline passes.
        if (!deadline || Clock::now() >= *deadline) return 0;
    }
}

void PacedLine::TakeIn() {
    uint8_t buf[512];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            // No client on the other side (hangup) or a device error.
            hangup_ = true;
            return;
        }
        // accept can reject a whole chunk; rejected bytes get no stamp and do not move rxFree_.
        if (accept && !accept(buf, size_t(n))) continue;
        const auto seen = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            // A byte cannot be in before the one ahead of it, nor sooner than
            // one byte time after it was handed to the line.
            rxFree_ = std::max(seen, rxFree_) + byteTime_;
            input_.push_back({buf[i], rxFree_});
        }
        // A short read means the descriptor is drained; a full buffer may leave more.
        if (size_t(n) < sizeof buf) return;
    }
}

bool PacedLine::TakeHangup() {
    const bool h = hangup_;
    hangup_ = false;
    return h;
}

int PacedLine::WaitInput(std::optional<Clock::time_point> deadline) {
    const int r = Poll(POLLIN, deadline);
    if (r < 0) return -1;
    if (r & kReadable) {
        TakeIn();
        return 1;
    }
    // A hangup seen earlier returns 1, so the caller handles it instead of waiting for input that
    // cannot come.
    return hangup_ ? 1 : 0;
}

bool PacedLine::SleepUntil(Clock::time_point deadline) {
    for (;;) {
        const int r = Poll(POLLIN, deadline);
        if (r < 0) return false;
        if (r == 0) return true;
        TakeIn();
    }
}

bool PacedLine::WriteAll(const uint8_t* p, size_t n) {
    // The stall timer restarts after each successful write, so only five seconds without progress
    // ends the write.
    auto stallEnd = Clock::now() + kWriteStall;
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            stallEnd = Clock::now() + kWriteStall;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        // A write error other than EAGAIN drops the rest and still reports success unless the line
        // was stopped.
        if (w < 0 && errno != EAGAIN) return !stopped_;  // nobody to hear it: drop
        const int r = Poll(POLLIN | POLLOUT, stallEnd);
        if (r < 0) return false;
        // The stall time has passed: the rest is dropped and the line keeps running.
        if (r == 0) return true;
        if (r & kReadable) TakeIn();
    }
    return true;
}

bool PacedLine::Send(const Bytes& bytes, Clock::time_point queued) {
    if (byteTime_.count() == 0) return WriteAll(bytes.data(), bytes.size());
    // A send cannot start before the previous one ends; byte i goes out when its last bit would
    // leave, at start plus (i+1) byte times.
    const auto start = std::max(queued, txFree_);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto due = start + long(i + 1) * byteTime_;
        if (!SleepUntil(due)) return false;
        if (!WriteAll(&bytes[i], 1)) return false;
        // txFree_ holds the end of the last byte, so back-to-back sends queue behind each other.
        txFree_ = due;
    }
    return true;
}

bool PacedLine::SendSpaced(const Bytes& bytes, Clock::duration gap) {
    const auto start = Clock::now();
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Bytes are spaced by gap from the first write, not by byte time, and do not wait for
        // txFree_.
        if (i && !SleepUntil(start + long(i) * gap)) return false;
        if (!WriteAll(&bytes[i], 1)) return false;
    }
    // txFree_ moves up to now, so a following Send starts no earlier than the end of these bytes.
    txFree_ = std::max(txFree_, Clock::now());
    return true;
}

}  // namespace plc3sim
