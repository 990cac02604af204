// kovlyn_soak [TRANSACTIONS] [SEED] [FAULT_RATE]: runs the soak and prints
// its counts; exits 0 when every transaction passed its checks.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "soak.h"

namespace {
// Counts every call to err and is printed at the end as "driver messages"; only err and main touch
// it.
size_t g_hostMessages = 0;
} // namespace

// Status messages come by the hundred; they are only counted.
extern "C" __attribute__((visibility("default"))) void err(int, const char *, ...) { ++g_hostMessages; }

int main(int argc, char **argv)
{
    // Arguments are positional (count, seed, fault rate), and a missing one takes its default of
    // 10000, 1 or 0.2; strtoull gives 0 for text that is no number, and a count of 0 runs no
    // transaction.
    const uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
    const uint32_t seed = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1;
    const double rate = argc > 3 ? std::atof(argv[3]) : 0.2;
    std::printf("soak: %" PRIu64 " transactions, seed %u, fault rate %.2f per request\n", n, seed, rate);
    std::fflush(stdout);
    soak::Soak soak(seed, rate);
    // Exit code 2 marks a setup failure, apart from the 1 returned below when checks find
    // problems.
    if (!soak.Open())
        return 2;
    // The clock starts after Open, so setup is left out of the time per transaction, while Close
    // falls inside the measured span.
    const auto start = std::chrono::steady_clock::now();
    // RunOne gets the numbers 1 to n; every 10000th transaction prints a progress line with the
    // problems found so far.
    for (uint64_t i = 1; i <= n; ++i) {
        soak.RunOne(i);
        if (i % 10000 == 0) {
            std::printf("  %" PRIu64 " transactions, %" PRIu64 " problems\n", i, soak.Result().Problems());
            std::fflush(stdout);
        }
    }
    soak.Close();
    const soak::Counts &c = soak.Result();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("transactions      %" PRIu64 " (%" PRIu64 " split into several requests)\n", c.transactions, c.split);
    std::printf("requests sent     %" PRIu64 "\n", c.attempts);
    std::printf("faults injected   %" PRIu64 "\n", c.faults);
    std::printf("retries           %" PRIu64 "\n", c.retries);
    std::printf("failures          %" PRIu64 " (each with a fault in all five attempts of a request)\n", c.failures);
    std::printf("wrong values      %" PRIu64 "\n", c.wrongValues);
    std::printf("wrong writes      %" PRIu64 "\n", c.badWrites);
    std::printf("unexplained fails %" PRIu64 "\n", c.unexplained);
    std::printf("transaction nos   %" PRIu64 " wrong\n", c.tnsErrors);
    std::printf("over the bound    %" PRIu64 " (slowest call %.3f s)\n", c.tooSlow, c.slowest);
    std::printf("guard bytes       %" PRIu64 " changed, failed reads that touched the buffer %" PRIu64 "\n",
                c.guardErrors, c.bufferTouched);
    std::printf("bad result codes  %" PRIu64 "\n", c.badResults);
    std::printf("driver messages   %zu\n", g_hostMessages);
    // Guards the division when no transaction ran, as with a count of 0.
    std::printf("time              %.1f s (%.2f ms per transaction)\n", seconds,
                c.transactions ? seconds * 1000 / double(c.transactions) : 0.0);
    // Only the problem counters decide the exit code; faults, retries and failures are expected
    // and never fail the run.
    return c.Problems() == 0 ? 0 : 1;
}
