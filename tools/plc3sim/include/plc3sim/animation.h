// Values that change by themselves while a host polls: a counter that
// counts, a timer that runs, a ramp. Each step is taken from the time the
// animation started (tick n falls at start + n * period), so a late wake-up
// catches up instead of slowing the animation down.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "plc3sim/point.h"
#include "plc3sim/table.h"

namespace plc3sim {

struct Animation {
    enum Kind { Counter, Timer, Ramp } kind = Counter;
    Point point;
    std::chrono::milliseconds period{1000};  // time between steps
    double step = 1;                          // counter and timer: added each step
    double low = 0, high = 100;               // ramp: from low to high; counter: wraps above high when high > low
    bool wrap = false;                        // counter: high was given
    double seconds = 10;                      // ramp: one sweep
    std::chrono::steady_clock::time_point start;
    long long ticks = 0;                      // steps taken

    std::string Describe() const;
};

// "counter", "timer" or "ramp" and KEY=VALUE parameters (period=MS,
// step=N, low=X, high=Y, seconds=S). Checks that the kind fits the point:
// timer needs a T element, ramp no bit and no T or C. Throws
// std::invalid_argument.
Animation MakeAnimation(const Point& point, const std::string& kind, const std::vector<std::string>& params);

// Takes the steps due by now on the table. Throws std::out_of_range when the
// place is gone.
void Advance(Animation& animation, DataTable& table, std::chrono::steady_clock::time_point now);

}  // namespace plc3sim
