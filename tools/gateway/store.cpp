#include "store.h"

#include <algorithm>

namespace kovgw {

PointStore::PointStore(const GatewayConfig &config) : samples_(config.points.size())
{
    for (size_t i = 0; i < config.points.size(); ++i)
        samples_[i].error = "not read yet";
    // A value is due again after its interval; on a shared line it may wait
    // behind a transfer to a silent station, which takes the driver about
    // five read timeouts before it gives up. Only a value older than that is stale.
    for (const PointConfig &p : config.points)
        staleAfterMs_.push_back(static_cast<uint32_t>(std::min(
            4e9, p.intervalMs * config.staleFactor + 6.0 * config.channels[p.channel].line.timeoutMs)));
}

void PointStore::SetGood(size_t point, const kovhost::Value &v)
{
    std::lock_guard<std::mutex> hold(lock_);
    kovhost::Sample &s = samples_[point];
    const bool change = s.bad || !kovhost::SameValue(s.value, v);
    kovhost::MarkGood(s, v, std::chrono::system_clock::now(), std::chrono::steady_clock::now());
    if (change) {
        ++version_;
        changed_.notify_all();
    }
}

void PointStore::SetBad(size_t point, const std::string &error)
{
    std::lock_guard<std::mutex> hold(lock_);
    kovhost::Sample &s = samples_[point];
    const bool change = !s.bad;
    kovhost::MarkBad(s, error);
    if (change) {
        ++version_;
        changed_.notify_all();
    }
}

kovhost::Sample PointStore::Get(size_t point) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return samples_[point];
}

kovhost::Quality PointStore::Read(size_t point, kovhost::Sample &out) const
{
    std::lock_guard<std::mutex> hold(lock_);
    out = samples_[point];
    return kovhost::QualityAt(out, std::chrono::steady_clock::now(), staleAfterMs_[point]);
}

uint64_t PointStore::Version() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return version_;
}

uint64_t PointStore::WaitChange(uint64_t seen, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, timeout, [&] { return version_ != seen; });
    return version_;
}

void PointStore::Poke()
{
    std::lock_guard<std::mutex> hold(lock_);
    ++version_;
    changed_.notify_all();
}

} // namespace kovgw
