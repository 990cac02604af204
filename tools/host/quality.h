// A value as a host serves it on: the value, its quality and the time it was
// read. Good: the last read succeeded and is recent; stale: it succeeded but
// has not been repeated in time (a station held back, a busy line); bad: the
// last read failed, or there was none yet. Only a good value may be served
// as the controller's value.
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

struct Sample {
    Value value;                                  // the last value read (kept when a read fails)
    bool bad = true;                              // the last read failed, or there was none
    bool everRead = false;                        // a value was read at least once
    std::chrono::system_clock::time_point readAt{}; // wall time of the last good read
    std::chrono::steady_clock::time_point readMono{}; // the same on the steady clock
    std::string error;                            // why the last read failed
};

// The same value, bit for bit (a float NaN equals itself, -0.0 differs from 0.0).
bool SameValue(const Value &a, const Value &b);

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
