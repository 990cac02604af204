// A polled value with its quality and the times that matter to an operator:
// when it last changed and when it was last read. A read that fails keeps the
// last value but marks it stale, so a display never shows an old number as
// current; a point that never read, or that the controller refuses, is bad.
#ifndef KOVLYN_TOOLS_HOST_QUALITY_H
#define KOVLYN_TOOLS_HOST_QUALITY_H

#include <chrono>
#include <cstdint>
#include <string>

#include "values.h"

namespace kovhost {

enum class Quality { Bad, Stale, Good };
// "good", "stale", "bad".
const char *QualityName(Quality q);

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

} // namespace kovhost

#endif
