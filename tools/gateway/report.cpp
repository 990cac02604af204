/*
 * Turns the counters of each channel poller, the Modbus clients and the MQTT bridge into one JSON
 * document, writes it to the status file by way of a temporary file, and reads it back for
 * `--status`. CountersJson stamps "time_ms" and "status_interval_ms", and ShowStatus judges from
 * those two keys whether the gateway still renews the file, so both sides must keep the same key
 * names. ShowStatus prints the file even when it is stale, then returns 1.
 */
#include "report.h"

#include <chrono>
#include <cstdio>
#include <fstream>

#include "quality.h"

namespace kovgw {

using json = nlohmann::json;

namespace {

// Wall-clock time, not steady time, because a separate process compares it with its own clock when
// it reads the file.
long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

json CountersJson(const GatewayConfig &config, const std::vector<std::unique_ptr<Poller>> &pollers,
                  const ModbusServer *modbus, const MqttBridge *mqtt)
{
    json j;
    j["gateway"] = config.id;
    j["time"] = kovhost::IsoTime(std::chrono::system_clock::now());
    j["time_ms"] = NowMs();
    j["status_interval_ms"] = config.statusIntervalMs;
    json channels = json::array();
    for (const auto &p : pollers) {
        // The counters are taken once, by value, so every field below comes from the same copy.
        const ChannelCounters c = p->Counters();
        json ch{{"name", p->Name()},           {"open", c.open},
                {"opens", c.opens},            {"open_failures", c.openFailures},
                {"reads", c.reads},            {"read_failures", c.readFailures},
                {"points_read", c.pointsRead}, {"writes", c.writes},
                {"write_failures", c.writeFailures}, {"last_error", c.lastError}};
        json stations = json::array();
        // c.stations is a std::map, so stations come out sorted by station number.
        for (const auto &[station, s] : c.stations)
            stations.push_back(json{{"station", kovhost::StationText(station)},
                                    {"reads", s.reads},
                                    {"failures", s.failures},
                                    {"writes", s.writes},
                                    {"write_failures", s.writeFailures},
                                    {"held_back_ms", s.heldBackMs},
                                    {"last_error", s.lastError}});
        ch["stations"] = stations;
        channels.push_back(ch);
    }
    j["channels"] = channels;
    // A null pointer leaves the key out entirely rather than writing null.
    if (modbus) {
        json clients = json::array();
        for (const ClientCounters &c : modbus->Counters())
            clients.push_back(json{{"address", c.address},
                                   {"connections", c.connections},
                                   {"connected", c.connected},
                                   {"requests", c.requests},
                                   {"exceptions", c.exceptions},
                                   {"writes", c.writes}});
        j["modbus_clients"] = clients;
    }
    if (mqtt) {
        const MqttCounters c = mqtt->Counters();
        j["mqtt"] = json{{"connected", c.connected},       {"connects", c.connects},
                         {"connect_failures", c.connectFailures}, {"published", c.published},
                         {"sets_received", c.setsReceived}, {"sets_failed", c.setsFailed}};
    }
    return j;
}

bool WriteStatusFile(const std::string &path, const json &status)
{
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out)
            return false;
        out << status.dump(2) << "\n";
        if (!out)
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

int ShowStatus(const GatewayConfig &config)
{
    if (config.statusFile.empty()) {
        std::fprintf(stderr, "kovlyn-gateway: %s names no status_file in [gateway]\n", config.file.c_str());
        return 2;
    }
    std::ifstream in(config.statusFile);
    // With exceptions off, malformed or half-written text parses to a discarded value, which is
    // not an object, so it is reported like a missing file.
    const json j = in ? json::parse(in, nullptr, false) : json();
    if (!j.is_object()) {
        std::fprintf(stderr, "kovlyn-gateway: no status in %s: is gateway '%s' running?\n", config.statusFile.c_str(),
                     config.id.c_str());
        return 1;
    }
    std::printf("%s\n", j.dump(2).c_str());
    // A missing "time_ms" counts as 0, which makes the age huge and the gateway reported as not
    // running.
    const long long age = NowMs() - j.value("time_ms", 0LL);
    // With the default 5000 ms interval the limit is 3 * 5000 + 2000 = 17000 ms: about three
    // missed renewals plus two seconds of slack.
    if (age > 3LL * j.value("status_interval_ms", 5000LL) + 2000) {
        std::fprintf(stderr, "kovlyn-gateway: the status is %lld s old: gateway '%s' is not running\n", age / 1000,
                     config.id.c_str());
        return 1;
    }
    return 0;
}

} // namespace kovgw
