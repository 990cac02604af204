#include "writes.h"

namespace kovgw {

std::future<WriteOutcome> Writer::Start(size_t point, std::vector<kovhost::Value> values)
{
    return pollers_[config_.points[point].channel]->Write(point, std::move(values));
}

WriteOutcome Writer::Finish(size_t point, std::future<WriteOutcome> &pending)
{
    // The channel may be in the middle of a block read and then retry the
    // write: a few of its timeouts, with room to spare. A write that never
    // comes back (a hung port) is reported as failed, not waited for forever.
    const ChannelConfig &ch = config_.channels[config_.points[point].channel];
    const auto bound = std::chrono::milliseconds(ch.line.timeoutMs * 10 + 5000);
    if (pending.wait_for(bound) != std::future_status::ready)
        return WriteOutcome{KOV_FAILED, "no result from the channel in time"};
    return pending.get();
}

WriteOutcome Writer::Write(size_t point, std::vector<kovhost::Value> values)
{
    std::future<WriteOutcome> pending = Start(point, std::move(values));
    return Finish(point, pending);
}

} // namespace kovgw
