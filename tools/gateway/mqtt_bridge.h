// The MQTT side (Eclipse Paho C): each point on PREFIX/STATION/POINT as JSON
// (value, quality, time), on change and at a heartbeat; writes arrive on
// PREFIX/STATION/POINT/set and their result goes to PREFIX/STATION/POINT/result.
// PREFIX/gateway/status is "online" while connected; the broker sets it to
// "offline" (the last will) when the gateway goes away. The broker is
// reconnected with backoff.
#ifndef KOVLYN_GATEWAY_MQTT_BRIDGE_H
#define KOVLYN_GATEWAY_MQTT_BRIDGE_H

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "store.h"
#include "writes.h"

namespace kovgw {

struct MqttCounters {
    bool connected = false;
    uint64_t connects = 0, connectFailures = 0, published = 0, setsReceived = 0, setsFailed = 0;
};

class MqttBridge {
public:
    using CountersFn = std::function<nlohmann::json()>;
    MqttBridge(const GatewayConfig &config, PointStore &store, Writer &writer, CountersFn counters);
    ~MqttBridge();

    void Start();
    // Publishes the last state of every point and "offline", then disconnects.
    void Stop();
    MqttCounters Counters() const;

    // The topic of a point: PREFIX/STATION/POINT.
    std::string Topic(size_t point) const;
    // A value published for a point, as JSON.
    nlohmann::json Payload(size_t point) const;

    // Called by Paho's thread.
    void Arrived(const std::string &topic, const std::string &payload);
    void Lost();

private:
    struct Set {
        size_t point;
        std::future<WriteOutcome> result;
        double requested;
    };
    struct Published {
        bool done = false;
        kovhost::Quality quality = kovhost::Quality::Bad;
        kovhost::Value value;
        std::chrono::steady_clock::time_point at{};
    };

    void Run();
    bool Connect();
    bool Publish(const std::string &topic, const std::string &payload, bool retain);
    void PublishChanges(bool all);
    void TakeSets();
    void FinishSets(bool wait);
    void PublishResult(size_t point, bool ok, const std::string &error, double value);

    const GatewayConfig &config_;
    PointStore &store_;
    Writer &writer_;
    CountersFn counters_;
    void *client_ = nullptr; // MQTTClient
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::map<std::string, size_t> byTopic_; // "STATION/POINT" -> point
    std::vector<Published> published_;
    std::vector<Set> sets_;

    std::mutex arrivedLock_;
    std::deque<std::pair<std::string, std::string>> arrived_;
    mutable std::mutex countersLock_;
    MqttCounters stats_;
};

} // namespace kovgw

#endif
