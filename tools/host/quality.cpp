/*
 * Grades polled values as good, stale or bad for two holders. A Sample is changed by MarkGood and
 * MarkBad and graded later by QualityAt against a staleness limit on the steady clock. A
 * PolledValue grades itself at each Good, NoAnswer or Refused call and records when its value last
 * changed. SameValue decides what counts as a change, and IsoTime prints a wall-clock time in UTC
 * with milliseconds.
 */
#include "quality.h"

#include <cstring>
#include <ctime>

#include <fmt/chrono.h>

namespace kovhost {

const char *QualityName(Quality q)
{
    switch (q) {
    case Quality::Good: return "good";
    case Quality::Stale: return "stale";
    default: return "bad";
    }
}

bool SameValue(const Value &a, const Value &b)
{
    // Comparing the float's bytes instead of using == makes a NaN equal to itself and tells -0.0
    // from 0.0, so a repeated NaN is not reported as a change.
    return a.word == b.word && std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
}

void MarkGood(Sample &s, const Value &v, std::chrono::system_clock::time_point wall,
              std::chrono::steady_clock::time_point mono)
{
    s.value = v;
    s.bad = false;
    s.everRead = true;
    s.readAt = wall;
    s.readMono = mono;
    s.error.clear();
}

void MarkBad(Sample &s, const std::string &error)
{
    // The value, readAt and readMono stay as they were, so the last good value and its time remain
    // readable while the sample grades as bad.
    s.bad = true;
    s.error = error;
}

Quality QualityAt(const Sample &s, std::chrono::steady_clock::time_point now, uint32_t staleAfterMs)
{
    if (s.bad || !s.everRead)
        return Quality::Bad;
    // The test is strictly greater: with staleAfterMs 3000, a read 3000 ms ago is still good and
    // one 3001 ms ago is stale.
    if (now - s.readMono > std::chrono::milliseconds(staleAfterMs))
        return Quality::Stale;
    return Quality::Good;
}

std::string IsoTime(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    // Example: 1234 ms after the epoch gives secs 1 and a fraction of 234, printed as ...:01.234Z.
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    // fmt::gmtime uses the thread-safe call of each system.
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(secs), ms % 1000);
}

} // namespace kovhost

namespace kovhost {

void PolledValue::Good(const Value &v, Clock::time_point now)
{
    // The first good read always counts as a change, because there is no earlier value to compare
    // with.
    justChanged_ = !hasValue_ || !SameValue(v, value_);
    if (justChanged_)
        lastChange_ = now;
    value_ = v;
    hasValue_ = true;
    lastGood_ = now;
    quality_ = Quality::Good;
}

void PolledValue::NoAnswer()
{
    justChanged_ = false;
    // Only the grade changes; value_, lastGood_ and lastChange_ keep what the last good read set.
    quality_ = hasValue_ ? Quality::Stale : Quality::Bad;
}

void PolledValue::Refused()
{
    justChanged_ = false;
    quality_ = Quality::Bad;
}

} // namespace kovhost
