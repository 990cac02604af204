/*
 * Accumulates link statistics from trace events. The first LinkCounters::Add walks one channel's
 * events in order, bumping one counter per event kind and timing each sent frame against the next
 * received frame. The second Add merges another LinkCounters into this one, so counts kept per
 * point can be summed for a station or a run.
 */
#include "counters.h"

#include <fmt/format.h>

namespace kovhost {

void RoundTrip::Add(uint64_t us)
{
    // min starts at 0, so the first sample must set it whatever its size.
    if (count == 0 || us < min)
        min = us;
    if (us > max)
        max = us;
    sum += us;
    ++count;
}

void LinkCounters::Add(const std::vector<TraceEvent> &events)
{
    bool sent = false;
    uint64_t sentAt = 0;
    for (const TraceEvent &e : events) {
        if (e.ev == "attempt") {
            ++attempts;
            if (e.Number("n") > 1)
                ++retries;
            // Clearing on each attempt stops a frame received in a new attempt from pairing with a
            // frame sent in the previous one.
            sent = false;
        } else if (e.ev == "tx" && e.Get("what") == "frame") {
            sent = true;
            sentAt = e.t;
        } else if (e.ev == "rx") {
            const std::string &what = e.Get("what");
            if (what == "nak")
                ++naks;
            else if (what == "enq")
                ++enqs;
            else if (what == "frame" && sent) {
                // A receive stamped before the send counts as 0 rather than wrapping the unsigned
                // difference. Clearing sent keeps a second received frame in the same attempt from
                // adding another round trip.
                rtt.Add(e.t >= sentAt ? e.t - sentAt : 0);
                sent = false;
            }
        } else if (e.ev == "timeout") {
            ++timeouts;
        } else if (e.ev == "check-failed") {
            if (e.Get("check") == "bcc")
                ++bccErrors;
            else
                ++otherChecks[e.Get("check")];
        } else if (e.ev == "io-error") {
            ++ioErrors;
        } else if (e.ev == "done") {
            ++transactions;
            if (e.Number("result") != 0)
                ++failed;
        }
    }
}

void LinkCounters::Add(const LinkCounters &o)
{
    transactions += o.transactions;
    failed += o.failed;
    attempts += o.attempts;
    retries += o.retries;
    timeouts += o.timeouts;
    naks += o.naks;
    enqs += o.enqs;
    bccErrors += o.bccErrors;
    for (const auto &c : o.otherChecks)
        otherChecks[c.first] += c.second;
    ioErrors += o.ioErrors;
    // An empty other is skipped, so its min of 0 cannot pull this min down.
    if (o.rtt.count) {
        if (rtt.count == 0 || o.rtt.min < rtt.min)
            rtt.min = o.rtt.min;
        if (o.rtt.max > rtt.max)
            rtt.max = o.rtt.max;
        rtt.sum += o.rtt.sum;
        rtt.count += o.rtt.count;
    }
}

unsigned LinkCounters::OtherChecks() const
{
    unsigned n = 0;
    for (const auto &c : otherChecks)
        n += c.second;
    return n;
}

std::string LinkCounters::OtherChecksText() const
{
    std::string text;
    // The map is ordered by check name, so counts of tns 1 and station 2 print as "station 2, tns
    // 1".
    for (const auto &c : otherChecks)
        text += fmt::format("{}{} {}", text.empty() ? "" : ", ", c.first, c.second);
    return text.empty() ? "-" : text;
}

} // namespace kovhost
