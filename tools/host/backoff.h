// Delays between tries that double from a first delay up to a cap, each cut
// by a random part so that many channels or stations that failed together do
// not all try again at the same moment. For reopening a port and for putting
// a silent station back into the poll.
#ifndef KOVLYN_TOOLS_HOST_BACKOFF_H
#define KOVLYN_TOOLS_HOST_BACKOFF_H

#include <cstdint>
#include <random>

namespace kovhost {

class Backoff {
public:
    // `jitter` 0..1: each delay is cut by up to this part of itself (0: none).
    Backoff(uint32_t firstMs, uint32_t capMs, double jitter = 0.25, uint32_t seed = std::random_device{}());

    // The delay before the next try: first, 2 x first, 4 x first, ... at most
    // the cap, less the jitter. Never 0 when firstMs is not.
    uint32_t Next();
    // After a success: the next delay is the first again.
    void Reset() { tries_ = 0; }
    // Delays handed out since the last Reset.
    uint32_t Tries() const { return tries_; }

private:
    uint32_t firstMs_;
    uint32_t capMs_;
    double jitter_;
    uint32_t tries_ = 0;
    std::minstd_rand random_;
};

} // namespace kovhost

#endif
