// A polled value with its quality. Good: the last read succeeded and is
// recent; stale: the value is kept but not current (the station did not
// answer, or the read was not repeated in time); bad: the last read failed or
// was refused, or there was none yet. Only a good value may be served or shown
// as the controller's value.
//
// Two holders share the quality: PolledValue follows one point on a display
// (when it last changed), Sample is what a server hands out (when it was read,
// on the wall clock, and why the last read failed).
#ifndef KOVLYN_TOOLS_HOST_QUALITY_H
#define KOVLYN_TOOLS_HOST_QUALITY_H

#include <chrono>
#include <cstdint>
#include <string>

#include "values.h"

namespace kovhost {

enum class Quality { Good, Stale, Bad };

// "good", "stale", "bad".
const char *QualityName(Quality q);

// The same value, bit for bit (a float NaN equals itself, -0.0 differs from 0.0).
bool SameValue(const Value &a, const Value &b);

class PolledValue {
public:
    using Clock = std::chrono::steady_clock;

    // A successful read: good; `changed` when the value differs from the last good one (or is the first).
    void Good(const Value &v, Clock::time_point now);
    // The station did not answer, or the read was skipped: the value is kept, stale (bad if none yet).
    void NoAnswer();
    // The controller refused the read (a status): nothing trustworthy to show.
    void Refused();

    Quality quality() const { return quality_; }
    bool HasValue() const { return hasValue_; }
    const Value &value() const { return value_; }
    // True when the last call changed the value.
    bool JustChanged() const { return justChanged_; }
    Clock::time_point lastChange() const { return lastChange_; }
    Clock::time_point lastGood() const { return lastGood_; }

private:
    Value value_;
    bool hasValue_ = false;
    bool justChanged_ = false;
    Quality quality_ = Quality::Bad;
    Clock::time_point lastChange_{};
    Clock::time_point lastGood_{};
};

struct Sample {
    Value value;                                  // the last value read (kept when a read fails)
    bool bad = true;                              // the last read failed, or there was none
    bool everRead = false;                        // a value was read at least once
    std::chrono::system_clock::time_point readAt{}; // wall time of the last good read
    std::chrono::steady_clock::time_point readMono{}; // the same on the steady clock
    std::string error;                            // why the last read failed
};

// A good read at `wall`/`mono`.
void MarkGood(Sample &s, const Value &v, std::chrono::system_clock::time_point wall,
              std::chrono::steady_clock::time_point mono);
// A failed read: the value stays, the sample turns bad.
void MarkBad(Sample &s, const std::string &error);

// The quality at `now`: bad as marked, else stale once older than staleAfterMs.
Quality QualityAt(const Sample &s, std::chrono::steady_clock::time_point now, uint32_t staleAfterMs);

// "2026-12-12T21:00:00.123Z" (UTC).
std::string IsoTime(std::chrono::system_clock::time_point t);

} // namespace kovhost

#endif
