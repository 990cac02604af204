// Backoff delays: doubling up to the cap, cut by the jitter but never above
// the cap or at 0, back to the first after a reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "backoff.h"

using namespace kovhost;

namespace {

TEST(Backoff, DoublesUpToTheCapWithoutJitter)
{
    struct Case {
        uint32_t first, cap;
        std::vector<uint32_t> delays;
    } cases[] = {
        {100, 1000, {100, 200, 400, 800, 1000, 1000}},
        {300, 300, {300, 300}},
        {500, 100, {500, 500}}, // a cap below the first delay is raised to it
        {1, 0xFFFFFFFFu, {1, 2, 4, 8}},
        {0x80000000u, 0xFFFFFFFFu, {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFFu}},
    };
    for (const Case &c : cases) {
        Backoff b(c.first, c.cap, 0.0, 1);
        for (uint32_t expected : c.delays)
            EXPECT_EQ(b.Next(), expected) << c.first << ".." << c.cap;
        b.Reset();
        EXPECT_EQ(b.Next(), c.first);
        EXPECT_EQ(b.Tries(), 1u);
    }
    // Far past the cap the doubling stays there.
    Backoff b(100, 5000, 0.0, 1);
    for (int i = 0; i < 100; ++i)
        b.Next();
    EXPECT_EQ(b.Next(), 5000u);
}

TEST(Backoff, JitterSpreadsDelaysBelowTheCap)
{
    std::set<uint32_t> seen;
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        Backoff b(100, 1000, 0.5, seed);
        uint32_t base = 100;
        for (int i = 0; i < 8; ++i) {
            const uint32_t d = b.Next();
            EXPECT_LE(d, base);
            EXPECT_GE(d, base / 2);
            if (i == 5)
                seen.insert(d);
            base = base * 2 > 1000 ? 1000 : base * 2;
        }
    }
    // Fifty channels that failed together do not all retry at the same moment.
    EXPECT_GT(seen.size(), 25u);
    Backoff all(10, 10, 1.0, 7);
    for (int i = 0; i < 100; ++i)
        EXPECT_GE(all.Next(), 1u);
}

} // namespace
