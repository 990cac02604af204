// One serial channel on its own thread: opens the port (and reopens it with
// backoff when it drops), reads the points that are due, station by station,
// as block reads where the addresses allow, holds back a station that does
// not answer without delaying the others, and carries out writes between
// reads. Writes are answered only once the controller's result is known.
#ifndef KOVLYN_GATEWAY_POLLER_H
#define KOVLYN_GATEWAY_POLLER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backoff.h"
#include "blocks.h"
#include "channel.h"
#include "config.h"
#include "store.h"

namespace kovgw {

struct WriteOutcome {
    int32_t result = KOV_FAILED; // the driver's result code
    std::string error;           // why it failed
};

struct StationCounters {
    uint64_t reads = 0, failures = 0, writes = 0, writeFailures = 0;
    uint32_t heldBackMs = 0; // the current backoff, 0 when answering
    std::string lastError;
};

struct ChannelCounters {
    bool open = false;
    uint64_t opens = 0, openFailures = 0, reads = 0, readFailures = 0, writes = 0, writeFailures = 0;
    uint64_t pointsRead = 0;
    std::string lastError;
    std::map<int32_t, StationCounters> stations;
};

class Poller {
public:
    Poller(kovhost::Driver &driver, const GatewayConfig &config, size_t channel, PointStore &store);
    ~Poller();

    void Start();
    // Ends the thread after the transfer in progress and closes the port;
    // writes still waiting fail.
    void Stop();

    // Queues a write of `values` to configured point `point` (of this channel).
    std::future<WriteOutcome> Write(size_t point, std::vector<kovhost::Value> values);

    ChannelCounters Counters() const;
    const std::string &Name() const { return cfg_.name; }

private:
    struct PendingWrite {
        size_t point;
        std::vector<kovhost::Value> values;
        std::promise<WriteOutcome> done;
    };
    struct Station {
        kovhost::Backoff backoff;
        std::chrono::steady_clock::time_point next{};
        bool failing = false;
    };

    void Run();
    bool OpenPort();
    void ServeWrites();
    void PollDue();
    bool ReadOne(const kovhost::BlockRead &read, const std::vector<size_t> &ids);
    void StationFailed(int32_t station, const std::string &error);
    void StationAnswered(int32_t station);
    void AllBad(const std::string &error);
    // Waits until `until`, a write, or Stop. false once stopping.
    bool Idle(std::chrono::steady_clock::time_point until);
    bool Stopping() const { return stop_.load(); }

    kovhost::Driver &driver_;
    const GatewayConfig &config_;
    const ChannelConfig &cfg_;
    PointStore &store_;
    kovhost::Channel channel_;
    std::vector<size_t> points_; // configured points of this channel
    std::vector<std::chrono::steady_clock::time_point> due_; // by position in points_
    std::vector<bool> alone_;    // rejected in a block once: read on its own
    std::vector<std::string> refused_; // why the controller refuses a point; logged once
    std::map<int32_t, Station> stations_;
    kovhost::Backoff portBackoff_;
    bool openedOnce_ = false;

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex queueLock_;
    std::condition_variable wake_;
    std::deque<PendingWrite> writes_;

    mutable std::mutex countersLock_;
    ChannelCounters counters_;
};

} // namespace kovgw

#endif
