// Commands 3 and 4 from many threads at once: every parse must come out as it
// does alone. A host with several channels on several threads parses points
// whenever it likes; nothing in the driver may make two parses share state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kovlyn/kovlyn.h"

namespace {

struct Job {
    int command;
    const char *text;
    uint32_t kind;
    int32_t count;
};

// Texts that differ in every output, and in where commands 3 and 4 stop, so
// that a parse reading another's columns or flag shows.
const Job kJobs[] = {
    {KOV_CMD_PARSE_ADDRESS, "10I001001717", KOV_KIND_BIT, 0},
    {KOV_CMD_PARSE_ADDRESS, "05N0070012", 0, 0},
    {KOV_CMD_CHECK_BLOCK, "00T00400050", 0, 120},
    {KOV_CMD_PARSE_ADDRESS, "00c00400050 7", KOV_KIND_BIT, 0},
    {KOV_CMD_CHECK_BLOCK, "05N007000010", 0, 5},     // rejected: column 11
    {KOV_CMD_PARSE_ADDRESS, "05F0080000", KOV_KIND_FLOAT, 0},
    {KOV_CMD_CHECK_BLOCK, "39F9990123", 0, 121},      // rejected: count
    {KOV_CMD_PARSE_ADDRESS, "05N007001215", 0, 0},    // rejected: a bit on a word point
    {KOV_CMD_CHECK_BLOCK, "02O0037777", 0, 7},
    {KOV_CMD_PARSE_ADDRESS, "00T0040005115", KOV_KIND_BIT, 0}, // rejected: sub-element 1
};
constexpr size_t kJobCount = sizeof kJobs / sizeof kJobs[0];

struct Outcome {
    int32_t result;
    PointDefinition point;
};

Outcome Parse(const Job &job)
{
    Outcome out{};
    std::memset(&out.point, 0x5A, sizeof out.point);
    out.point.addressText = job.text;
    out.point.kind = job.kind;
    out.point.count = job.count;
    DriverRequest request{};
    request.command = job.command;
    request.params = &out.point;
    out.result = KovMain(&request);
    return out;
}

bool Same(const Outcome &a, const Outcome &b)
{
    return a.result == b.result && std::memcmp(&a.point, &b.point, sizeof a.point) == 0;
}

TEST(AddressThreads, ConcurrentParsesMatchTheirSingleThreadedOutcome)
{
    Outcome expected[kJobCount];
    for (size_t i = 0; i < kJobCount; ++i)
        expected[i] = Parse(kJobs[i]);
    // The table means what its comments say.
    EXPECT_EQ(expected[0].result, 0);
    EXPECT_EQ(expected[0].point.bitNumber, 15);
    EXPECT_EQ(expected[4].result, 1);
    EXPECT_EQ(expected[6].result, 1);

    // Each thread keeps parsing for a while, so that on few cores the
    // scheduler switches threads in the middle of parses many times.
    constexpr int kThreads = 8;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    std::atomic<int> wrong{0};
    std::atomic<long> parses{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (size_t round = 0; std::chrono::steady_clock::now() < until; ++round) {
                const size_t i = (static_cast<size_t>(t) + round) % kJobCount;
                if (!Same(Parse(kJobs[i]), expected[i]))
                    wrong.fetch_add(1);
                parses.fetch_add(1);
            }
        });
    go.store(true);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << parses.load() << " parses";
}

} // namespace
