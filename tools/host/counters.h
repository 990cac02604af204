// What a link did, counted from the driver's wire trace: attempts, retries,
// timeouts, NAKs, ENQs, failed checks and round trips, for a point, a station
// or a whole run.
#ifndef KOVLYN_TOOLS_HOST_COUNTERS_H
#define KOVLYN_TOOLS_HOST_COUNTERS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "trace.h"

namespace kovhost {

// Round trips in microseconds.
struct RoundTrip {
    unsigned count = 0;
    uint64_t min = 0, max = 0, sum = 0;
    void Add(uint64_t us);
    double AverageUs() const { return count ? static_cast<double>(sum) / count : 0.0; }
};

// What the link did, counted from trace events.
struct LinkCounters {
    unsigned transactions = 0; // done lines
    unsigned failed = 0;       // done with a result other than 0
    unsigned attempts = 0;
    unsigned retries = 0;      // attempts after the first of their transaction
    unsigned timeouts = 0;
    unsigned naks = 0;
    unsigned enqs = 0;
    unsigned bccErrors = 0;
    std::map<std::string, unsigned> otherChecks; // by check: station, status, length, tns
    unsigned ioErrors = 0;
    RoundTrip rtt; // tx frame to rx frame of one attempt

    // Counts a run of events of one channel (in order); a round trip whose
    // frame was sent in an earlier call is not counted.
    void Add(const std::vector<TraceEvent> &events);
    void Add(const LinkCounters &other);
    unsigned OtherChecks() const;
    // "station 2, tns 1", or "-".
    std::string OtherChecksText() const;
};

} // namespace kovhost

#endif
