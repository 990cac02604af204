/*
 * Bridges the point store to an MQTT broker through the Paho C client. Start creates the client
 * and runs Run on one thread. Run connects with backoff, subscribes to the set topics and then
 * loops: it drains set messages queued by Paho's callback thread, starts writes on Writer,
 * publishes finished results, and publishes point values that changed or whose heartbeat is due.
 * Only Run's thread, and Stop after joining it, use client_, sets_ and published_. arrived_ and
 * stats_ each have their own lock, and connected_ is atomic because Paho's thread clears it.
 */
#include "mqtt_bridge.h"

#include <cmath>

#include <MQTTClient.h>

#include "backoff.h"
#include "log.h"

namespace kovgw {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

namespace {

int OnArrived(void *context, char *topicName, int topicLen, MQTTClient_message *message)
{
    // A topicLen of 0 means Paho passed a NUL-terminated topic. Otherwise the given length is
    // used.
    const std::string topic = topicLen > 0 ? std::string(topicName, static_cast<size_t>(topicLen)) : std::string(topicName);
    const std::string payload(static_cast<const char *>(message->payload), static_cast<size_t>(message->payloadlen));
    static_cast<MqttBridge *>(context)->Arrived(topic, payload);
    // The message and topic belong to Paho and are freed here. Returning 1 tells Paho the message
    // was taken.
    MQTTClient_freeMessage(&message);
    MQTTClient_free(topicName);
    return 1;
}

// Runs on Paho's thread and only clears connected_, so that Run reconnects.
void OnLost(void *context, char *) { static_cast<MqttBridge *>(context)->Lost(); }

// The value as published: scaled words and bits, floats as they are.
json Scaled(const PointConfig &p, const kovhost::Value &v)
{
    // With gain 1 and offset 0, bits and words are published as integers. Example: raw word 0xFFFF
    // gives -1, and with gain 0.1 it gives -0.1.
    const bool plain = p.gain == 1.0 && p.offset == 0.0;
    switch (p.point.kind) {
    case kovhost::PointKind::Bit: return plain ? json(v.word & 1) : json((v.word & 1) * p.gain + p.offset);
    case kovhost::PointKind::Float: return json(static_cast<double>(v.real) * p.gain + p.offset);
    default: {
        const int16_t raw = static_cast<int16_t>(v.word); // the controller's words are signed
        return plain ? json(raw) : json(raw * p.gain + p.offset);
    }
    }
}

// A value a client sent to /set: a number, true/false, or {"value": ...}.
bool ParseSet(const std::string &payload, double &out)
{
    // With exceptions off, bad JSON yields a discarded value that matches no case below, so the
    // function returns false.
    json j = json::parse(payload, nullptr, false);
    if (j.is_object() && j.contains("value"))
        j = j["value"];
    if (j.is_boolean()) {
        out = j.get<bool>() ? 1 : 0;
        return true;
    }
    if (j.is_number()) {
        out = j.get<double>();
        // NaN and infinities are refused.
        return std::isfinite(out);
    }
    return false;
}

} // namespace

MqttBridge::MqttBridge(const GatewayConfig &config, PointStore &store, Writer &writer, CountersFn counters)
    : config_(config), store_(store), writer_(writer), counters_(std::move(counters)),
      published_(config.points.size())
{
    // Keys leave out "PREFIX/", the form TakeSets cuts out of a topic. Two points with the same
    // station and name share one key, and the later point wins.
    for (size_t i = 0; i < config.points.size(); ++i)
        byTopic_[Topic(i).substr(config.mqtt.prefix.size() + 1)] = i;
}

MqttBridge::~MqttBridge() { Stop(); }

std::string MqttBridge::Topic(size_t point) const
{
    const PointConfig &p = config_.points[point];
    return config_.mqtt.prefix + "/" + kovhost::StationText(p.point.info.station) + "/" + p.name;
}

json MqttBridge::Payload(size_t point) const
{
    kovhost::Sample s;
    const kovhost::Quality q = store_.Read(point, s);
    json j;
    // A point never read publishes a null value and time, but still its quality.
    j["value"] = s.everRead ? Scaled(config_.points[point], s.value) : json(nullptr);
    j["quality"] = kovhost::QualityName(q);
    j["time"] = s.everRead ? json(kovhost::IsoTime(s.readAt)) : json(nullptr);
    if (q == kovhost::Quality::Bad && !s.error.empty())
        j["error"] = s.error;
    return j;
}

void MqttBridge::Start()
{
    MQTTClient client = nullptr;
    if (MQTTClient_create(&client, config_.mqtt.broker.c_str(), config_.mqtt.clientId.c_str(),
                          MQTTCLIENT_PERSISTENCE_NONE, nullptr) != MQTTCLIENT_SUCCESS) {
        Log(Level::Error, "MQTT: cannot use broker address {}", config_.mqtt.broker);
        return;
    }
    client_ = client;
    MQTTClient_setCallbacks(client, this, OnLost, OnArrived, nullptr);
    thread_ = std::thread([this] { Run(); });
}

void MqttBridge::Stop()
{
    // Runs only once, and does nothing if Start never created a client.
    if (stop_.exchange(true) || !client_)
        return;
    // Run is joined first, so only this thread uses the client below.
    if (thread_.joinable())
        thread_.join();
    MQTTClient client = client_;
    if (connected_) {
        // Waits for every started write, so each result is published before disconnecting.
        FinishSets(true);
        PublishChanges(true); // the last state: the pollers have marked every point
        // A clean disconnect does not send the last will, so the retained "online" is replaced
        // here.
        Publish(config_.mqtt.prefix + "/gateway/status", "offline", true);
        MQTTClient_disconnect(client, 2000);
        Log(Level::Info, "MQTT: disconnected from {}", config_.mqtt.broker);
    }
    MQTTClient_destroy(&client);
    client_ = nullptr;
}

MqttCounters MqttBridge::Counters() const
{
    std::lock_guard<std::mutex> hold(countersLock_);
    MqttCounters c = stats_;
    // connected_ is read live rather than from stats_.
    c.connected = connected_;
    return c;
}

void MqttBridge::Arrived(const std::string &topic, const std::string &payload)
{
    std::lock_guard<std::mutex> hold(arrivedLock_);
    // Only queued here. Parsing and writing happen on Run's thread in TakeSets, which keeps Paho's
    // callback short.
    arrived_.emplace_back(topic, payload);
}

void MqttBridge::Lost()
{
    connected_ = false;
    Log(Level::Warning, "MQTT: connection to {} lost", config_.mqtt.broker);
}

bool MqttBridge::Connect()
{
    const std::string statusTopic = config_.mqtt.prefix + "/gateway/status";
    // If the connection drops without a disconnect, the broker publishes a retained "offline" on
    // this topic.
    MQTTClient_willOptions will = MQTTClient_willOptions_initializer;
    will.topicName = statusTopic.c_str();
    will.message = "offline";
    will.retained = 1;
    will.qos = 1;
    MQTTClient_connectOptions opts = MQTTClient_connectOptions_initializer;
    opts.keepAliveInterval = 20;
    // A clean session drops subscriptions, which is why Run subscribes again after every connect.
    opts.cleansession = 1;
    opts.connectTimeout = 5;
    opts.will = &will;
    if (!config_.mqtt.username.empty()) {
        opts.username = config_.mqtt.username.c_str();
        opts.password = config_.mqtt.password.c_str();
    }
    // Each attempt blocks for up to connectTimeout, 5 s.
    const int rc = MQTTClient_connect(static_cast<MQTTClient>(client_), &opts);
    std::lock_guard<std::mutex> hold(countersLock_);
    if (rc != MQTTCLIENT_SUCCESS) {
        ++stats_.connectFailures;
        return false;
    }
    ++stats_.connects;
    return true;
}

bool MqttBridge::Publish(const std::string &topic, const std::string &payload, bool retain)
{
    MQTTClient_deliveryToken token = 0;
    const int rc = MQTTClient_publish(static_cast<MQTTClient>(client_), topic.c_str(), static_cast<int>(payload.size()),
                                      payload.data(), config_.mqtt.qos, retain ? 1 : 0, &token);
    // A failed publish is not counted, and PublishChanges takes it as a lost connection.
    if (rc != MQTTCLIENT_SUCCESS)
        return false;
    std::lock_guard<std::mutex> hold(countersLock_);
    ++stats_.published;
    return true;
}

void MqttBridge::PublishChanges(bool all)
{
    const auto now = Clock::now();
    for (size_t i = 0; i < published_.size(); ++i) {
        kovhost::Sample s;
        const kovhost::Quality q = store_.Read(i, s);
        Published &p = published_[i];
        // A point is sent when it has not been sent in this session, when its quality or value
        // changed, when its heartbeat is due, or always when all is set. Example: with heartbeatMs
        // 60000 and a steady value, it goes out once a minute.
        const bool changed = !p.done || q != p.quality || !kovhost::SameValue(s.value, p.value);
        const bool heartbeat = now - p.at >= std::chrono::milliseconds(config_.mqtt.heartbeatMs);
        if (!all && !changed && !heartbeat)
            continue;
        if (!Publish(Topic(i), Payload(i).dump(), config_.mqtt.retain))
            return; // the connection is gone; everything goes again after the reconnect
        // Recorded only after a successful publish, so a failed one is tried again in the next
        // round.
        p = Published{true, q, s.value, now};
    }
}

void MqttBridge::PublishResult(size_t point, bool ok, const std::string &error, double value)
{
    json j;
    j["ok"] = ok;
    // Echoes the requested engineering value, not the raw word.
    j["value"] = value;
    j["time"] = kovhost::IsoTime(std::chrono::system_clock::now());
    if (!ok)
        j["error"] = error;
    Publish(Topic(point) + "/result", j.dump(), false);
    if (!ok) {
        std::lock_guard<std::mutex> hold(countersLock_);
        ++stats_.setsFailed;
    }
}

void MqttBridge::TakeSets()
{
    std::deque<std::pair<std::string, std::string>> taken;
    {
        std::lock_guard<std::mutex> hold(arrivedLock_);
        taken.swap(arrived_);
    }
    const std::string &prefix = config_.mqtt.prefix;
    for (const auto &[topic, payload] : taken) {
        {
            std::lock_guard<std::mutex> hold(countersLock_);
            ++stats_.setsReceived;
        }
        // Accepts only PREFIX/.../set, and the length check keeps the substring arithmetic in
        // range. Example: prefix "plant", topic "plant/3/temp/set" (16 chars) gives substr(6, 16 -
        // 5 - 5 = 6), which is "3/temp".
        if (topic.size() < prefix.size() + 5 || topic.compare(0, prefix.size() + 1, prefix + "/") != 0 ||
            topic.compare(topic.size() - 4, 4, "/set") != 0)
            continue;
        const auto it = byTopic_.find(topic.substr(prefix.size() + 1, topic.size() - prefix.size() - 5));
        if (it == byTopic_.end()) {
            Log(Level::Warning, "MQTT: write to {} ignored: no such point", topic);
            continue;
        }
        const size_t i = it->second;
        const PointConfig &p = config_.points[i];
        double requested = 0;
        if (!ParseSet(payload, requested)) {
            PublishResult(i, false, "expected a number, true/false or {\"value\": ...}, got '" + payload + "'", 0);
            continue;
        }
        if (p.readOnly) {
            PublishResult(i, false, "the point is read-only", requested);
            continue;
        }
        kovhost::Value v;
        // Converts engineering to raw as (requested - offset) / gain. Example: gain 0.1, offset 0,
        // requested 21.5 gives 215.
        const double raw = (requested - p.offset) / p.gain;
        if (p.point.kind == kovhost::PointKind::Float) {
            v.real = static_cast<float>(raw);
        } else {
            const double r = std::round(raw);
            const bool bit = p.point.kind == kovhost::PointKind::Bit;
            // Words accept -32768 to 65535, so both signed and unsigned input fits. A negative
            // value is stored as its 16-bit two's complement, so -1 becomes 0xFFFF.
            if (bit ? (r != 0 && r != 1) : (r < -32768 || r > 65535)) {
                PublishResult(i, false, bit ? "a bit takes 0 or 1" : "out of range for a 16-bit word", requested);
                continue;
            }
            v.word = static_cast<uint16_t>(static_cast<int32_t>(r));
        }
        // The write is started now, and FinishSets checks its future each round.
        sets_.push_back(Set{i, writer_.Start(i, {v}), requested});
    }
}

void MqttBridge::FinishSets(bool wait)
{
    for (size_t k = 0; k < sets_.size();) {
        Set &s = sets_[k];
        // Without wait, only writes that have finished are taken, so Run does not block here.
        if (!wait && s.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++k;
            continue;
        }
        const WriteOutcome out = writer_.Finish(s.point, s.result);
        PublishResult(s.point, out.result == KOV_OK, out.error, s.requested);
        // k is not advanced, because the next entry moves into position k.
        sets_.erase(sets_.begin() + static_cast<long>(k));
    }
}

void MqttBridge::Run()
{
    kovhost::Backoff backoff(500, 30000);
    const std::string statusTopic = config_.mqtt.prefix + "/gateway/status";
    auto nextCounters = Clock::now();
    while (!stop_) {
        if (!connected_) {
            if (!Connect()) {
                const uint32_t delay = backoff.Next();
                // Logged on the first failure and on every tenth after it, so a long outage does
                // not flood the log.
                if (backoff.Tries() == 1 || backoff.Tries() % 10 == 0)
                    Log(Level::Warning, "MQTT: cannot connect to {}; trying again with backoff (next in {} ms)",
                        config_.mqtt.broker, delay);
                // Sleeps in 50 ms steps so that Stop is noticed within about 50 ms.
                for (uint32_t waited = 0; waited < delay && !stop_; waited += 50)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            backoff.Reset();
            connected_ = true;
            Log(Level::Info, "MQTT: connected to {} as {}, topics under {}/", config_.mqtt.broker, config_.mqtt.clientId,
                config_.mqtt.prefix);
            // Each "+" matches exactly one level: the station, then the point.
            MQTTClient_subscribe(static_cast<MQTTClient>(client_), (config_.mqtt.prefix + "/+/+/set").c_str(),
                                 config_.mqtt.qos);
            Publish(statusTopic, "online", true);
            for (Published &p : published_)
                p.done = false; // everything again for a fresh session
        }
        TakeSets();
        FinishSets(false);
        PublishChanges(false);
        if (Clock::now() >= nextCounters && counters_) {
            Publish(config_.mqtt.prefix + "/gateway/counters", counters_().dump(), false);
            nextCounters = Clock::now() + std::chrono::milliseconds(config_.statusIntervalMs);
        }
        // The version is read just before the wait, so the next round runs on a store change or
        // when the wait runs out.
        store_.WaitChange(store_.Version(), std::chrono::milliseconds(50));
    }
}

} // namespace kovgw
