#include "quality.h"

#include <cstring>

namespace kovhost {

const char *QualityName(Quality q)
{
    switch (q) {
    case Quality::Good: return "good";
    case Quality::Stale: return "stale";
    default: return "bad";
    }
}

namespace {

// Floats compare by their bits: -0.0 differs from 0.0 for the controller too.
bool Same(const Value &a, const Value &b)
{
    return a.word == b.word && std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
}

} // namespace

void PolledValue::Good(const Value &v, Clock::time_point now)
{
    justChanged_ = !hasValue_ || !Same(v, value_);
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
    quality_ = hasValue_ ? Quality::Stale : Quality::Bad;
}

void PolledValue::Refused()
{
    justChanged_ = false;
    quality_ = Quality::Bad;
}

} // namespace kovhost
