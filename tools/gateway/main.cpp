// kovlyn-gateway: PLC-3 data for Modbus TCP and MQTT clients. Reads the
// configuration, checks all of it, then runs a thread per channel, the Modbus
// server and the MQTT bridge until SIGTERM or SIGINT.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "driver.h"
#include "log.h"
#include "modbus_server.h"
#include "mqtt_bridge.h"
#include "poller.h"
#include "report.h"
#include "writes.h"

#ifndef KOVLYN_BUILD_DRIVER
#define KOVLYN_BUILD_DRIVER ""
#endif

using namespace kovgw;

namespace {

const char kUsage[] =
    "usage: kovlyn-gateway CONFIG            run the gateway until SIGTERM or SIGINT\n"
    "       kovlyn-gateway --check CONFIG    check the configuration and its point addresses\n"
    "       kovlyn-gateway --status CONFIG   show the counters of the gateway running with CONFIG\n";

void PrintErrors(const std::vector<std::string> &errors)
{
    for (const std::string &e : errors)
        std::fprintf(stderr, "%s\n", e.c_str());
    std::fprintf(stderr, "kovlyn-gateway: the configuration has %zu error%s; nothing was started\n", errors.size(),
                 errors.size() == 1 ? "" : "s");
}

int Run(GatewayConfig &config, bool checkOnly)
{
    std::string error;
    const kovhost::KovMainFunction entry = kovhost::FindDriver(config.driverPath, KOVLYN_BUILD_DRIVER, error);
    if (!entry) {
        Log(Level::Error, "{}", error);
        return 1;
    }
    kovhost::Driver driver(entry);
    std::vector<std::string> errors;
    if (!ResolvePoints(driver, config, errors)) {
        PrintErrors(errors);
        return 2;
    }
    if (checkOnly) {
        std::printf("%s: %zu channel%s, %zu point%s: fine\n", config.file.c_str(), config.channels.size(),
                    config.channels.size() == 1 ? "" : "s", config.points.size(), config.points.size() == 1 ? "" : "s");
        return 0;
    }

    // Signals are taken by this thread alone (sigtimedwait below); every
    // thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    PointStore store(config);
    std::vector<std::unique_ptr<Poller>> pollers;
    for (size_t i = 0; i < config.channels.size(); ++i)
        pollers.push_back(std::make_unique<Poller>(driver, config, i, store));
    Writer writer(config, pollers);
    std::unique_ptr<ModbusServer> modbus;
    if (config.modbus.enabled) {
        modbus = std::make_unique<ModbusServer>(config, store, writer);
        if (!modbus->Start(error)) {
            Log(Level::Error, "{}", error);
            return 1;
        }
    }
    std::unique_ptr<MqttBridge> mqtt;
    auto counters = [&] { return CountersJson(config, pollers, modbus.get(), mqtt.get()); };
    for (auto &p : pollers)
        p->Start();
    if (config.mqtt.enabled) {
        mqtt = std::make_unique<MqttBridge>(config, store, writer, counters);
        mqtt->Start();
    }
    Log(Level::Info, "gateway '{}' running: {} channels, {} points", config.id, config.channels.size(),
        config.points.size());

    int signal = 0;
    while (signal <= 0) {
        if (!config.statusFile.empty() && !WriteStatusFile(config.statusFile, counters()))
            Log(Level::Warning, "cannot write the status file {}", config.statusFile);
        timespec wait{static_cast<time_t>(config.statusIntervalMs / 1000),
                      static_cast<long>(config.statusIntervalMs % 1000) * 1000000L};
        signal = sigtimedwait(&stopSignals, nullptr, &wait);
    }
    Log(Level::Info, "{}: stopping", strsignal(signal));
    if (modbus)
        modbus->Stop(); // no new requests; writes in progress finish first
    for (auto &p : pollers)
        p->Stop(); // ports closed, every point marked bad
    if (mqtt)
        mqtt->Stop(); // the last state of each point, then "offline"
    if (!config.statusFile.empty())
        WriteStatusFile(config.statusFile, counters());
    Log(Level::Info, "gateway '{}' stopped", config.id);
    return 0;
}

// A service may be started with standard input, output or error closed. The
// next socket would then get descriptor 2 and the log would be written into
// a Modbus client's connection: give the missing ones /dev/null instead.
void KeepStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd)
            return;
}

} // namespace

int main(int argc, char **argv)
{
    KeepStandardDescriptors();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf("%s", kUsage);
        return 0;
    }
    std::string mode, path;
    if (args.size() == 1 && args[0].rfind("--", 0) != 0) {
        path = args[0];
    } else if (args.size() == 2 && (args[0] == "--check" || args[0] == "--status")) {
        mode = args[0];
        path = args[1];
    } else {
        std::fprintf(stderr, "%s", kUsage);
        return 64;
    }
    GatewayConfig config;
    std::vector<std::string> errors;
    if (!LoadConfig(path, config, errors)) {
        PrintErrors(errors);
        return 2;
    }
    Level level = Level::Info;
    ParseLevel(config.logLevel, level);
    SetLogLevel(level);
    LogDriverMessages();
    if (mode == "--status")
        return ShowStatus(config);
    return Run(config, mode == "--check");
}
