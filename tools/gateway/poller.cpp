/*
 * Runs one channel on a single thread. The thread opens the port with backoff, serves queued
 * writes, reads due points in planned blocks, and sleeps until the next point or station falls due
 * or a write arrives. Write may be called from any thread: it queues a PendingWrite under
 * queueLock_ and wakes the thread, and the caller waits on the returned future. A station that
 * stops answering is held back by its own backoff, and a refused block splits into single reads.
 * When every station fails, the port is closed and opened again. Results go to PointStore, and the
 * counters are shared under countersLock_.
 */
#include "poller.h"

#include <algorithm>

#include "log.h"
#include "messages.h"
#include "status.h" // the host library's failure texts

namespace kovgw {

using Clock = std::chrono::steady_clock;
using kovhost::BlockRead;
using kovhost::Value;

Poller::Poller(kovhost::Driver &driver, const GatewayConfig &config, size_t channel, PointStore &store)
    : driver_(driver), config_(config), cfg_(config.channels[channel]), store_(store), channel_(driver),
      portBackoff_(cfg_.reopenFirstMs, cfg_.reopenCapMs)
{
    // Only this channel's points are kept. points_ maps a position to a configured index, and
    // due_, alone_ and refused_ are indexed by that position.
    for (size_t i = 0; i < config.points.size(); ++i)
        if (config.points[i].channel == channel) {
            points_.push_back(i);
            const int32_t station = config.points[i].point.info.station;
            if (!stations_.count(station))
                stations_.emplace(station, Station{kovhost::Backoff(cfg_.stationFirstMs, cfg_.stationCapMs)});
            // Creates each station's counters up front, so they are reported even before any read.
            counters_.stations[station];
        }
    // Every point is due at start.
    due_.assign(points_.size(), Clock::now());
    alone_.assign(points_.size(), false);
    refused_.assign(points_.size(), std::string());
    channel_.SetOwnStation(cfg_.ownStation);
}

Poller::~Poller() { Stop(); }

void Poller::Start() { thread_ = std::thread([this] { Run(); }); }

void Poller::Stop()
{
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        // Set under queueLock_ so that Idle's wait cannot miss it between checking its predicate
        // and sleeping.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::future<WriteOutcome> Poller::Write(size_t point, std::vector<Value> values)
{
    PendingWrite w{point, std::move(values), {}};
    std::future<WriteOutcome> result = w.done.get_future();
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        // Checked under the queue's lock because, once stop_ is set, Run's final drain may already
        // have run and a queued write would never be answered.
        if (stop_) {
            w.done.set_value(WriteOutcome{KOV_FAILED, "the gateway is stopping"});
            return result;
        }
        writes_.push_back(std::move(w));
    }
    wake_.notify_all();
    return result;
}

ChannelCounters Poller::Counters() const
{
    std::lock_guard<std::mutex> hold(countersLock_);
    return counters_;
}

bool Poller::Idle(Clock::time_point until)
{
    std::unique_lock<std::mutex> hold(queueLock_);
    // Returns early when a write is queued or a stop is requested, and returns false only on stop.
    wake_.wait_until(hold, until, [&] { return stop_.load() || !writes_.empty(); });
    return !stop_;
}

void Poller::AllBad(const std::string &error)
{
    for (size_t id : points_)
        store_.SetBad(id, error);
}

bool Poller::OpenPort()
{
    // The first open uses the configured options, and later opens call Reopen.
    const int32_t result = openedOnce_ ? channel_.Reopen() : channel_.Open(cfg_.options);
    // The open's messages are taken here, so they do not end up in a later operation's failure
    // text.
    kovhost::TakeMessages();
    std::lock_guard<std::mutex> hold(countersLock_);
    if (result != KOV_OK) {
        ++counters_.openFailures;
        counters_.lastError = channel_.error();
        return false;
    }
    openedOnce_ = true;
    ++counters_.opens;
    counters_.open = true;
    return true;
}

void Poller::StationFailed(int32_t station, const std::string &error)
{
    Station &s = stations_.at(station);
    const uint32_t delay = s.backoff.Next();
    // PollDue and the sleep in Run skip the station until this time.
    s.next = Clock::now() + std::chrono::milliseconds(delay);
    // Logged once per outage, because failing stays set until StationAnswered.
    if (!s.failing)
        Log(Level::Warning, "channel '{}': {} does not answer ({}); held back, next try in {} ms", cfg_.name,
            kovhost::StationLabel(station), error, delay);
    s.failing = true;
    std::lock_guard<std::mutex> hold(countersLock_);
    StationCounters &c = counters_.stations[station];
    c.heldBackMs = delay;
    c.lastError = error;
}

void Poller::StationAnswered(int32_t station)
{
    Station &s = stations_.at(station);
    if (s.failing)
        Log(Level::Info, "channel '{}': {} answers again", cfg_.name, kovhost::StationLabel(station));
    s.failing = false;
    s.backoff.Reset();
    // A zero time point means the station is not held back.
    s.next = Clock::time_point{};
    std::lock_guard<std::mutex> hold(countersLock_);
    counters_.stations[station].heldBackMs = 0;
}

void Poller::ServeWrites()
{
    for (;;) {
        PendingWrite w;
        {
            std::lock_guard<std::mutex> hold(queueLock_);
            if (writes_.empty())
                return;
            w = std::move(writes_.front());
            writes_.pop_front();
        }
        const PointConfig &p = config_.points[w.point];
        WriteOutcome out;
        // While the port is closed, writes fail at once instead of waiting for it to open.
        if (!channel_.IsOpen()) {
            out = WriteOutcome{KOV_FAILED, "port " + cfg_.line.port + " is not open"};
        } else {
            out.result = channel_.Write(p.point, w.values);
            if (out.result != KOV_OK)
                out.error = kovhost::ShortFailure(out.result, kovhost::ReadStatusMessages(kovhost::TakeMessages()));
            kovhost::TakeMessages();
        }
        {
            std::lock_guard<std::mutex> hold(countersLock_);
            StationCounters &s = counters_.stations[p.point.info.station];
            ++counters_.writes;
            ++s.writes;
            if (out.result != KOV_OK) {
                ++counters_.writeFailures;
                ++s.writeFailures;
            }
        }
        Log(out.result == KOV_OK ? Level::Info : Level::Warning, "channel '{}': write of point '{}' {}", cfg_.name,
            p.name, out.result == KOV_OK ? "done" : "failed: " + out.error);
        // Read the point again at once, so that readers see what the controller holds.
        for (size_t k = 0; k < points_.size(); ++k)
            if (points_[k] == w.point)
                due_[k] = Clock::now();
        // The future is fulfilled last, after the counters and the reread are in place.
        w.done.set_value(out);
    }
}

bool Poller::ReadOne(const BlockRead &read, const std::vector<size_t> &ids)
{
    std::vector<Value> values;
    const int32_t result = channel_.Read(read.point, values);
    const std::vector<std::string> messages = kovhost::TakeMessages();
    const int32_t station = read.point.info.station;
    {
        std::lock_guard<std::mutex> hold(countersLock_);
        StationCounters &s = counters_.stations[station];
        ++counters_.reads;
        ++s.reads;
        if (result != KOV_OK) {
            ++counters_.readFailures;
            ++s.failures;
        } else {
            counters_.pointsRead += read.members.size();
        }
    }
    if (result == KOV_OK) {
        for (const kovhost::BlockMember &m : read.members) {
            store_.SetGood(ids[m.index], kovhost::MemberValue(read, config_.points[ids[m.index]].point, m, values));
            // Clearing lets a later refusal of the point be logged again.
            refused_[m.index].clear();
        }
        StationAnswered(station);
        return true;
    }
    const std::string error = kovhost::ShortFailure(result, kovhost::ReadStatusMessages(messages));
    if (result == KOV_REJECTED && read.members.size() > 1) {
        // One address the controller refuses must not spoil its neighbours:
        // from now on each of them is read on its own.
        Log(Level::Warning, "channel '{}': block read {} refused ({}); its points are read one by one", cfg_.name,
            read.point.text, error);
        for (const kovhost::BlockMember &m : read.members) {
            // alone_ is never reset, so these points are read singly from now on.
            alone_[m.index] = true;
            due_[m.index] = Clock::now();
        }
        // Returns true because the station answered, so no backoff starts.
        return true;
    }
    for (const kovhost::BlockMember &m : read.members)
        store_.SetBad(ids[m.index], error);
    {
        std::lock_guard<std::mutex> hold(countersLock_);
        counters_.stations[station].lastError = error;
    }
    if (result == KOV_REJECTED) {
        // Said once, not at every interval: the counters keep counting.
        const kovhost::BlockMember &m = read.members.front();
        // Refused blocks of more than one member returned above, so this read has one member.
        if (refused_[m.index] != error)
            Log(Level::Warning, "channel '{}': read of point '{}' ({}) refused: {}", cfg_.name,
                config_.points[ids[m.index]].name, read.point.text, error);
        refused_[m.index] = error;
        return true; // the station answered
    }
    // Any other failure counts as the station not answering.
    StationFailed(station, error);
    return false;
}

void Poller::PollDue()
{
    const Clock::time_point now = Clock::now();
    // Due points of stations not held back, in the planner's terms: the
    // indices are positions in points_.
    std::vector<kovhost::Point> due;
    std::vector<size_t> positions;
    std::vector<BlockRead> reads;
    for (size_t k = 0; k < points_.size(); ++k) {
        const PointConfig &p = config_.points[points_[k]];
        // A point falling due within a short while joins this round, so that
        // points of one interval stay in step and share block reads.
        const auto early = std::chrono::milliseconds(std::min<uint32_t>(p.intervalMs / 4, 50));
        // The points of a held-back station are left out of this round.
        if (due_[k] > now + early || stations_.at(p.point.info.station).next > now)
            continue;
        if (alone_[k]) {
            reads.push_back(BlockRead{p.point, {kovhost::BlockMember{k, 0}}});
            continue;
        }
        due.push_back(p.point);
        positions.push_back(k);
    }
    // PlanBlocks numbers members by their place in due, and they are mapped back to positions in
    // points_. Example: if due holds positions 2 and 5, a member with index 1 becomes 5.
    for (BlockRead &r : kovhost::PlanBlocks(due)) {
        for (kovhost::BlockMember &m : r.members)
            m.index = positions[m.index];
        reads.push_back(std::move(r));
    }
    // The planner's ids are positions in points_; ReadOne maps them to configured points.
    for (const BlockRead &r : reads) {
        if (Stopping())
            return;
        // Writes are served between reads, so a write waits for at most one read.
        ServeWrites();
        if (!channel_.IsOpen())
            return;
        const int32_t station = r.point.info.station;
        if (stations_.at(station).next > Clock::now())
            continue; // failed earlier in this round
        const bool answered = ReadOne(r, points_);
        for (const kovhost::BlockMember &m : r.members) {
            const uint32_t interval = config_.points[points_[m.index]].intervalMs;
            // From the round's start, not from the end of the read: a round's
            // points fall due together again.
            due_[m.index] = std::max(now, due_[m.index]) + std::chrono::milliseconds(interval);
            // Example: a round starts at t with due_ at t - 10 and a 1000 ms interval, so the next
            // due time is t + 1000. If the reads have already passed that time, the point is
            // simply due now.
            if (due_[m.index] < Clock::now())
                due_[m.index] = Clock::now(); // overrun: no burst to catch up
        }
        if (!answered) {
            // When no station of the line answers any more, the port itself
            // may be gone (a USB adapter pulled, a server restarted): reopen it.
            const bool allFailing = std::all_of(stations_.begin(), stations_.end(),
                                                [](const auto &s) { return s.second.failing; });
            // Closing the port makes Run reopen it with port backoff and clear every station's
            // backoff.
            if (allFailing) {
                channel_.Close();
                kovhost::TakeMessages();
                std::lock_guard<std::mutex> hold(countersLock_);
                counters_.open = false;
                return;
            }
        }
    }
}

void Poller::Run()
{
    Log(Level::Info, "channel '{}': polling {} points on {}", cfg_.name, points_.size(), cfg_.line.port);
    while (!Stopping()) {
        if (!channel_.IsOpen()) {
            if (!OpenPort()) {
                const uint32_t delay = portBackoff_.Next();
                if (portBackoff_.Tries() == 1)
                    Log(Level::Warning, "channel '{}': {}; trying again with backoff (next in {} ms)", cfg_.name,
                        channel_.error(), delay);
                // Every point of the channel is marked bad with the open error while the port is
                // down.
                AllBad(channel_.error());
                ServeWrites(); // fail them now rather than at the next open
                Idle(Clock::now() + std::chrono::milliseconds(delay));
                continue;
            }
            Log(Level::Info, "channel '{}': port {} open", cfg_.name, cfg_.line.port);
            portBackoff_.Reset();
            // A freshly opened port gives every station a clean start.
            for (auto &[station, s] : stations_) {
                s.next = Clock::time_point{};
                s.backoff.Reset();
            }
        }
        ServeWrites();
        PollDue();
        // After PollDue closed the port, the loop goes straight back to reopen it without
        // sleeping.
        if (!channel_.IsOpen())
            continue;
        // Sleep until the next point or station falls due.
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        // A held-back station's points count from when the station is let go, and the sleep is at
        // most one second.
        for (size_t k = 0; k < points_.size(); ++k)
            next = std::min(next, std::max(due_[k], stations_.at(config_.points[points_[k]].point.info.station).next));
        if (next > Clock::now())
            Idle(next);
    }
    channel_.Close();
    kovhost::TakeMessages();
    {
        std::lock_guard<std::mutex> hold(countersLock_);
        counters_.open = false;
    }
    // Points are marked bad so that readers do not take the last values as live.
    AllBad("the gateway stopped");
    // Writes still queued are failed so that no caller waits forever, and Write refuses new ones
    // once stop_ is set.
    std::deque<PendingWrite> left;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        left.swap(writes_);
    }
    for (PendingWrite &w : left)
        w.done.set_value(WriteOutcome{KOV_FAILED, "the gateway is stopping"});
    Log(Level::Info, "channel '{}': port closed", cfg_.name);
}

} // namespace kovgw
