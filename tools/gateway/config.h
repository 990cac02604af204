// The gateway's configuration file (TOML): the gateway, its serial channels
// and their points, the Modbus TCP side and the MQTT side. Loading checks
// everything before anything starts; each error names the file, the line and
// column, the key and what was expected there.
#ifndef KOVLYN_GATEWAY_CONFIG_H
#define KOVLYN_GATEWAY_CONFIG_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver.h"
#include "line.h"
#include "points.h"

namespace kovgw {

struct PointConfig {
    std::string name;
    std::string address;       // as written: 13 columns ("05N0070012") or a conventional form ("N7:12")
    std::optional<int32_t> station; // the station of a conventional form (0..63); a 13-column text holds its own
    std::optional<std::string> kind; // "word", "bit", "float"; else guessed from the address
    kovhost::Point point;      // parsed by the driver (ResolvePoints)
    size_t channel = 0;        // index into GatewayConfig::channels
    uint32_t intervalMs = 1000;
    bool readOnly = false;
    std::optional<int> reg;    // first Modbus register (a float takes two)
    std::optional<int> coil;   // Modbus coil (bits)
    double gain = 1.0;         // MQTT value = raw * gain + offset
    double offset = 0.0;
    std::string where;         // "FILE:LINE:COL" of its table, for later messages
};

struct ChannelConfig {
    std::string name;
    kovhost::LineArgs line;
    kovhost::LineOptions options; // checked line settings
    std::optional<int32_t> ownStation;
    uint32_t reopenFirstMs = 1000, reopenCapMs = 30000;
    uint32_t stationFirstMs = 1000, stationCapMs = 30000;
};

struct ModbusConfig {
    bool enabled = false;
    std::string listen = "0.0.0.0";
    int port = 502;
    int unitId = 1;
    bool floatHighWordFirst = true;
    int maxClients = 16;
};

struct MqttConfig {
    bool enabled = false;
    std::string broker;   // tcp://host:port
    std::string clientId; // default kovlyn-gateway-ID
    std::string prefix;   // default kovlyn/ID
    int qos = 1;
    bool retain = true;
    uint32_t heartbeatMs = 60000;
    std::string username, password;
};

struct GatewayConfig {
    std::string file;
    std::string id;
    std::string statusFile;
    std::string logLevel = "info";
    std::string driverPath;
    uint32_t statusIntervalMs = 5000;
    double staleFactor = 3.0; // a good value turns stale after this many intervals without a read
    std::vector<ChannelConfig> channels;
    std::vector<PointConfig> points;
    ModbusConfig modbus;
    MqttConfig mqtt;
};

// Reads and checks the file. On failure `errors` holds one line per problem
// ("gw.toml:12:1: channel 'line1' point 'level': key 'interval_ms': expected ...").
bool LoadConfig(const std::string &path, GatewayConfig &config, std::vector<std::string> &errors);
// Parses every point address with the driver (commands 3 and 4) and checks
// the Modbus map; errors as LoadConfig's.
bool ResolvePoints(kovhost::Driver &driver, GatewayConfig &config, std::vector<std::string> &errors);

} // namespace kovgw

#endif
