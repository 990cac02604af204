/*
 * Keeps per-station state in a map that At fills on first use. Report is the only call that
 * changes that state. It counts reads in a row without an answer and demotes a station once the
 * count reaches demoteAfter. While demoted, it sets the next retry time from that station's own
 * Backoff, and any answer restores the station. Demoted, RetryDue, RetryNow and RetryInMs only
 * look the station up, so a station never reported counts as not demoted and never due.
 */
#include "station_schedule.h"

namespace kovhost {

StationSchedule::State &StationSchedule::At(int32_t station)
{
    auto it = stations_.find(station);
    if (it == stations_.end()) {
        State s;
        // Each station its own jitter, so that stations demoted together spread out.
        s.backoff = Backoff(options_.firstRetryMs, options_.capRetryMs, 0.25, seed_ + static_cast<uint32_t>(station));
        it = stations_.emplace(station, s).first;
    }
    return it->second;
}

StationSchedule::Change StationSchedule::Report(int32_t station, bool answered, double costMs, Clock::time_point now)
{
    State &s = At(station);
    if (answered) {
        const bool was = s.demoted;
        // An answer clears the count, the demotion, the cost and the retry time, but carries the
        // same Backoff object over, which is then reset.
        s = State{0, false, 0, {}, s.backoff};
        s.backoff.Reset();
        return was ? Change::Restored : Change::None;
    }
    ++s.silentInRow;
    s.failCostMs = costMs;
    // With demoteAfter 2, the first silent read returns None and the second demotes and returns
    // Demoted. After that, each further silent read only schedules the next retry and returns
    // None.
    if (!s.demoted && s.silentInRow < options_.demoteAfter)
        return Change::None;
    const bool first = !s.demoted;
    s.demoted = true;
    // Every failed read of a demoted station takes the next delay from its backoff, so retries
    // move further apart.
    s.retryAt = now + std::chrono::milliseconds(s.backoff.Next());
    return first ? Change::Demoted : Change::None;
}

bool StationSchedule::Demoted(int32_t station) const
{
    auto it = stations_.find(station);
    return it != stations_.end() && it->second.demoted;
}

bool StationSchedule::RetryDue(int32_t station, Clock::time_point now) const
{
    auto it = stations_.find(station);
    return it != stations_.end() && it->second.demoted && now >= it->second.retryAt;
}

bool StationSchedule::RetryNow(int32_t station, Clock::time_point now, double slackMs) const
{
    if (!RetryDue(station, now))
        return false;
    const State &s = stations_.find(station)->second;
    // Example: firstRetryMs 1000, a last failure that cost 5000 ms and 200 ms of slack. The read
    // does not fit, so it runs once now reaches retryAt plus 1000 ms.
    return s.failCostMs <= slackMs || now >= s.retryAt + std::chrono::milliseconds(options_.firstRetryMs);
}

double StationSchedule::RetryInMs(int32_t station, Clock::time_point now) const
{
    auto it = stations_.find(station);
    // A station that was never reported, is not demoted, or is already due all give 0.
    if (it == stations_.end() || !it->second.demoted || now >= it->second.retryAt)
        return 0;
    return std::chrono::duration<double, std::milli>(it->second.retryAt - now).count();
}

} // namespace kovhost
