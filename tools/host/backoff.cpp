/*
 * Next doubles the first delay once per earlier try, stops at the cap, then subtracts a random
 * fraction.
 */
#include "backoff.h"

#include <algorithm>

namespace kovhost {

Backoff::Backoff(uint32_t firstMs, uint32_t capMs, double jitter, uint32_t seed)
    : firstMs_(firstMs), capMs_(std::max(firstMs, capMs)), jitter_(std::clamp(jitter, 0.0, 1.0)), random_(seed)
{
}

uint32_t Backoff::Next()
{
    // Doubling stops at the cap, so the shift never overflows.
    uint64_t base = firstMs_;
    for (uint32_t i = 0; i < tries_ && base < capMs_; ++i)
        base *= 2;
    base = std::min<uint64_t>(base, capMs_);
    ++tries_;
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    const uint64_t cut = static_cast<uint64_t>(static_cast<double>(base) * jitter_ * u);
    const uint64_t delay = base - std::min(cut, base);
    // Example: first 100, cap 1000, jitter 0.25, third call: base 400, cut 0..100, delay 300..400.
    return static_cast<uint32_t>(std::max<uint64_t>(delay, firstMs_ ? 1 : 0));
}

} // namespace kovhost
