// The Modbus TCP server (libmodbus): a thread accepts clients, each client
// has its own thread. Reads are answered from the point store, and only with
// good values: a point that is stale or bad turns the whole answer into
// exception 0x0B (gateway target device failed to respond). Writes go to the
// controller; the answer waits for its result.
#ifndef KOVLYN_GATEWAY_MODBUS_SERVER_H
#define KOVLYN_GATEWAY_MODBUS_SERVER_H

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "modbus_map.h"
#include "store.h"
#include "writes.h"

namespace kovgw {

// Per client address: a client that connects for every request (as mbpoll
// does) is still one client.
struct ClientCounters {
    std::string address;
    unsigned connected = 0; // connections open now
    uint64_t connections = 0, requests = 0, exceptions = 0, writes = 0;
};

class ModbusServer {
public:
    ModbusServer(const GatewayConfig &config, PointStore &store, Writer &writer);
    ~ModbusServer();
    // Binds and listens; false with the reason.
    bool Start(std::string &error);
    // Closes the listening socket and every client connection, joins the threads.
    void Stop();
    std::vector<ClientCounters> Counters() const;

private:
    void AcceptLoop();
    void Serve(int fd, std::string address);
    // Answers one request: a normal reply or an exception.
    void Handle(void *ctx, const uint8_t *query, int length, const std::string &address);

    const GatewayConfig &config_;
    PointStore &store_;
    Writer &writer_;
    ModbusMap map_;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    mutable std::mutex lock_; // guards what follows
    std::vector<std::thread> clientThreads_;
    std::set<int> clientFds_;
    std::vector<std::thread::id> finished_; // client threads that have ended
    std::map<std::string, ClientCounters> clients_;
};

} // namespace kovgw

#endif
