// Which stations a poll reads in a round. A station that stops answering is
// demoted: its points are no longer read every round (each read of a silent
// station costs the driver's five read timeouts, which would make every other
// point late), and it is tried again after a delay that doubles up to a cap.
// When it answers it is back in every round.
#ifndef KOVLYN_TOOLS_HOST_STATION_SCHEDULE_H
#define KOVLYN_TOOLS_HOST_STATION_SCHEDULE_H

#include <chrono>
#include <cstdint>
#include <map>

#include "backoff.h"

namespace kovhost {

class StationSchedule {
public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        uint32_t demoteAfter = 2;  // reads in a row without an answer
        uint32_t firstRetryMs = 1000;
        uint32_t capRetryMs = 60000;
    };
    enum class Change { None, Demoted, Restored };

    explicit StationSchedule(Options o, uint32_t seed = std::random_device{}()) : options_(o), seed_(seed) {}

    // A read at `station` ended: `answered` when a reply came (values or a
    // controller status), not when nothing or only the interface answered.
    // `costMs` is how long the read took.
    Change Report(int32_t station, bool answered, double costMs, Clock::time_point now);

    bool Demoted(int32_t station) const;
    // A demoted station whose retry time has come.
    bool RetryDue(int32_t station, Clock::time_point now) const;
    // Whether a retry due now should run in `slackMs` of idle time: when its
    // read (as long as its last failed one) fits, or else once it is overdue
    // by the first retry delay, so a read that never fits (five timeouts
    // longer than the interval) still comes, and delays one round only.
    bool RetryNow(int32_t station, Clock::time_point now, double slackMs) const;
    // Milliseconds until the next retry of a demoted station (0 when due).
    double RetryInMs(int32_t station, Clock::time_point now) const;

private:
    struct State {
        uint32_t silentInRow = 0;
        bool demoted = false;
        double failCostMs = 0;
        Clock::time_point retryAt{};
        Backoff backoff{0, 0};
    };
    State &At(int32_t station);

    Options options_;
    uint32_t seed_;
    std::map<int32_t, State> stations_;
};

} // namespace kovhost

#endif
