// The gateway's counters as JSON (per channel, station and client), written
// to the status file for `kovlyn-gateway --status` and published on MQTT.
#ifndef KOVLYN_GATEWAY_REPORT_H
#define KOVLYN_GATEWAY_REPORT_H

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modbus_server.h"
#include "mqtt_bridge.h"
#include "poller.h"

namespace kovgw {

nlohmann::json CountersJson(const GatewayConfig &config, const std::vector<std::unique_ptr<Poller>> &pollers,
                            const ModbusServer *modbus, const MqttBridge *mqtt);
// Writes the file whole (a temporary file renamed over it). false on failure.
bool WriteStatusFile(const std::string &path, const nlohmann::json &status);
// `kovlyn-gateway --status CONFIG`: prints the status file; 0, or 1 when it
// is missing or has not been renewed for a while (the gateway is not running).
int ShowStatus(const GatewayConfig &config);

} // namespace kovgw

#endif
