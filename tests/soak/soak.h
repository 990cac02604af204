// The soak: mixed transfers through KovMain against simulated controllers
// that inject random faults, every transaction checked against the
// simulator's table and its log of what it received and what it did.
#ifndef KOVLYN_TESTS_SOAK_H
#define KOVLYN_TESTS_SOAK_H

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kovlyn/kovlyn.h"
#include "plc3sim/simulator.h"

namespace soak {

struct Counts {
    uint64_t transactions = 0, split = 0, attempts = 0, retries = 0, faults = 0, failures = 0;
    // Problems: each must stay 0.
    uint64_t wrongValues = 0, badWrites = 0, unexplained = 0, tooSlow = 0, tnsErrors = 0, guardErrors = 0;
    uint64_t bufferTouched = 0, badResults = 0;
    double slowest = 0;
    uint64_t Problems() const
    {
        return wrongValues + badWrites + unexplained + tooSlow + tnsErrors + guardErrors + bufferTouched + badResults;
    }
};

// One channel and the controllers on its line (one simulator serving
// several stations, each with its own table).
struct Line {
    std::unique_ptr<plc3sim::Simulator> sim;
    std::string link;
    ChannelBlock channel{};
    std::vector<int> stations;
};

struct Transaction;

class Soak {
public:
    Soak(uint32_t seed, double rate) : rng_(seed), rate_(rate), seed_(seed) {}
    bool Open();
    void Close();
    void RunOne(uint64_t number);
    const Counts &Result() const { return c_; }

private:
    Transaction Pick();
    void Perform(Transaction &t);
    // False when the log does not match the attempts; later checks then make no sense.
    bool CheckAttempts(Transaction &t);
    void CheckRead(const Transaction &t);
    void CheckWrite(const Transaction &t);
    void Fail(uint64_t *counter, const Transaction &t, const std::string &what);
    int Rand(int n) { return int(rng_() % uint32_t(n)); }

    std::mt19937 rng_;
    double rate_;
    uint32_t seed_;
    std::vector<Line> lines_;
    Counts c_;
    uint64_t number_ = 0;
    int reported_ = 0;
};

} // namespace soak

#endif
