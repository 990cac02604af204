/*
 * Turns a TOML file into a GatewayConfig in one pass. LoadConfig parses the file, wraps each table
 * in a Section labelled for messages, and hands it to a reader: gateway, modbus, mqtt, then each
 * channel, which reads its own points. Readers add problems to the shared errors vector instead of
 * stopping, so one run reports every problem. Points are gathered flat into GatewayConfig::points,
 * each carrying its channel's index. [gateway] must be read before [mqtt] because the MQTT
 * defaults are built from the id; the checks across tables run last.
 */
#include "config.h"

#include <map>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "toml_section.h"

namespace kovgw {

namespace {

void ReadGateway(Section &s, GatewayConfig &c)
{
    s.Str("id", c.id, true, "a gateway id of letters, digits, '-' or '_' (unique among the gateways on a broker)");
    // Skipped when the id is empty, so a missing id gets only the required-key error from Str, not
    // a second one.
    if (!c.id.empty() && c.id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") !=
                             std::string::npos)
        s.Error(*s.Get("id"), "id", "only letters, digits, '-' and '_' (the id is part of MQTT topics and client ids)");
    s.Str("status_file", c.statusFile, false);
    s.Choice("log_level", c.logLevel, {"debug", "info", "warning", "error"});
    s.Str("driver", c.driverPath, false);
    s.Int("status_interval_ms", c.statusIntervalMs, 100, 3600000);
    // The range is checked only when the key was read; otherwise the default 3.0 stands. For
    // example, 1.2 is rejected and 2 is accepted.
    if (s.Number("stale_after_intervals", c.staleFactor) && (c.staleFactor < 1.5 || c.staleFactor > 1000))
        s.Error(*s.Get("stale_after_intervals"), "stale_after_intervals", "a number 1.5..1000");
    s.Finish();
}

void ReadModbus(Section &s, ModbusConfig &m)
{
    // A [modbus] table turns Modbus on unless it says enabled = false. Without the table, the
    // struct default false keeps it off.
    m.enabled = true;
    s.Bool("enabled", m.enabled);
    s.Str("listen", m.listen, false, "an IP address to listen on (\"0.0.0.0\": all)");
    s.Int("port", m.port, 1, 65535);
    s.Int("unit_id", m.unitId, 0, 255);
    std::string order;
    // The flag changes only when the key is given; otherwise high word first stays.
    if (s.Choice("float_word_order", order, {"high_first", "low_first"}))
        m.floatHighWordFirst = order == "high_first";
    s.Int("max_clients", m.maxClients, 1, 256);
    s.Finish();
}

void ReadMqtt(Section &s, MqttConfig &m, const std::string &id)
{
    m.enabled = true;
    s.Bool("enabled", m.enabled);
    // The broker is required only when enabled, which is why 'enabled' must be read on the line
    // before.
    s.Str("broker", m.broker, m.enabled, "a broker address such as \"tcp://localhost:1883\"");
    s.Str("client_id", m.clientId, false);
    s.Str("prefix", m.prefix, false);
    s.Int("qos", m.qos, 0, 2);
    s.Bool("retain", m.retain);
    s.Int("heartbeat_ms", m.heartbeatMs, 100, 86400000);
    s.Str("username", m.username, false);
    s.Str("password", m.password, false);
    // The defaults derive from the gateway id: id "north" gives client "kovlyn-gateway-north" and
    // prefix "kovlyn/north".
    if (m.clientId.empty())
        m.clientId = "kovlyn-gateway-" + id;
    if (m.prefix.empty())
        m.prefix = "kovlyn/" + id;
    // Trailing slashes are trimmed, but one character is kept: "kovlyn/north//" becomes
    // "kovlyn/north", and "/" stays "/".
    while (m.prefix.size() > 1 && m.prefix.back() == '/')
        m.prefix.pop_back();
    if (m.prefix.find_first_of("+#") != std::string::npos)
        s.Error(*s.Get("prefix"), "prefix", "a topic prefix without the wildcards + and #");
    s.Finish();
}

void ReadPoint(Section &s, PointConfig &p)
{
    s.Str("name", p.name, true, "a point name of letters, digits, '-', '_' or '.'");
    if (!p.name.empty() &&
        p.name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") !=
            std::string::npos)
        s.Error(*s.Get("name"), "name", "only letters, digits, '-', '_' and '.' (the name is an MQTT topic level)");
    s.Str("address", p.address, true, "a point address such as \"05N0070012\" or \"N7:12\"");
    // Read through a local so that p.station stays empty when the key is absent. A given 0 still
    // counts as present.
    int32_t station = 0;
    if (s.Int("station", station, 0, 63))
        p.station = station;
    // A conventional form names no station; a 13-column text names its own in columns 0-1.
    const bool conventional = !p.address.empty() && kovhost::LooksConventional(p.address);
    // A conventional form such as "N7:12" cannot be resolved without a station key.
    if (conventional && !s.Get("station"))
        s.Error(*s.Get("address"), "address",
                "a 'station' key (0..63) with the form \"" + p.address + "\", which names no station");
    // The reverse case: a station key next to a 13-column address is an error even when its value
    // is 0.
    if (!conventional && p.station && !p.address.empty())
        s.Error(*s.Get("station"), "station",
                "no station: the 13-column address holds its station in columns 0-1; 'station' goes with forms like \"N7:12\"");
    // Left empty when absent, so the kind can later be guessed from the address.
    std::string kind;
    if (s.Choice("kind", kind, {"word", "bit", "float"}))
        p.kind = kind;
    s.Int("interval_ms", p.intervalMs, 10, 86400000);
    s.Bool("read_only", p.readOnly);
    // These follow the same pattern as station: the optionals stay empty unless the key is given.
    int reg = 0, coil = 0;
    if (s.Int("register", reg, 0, 65535))
        p.reg = reg;
    if (s.Int("coil", coil, 0, 65535))
        p.coil = coil;
    s.Number("gain", p.gain);
    s.Number("offset", p.offset);
    // When gain is absent, its default 1.0 never reaches this check.
    if (p.gain == 0.0)
        s.Error(*s.Get("gain"), "gain", "a number other than 0");
    // Saved for messages raised after this Section is gone, such as duplicate names and rejected
    // addresses.
    p.where = s.where();
    s.Finish();
}

void ReadChannel(Section &s, ChannelConfig &ch, size_t index, const std::string &file, std::vector<PointConfig> &points,
                 std::vector<std::string> &errors)
{
    s.Str("port", ch.line.port, true, "a serial port name such as \"/dev/ttyUSB0\" or \"COM1\"");
    s.Int("baud", ch.line.baud, 1, 65535);
    s.Int("data_bits", ch.line.dataBits, 5, 8);
    s.Choice("parity", ch.line.parity, {"none", "odd", "even", "mark", "space"});
    std::string stop;
    const toml::node *stopNode = s.Get("stop_bits");
    // Accepts the integer 1 or 2, or the string "1", "1.5" or "2", and stores the text. stop_bits
    // = 2 becomes "2"; a TOML float 1.5 is neither integer nor string and is rejected.
    if (stopNode) {
        if (const auto *i = stopNode->as_integer(); i && (i->get() == 1 || i->get() == 2))
            ch.line.stopBits = std::to_string(i->get());
        else if (const auto *str = stopNode->as_string(); str && (str->get() == "1" || str->get() == "1.5" || str->get() == "2"))
            ch.line.stopBits = str->get();
        else
            s.Error(*stopNode, "stop_bits", "1, 2 or \"1.5\"");
    }
    s.Int("timeout_ms", ch.line.timeoutMs, 10, 60000);
    s.Int("station_file", ch.line.channel, 1, 9999);
    int32_t own = 0;
    if (s.Int("own_station", own, 1, 63))
        ch.ownStation = own;
    s.Int("reopen_first_ms", ch.reopenFirstMs, 10, 3600000);
    s.Int("reopen_max_ms", ch.reopenCapMs, 10, 3600000);
    s.Int("station_first_ms", ch.stationFirstMs, 10, 3600000);
    s.Int("station_max_ms", ch.stationCapMs, 10, 3600000);
    std::string lineError;
    // The line is checked only when a port was read, so a missing port is not reported twice.
    // CheckLine also fills ch.options.
    if (!ch.line.port.empty() && !kovhost::CheckLine(ch.line, ch.options, lineError))
        s.Problem(s.where(), lineError);

    const toml::node *pts = s.Get("point");
    if (!pts) {
        s.Missing("point", "one or more [[channel.point]] tables");
    } else if (const auto *arr = pts->as_array(); !arr || !arr->is_array_of_tables()) {
        s.Error(*pts, "point", "[[channel.point]] tables");
    } else {
        size_t n = 0;
        for (const toml::node &node : *arr) {
            ++n;
            PointConfig p;
            p.channel = index;
            // n counts from 1, giving labels such as "channel 'line1' point 3". Each point shares
            // this channel's file and errors vector.
            Section ps(*node.as_table(), fmt::format("{} point {}", s.label(), n), file, errors);
            ReadPoint(ps, p);
            points.push_back(std::move(p));
        }
    }
    s.Finish();
}

} // namespace

// Returns true only when errors is empty at the end, so the caller should pass an empty vector.
bool LoadConfig(const std::string &path, GatewayConfig &c, std::vector<std::string> &errors)
{
    // Reset first so values from an earlier load cannot survive into this one.
    c = GatewayConfig{};
    c.file = path;
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error &e) {
        const auto &src = e.source();
        if (src.begin.line == 0)
            errors.push_back(fmt::format("{}: {}", path, e.description()));
        else
            errors.push_back(fmt::format("{}: {}", Where(path, src), e.description()));
        return false;
    }
    Section top(root, "top level", path, errors);
    if (const toml::table *g = SubTable(top, "gateway")) {
        Section s(*g, "[gateway]", path, errors);
        ReadGateway(s, c);
    } else {
        top.Missing("gateway", "a [gateway] table with the gateway's id");
    }
    if (const toml::table *m = SubTable(top, "modbus")) {
        Section s(*m, "[modbus]", path, errors);
        ReadModbus(s, c.modbus);
    }
    if (const toml::table *m = SubTable(top, "mqtt")) {
        Section s(*m, "[mqtt]", path, errors);
        ReadMqtt(s, c.mqtt, c.id);
    }
    const toml::node *chans = top.Get("channel");
    if (!chans) {
        top.Missing("channel", "one or more [[channel]] tables");
    } else if (const auto *arr = chans->as_array(); !arr || !arr->is_array_of_tables()) {
        top.Error(*chans, "channel", "[[channel]] tables");
    } else {
        for (const toml::node &node : *arr) {
            // This is taken before the push, so it equals the channel's final position and matches
            // every PointConfig::channel set inside ReadChannel.
            const size_t index = c.channels.size();
            ChannelConfig ch;
            // The default name comes from the 1-based position. A string 'name' key replaces it,
            // while a non-string one leaves the default.
            std::string name = fmt::format("channel {}", index + 1);
            if (const toml::node *n = node.as_table()->get("name"); n && n->is_string())
                name = n->as_string()->get();
            ch.name = name;
            Section s(*node.as_table(), "channel '" + name + "'", path, errors);
            std::string ignored;
            s.Str("name", ignored, false);
            ReadChannel(s, ch, index, path, c.points, errors);
            c.channels.push_back(std::move(ch));
        }
    }
    top.Finish();

