// When a poll should give up on its port and open it again: at once when the
// device is gone (its path vanished: a USB adapter pulled, a simulator
// stopped), or after several failed reads in a row with no reply in between.
// Reopens are spaced by a doubling delay, so a dead line is not hammered.
#ifndef KOVLYN_TOOLS_HOST_LINK_KEEPER_H
#define KOVLYN_TOOLS_HOST_LINK_KEEPER_H

#include <chrono>
#include <cstdint>

#include "backoff.h"

namespace kovhost {

class LinkKeeper {
public:
    using Clock = std::chrono::steady_clock;
    LinkKeeper(uint32_t failuresBeforeReopen, uint32_t firstMs, uint32_t capMs,
               uint32_t seed = std::random_device{}())
        : limit_(failuresBeforeReopen), backoff_(firstMs, capMs, 0.25, seed)
    {
    }

    // After a read: `failed` when no reply came; `deviceGone` when the port
    // itself is missing. Returns true when the link is now down.
    bool Report(bool failed, bool deviceGone, Clock::time_point now);
    bool Down() const { return down_; }
    // The link is down and its next reopen is due.
    bool ReopenDue(Clock::time_point now) const { return down_ && now >= reopenAt_; }
    // A reopen ended; on failure the next one is scheduled. Returns the delay
    // before the next try in milliseconds (0 on success).
    uint32_t Reopened(bool ok, Clock::time_point now);
    uint32_t FailuresInRow() const { return inRow_; }
    uint32_t ReopenTries() const { return backoff_.Tries(); }

private:
    uint32_t limit_;
    uint32_t inRow_ = 0;
    bool down_ = false;
    Clock::time_point reopenAt_{};
    Backoff backoff_;
};

} // namespace kovhost

#endif
