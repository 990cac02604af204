// The pause before DLE ACK on the real platform layer: never shorter than
// asked. The distribution over many pauses is printed for the record (the
// figures are read by people; only the lower bound is a rule).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "serial/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<double> PausesMs(uint32_t milliseconds, int calls)
{
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        kov::PlatformSleep(milliseconds);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

double At(const std::vector<double> &sorted, double share)
{
    return sorted[static_cast<size_t>(share * static_cast<double>(sorted.size() - 1))];
}

TEST(Pause, OneMillisecondIsNeverShorterAndItsSpreadIsRecorded)
{
    const std::vector<double> ms = PausesMs(1, 1000);
    std::printf("pause of 1 ms over %zu calls: min %.3f  median %.3f  p90 %.3f  p99 %.3f  max %.3f ms\n", ms.size(),
                ms.front(), At(ms, 0.5), At(ms, 0.9), At(ms, 0.99), ms.back());
    // How many pauses ended in each 50 us step above 1 ms.
    int buckets[8] = {};
    for (double m : ms) {
        const int b = static_cast<int>((m - 1.0) / 0.05);
        ++buckets[b < 0 ? 0 : b > 7 ? 7 : b];
    }
    for (int b = 0; b < 8; ++b)
        std::printf("  %s%.2f ms: %d\n", b == 7 ? ">=" : "< ", 1.0 + 0.05 * (b == 7 ? b : b + 1), buckets[b]);
    EXPECT_GE(ms.front(), 1.0);
}

TEST(Pause, LongerPausesAndZeroReturn)
{
    for (uint32_t asked : {0u, 2u, 16u}) {
        const std::vector<double> ms = PausesMs(asked, 5);
        EXPECT_GE(ms.front(), static_cast<double>(asked)) << asked << " ms";
        // Generous: proves only that a pause does not hang.
        EXPECT_LT(ms.back(), asked + 1000.0) << asked << " ms";
    }
}

} // namespace
