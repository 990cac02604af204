/*
 * Report counts failed reads in a row and marks the link down. Reopened either clears it or
 * schedules the next try after the backoff delay.
 */
#include "link_keeper.h"

namespace kovhost {

bool LinkKeeper::Report(bool failed, bool deviceGone, Clock::time_point now)
{
    inRow_ = failed ? inRow_ + 1 : 0;
    // With a limit of 0, only deviceGone takes the link down.
    if (!down_ && (deviceGone || (limit_ > 0 && inRow_ >= limit_))) {
        down_ = true;
        reopenAt_ = now; // the first reopen at once
    }
    return down_;
}

uint32_t LinkKeeper::Reopened(bool ok, Clock::time_point now)
{
    if (ok) {
        down_ = false;
        inRow_ = 0;
        backoff_.Reset();
        return 0;
    }
    const uint32_t delay = backoff_.Next();
    reopenAt_ = now + std::chrono::milliseconds(delay);
    return delay;
}

} // namespace kovhost