    // Names and ports must be unique: a point name is an MQTT topic level.
    std::map<std::string, std::string> names, ports, channelNames;
    // Unnamed points are skipped here because they were already reported as missing a name.
    for (const PointConfig &p : c.points) {
        if (p.name.empty())
            continue;
        if (auto it = names.find(p.name); it != names.end())
            errors.push_back(fmt::format("{}: point name '{}' is already used at {}", p.where, p.name, it->second));
        else
            names[p.name] = p.where;
    }
    for (const ChannelConfig &ch : c.channels) {
        // A port used twice is reported with the channel that claimed it first. Ports compare as
        // exact text.
        if (!ch.line.port.empty() && !ports.emplace(ch.line.port, ch.name).second)
            errors.push_back(fmt::format("{}: channel '{}': port {} is already used by channel '{}'", path, ch.name,
                                         ch.line.port, ports[ch.line.port]));
        // Default names take part too: an explicit name "channel 2" collides with the default name
        // of an unnamed second channel.
        if (!channelNames.emplace(ch.name, ch.name).second)
            errors.push_back(fmt::format("{}: channel name '{}' is used twice", path, ch.name));
    }
    // Reported only when everything else passed, since with other errors the run already fails.
    if (errors.empty() && !c.modbus.enabled && !c.mqtt.enabled)
        errors.push_back(fmt::format("{}: neither [modbus] nor [mqtt] is configured: nobody would see the values", path));
    return errors.empty();
}

} // namespace kovgw
