// The latest value of every configured point, with its quality and read time:
// written by the channel threads, read by the Modbus clients and the MQTT
// bridge. A change of value or of good/bad wakes those who wait for one.
#ifndef KOVLYN_GATEWAY_STORE_H
#define KOVLYN_GATEWAY_STORE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "quality.h"

namespace kovgw {

class PointStore {
public:
    explicit PointStore(const GatewayConfig &config);

    void SetGood(size_t point, const kovhost::Value &v);
    void SetBad(size_t point, const std::string &error);
    kovhost::Sample Get(size_t point) const;
    // The sample and its quality now (stale after the configured number of intervals).
    kovhost::Quality Read(size_t point, kovhost::Sample &out) const;
    size_t size() const { return samples_.size(); }

    // Counts every change; WaitChange returns once it differs from `seen` or
    // after `timeout`.
    uint64_t Version() const;
    uint64_t WaitChange(uint64_t seen, std::chrono::milliseconds timeout) const;
    // Wakes the waiters (at shutdown).
    void Poke();

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<kovhost::Sample> samples_;
    std::vector<uint32_t> staleAfterMs_;
    uint64_t version_ = 0;
};

} // namespace kovgw

#endif
