// A write to a configured point, routed to the thread of its channel, and
// the wait for the controller's result. Shared by the Modbus and MQTT sides.
#ifndef KOVLYN_GATEWAY_WRITES_H
#define KOVLYN_GATEWAY_WRITES_H

#include <memory>
#include <vector>

#include "poller.h"

namespace kovgw {

class Writer {
public:
    Writer(const GatewayConfig &config, std::vector<std::unique_ptr<Poller>> &pollers)
        : config_(config), pollers_(pollers)
    {
    }
    // Queues the write on the point's channel.
    std::future<WriteOutcome> Start(size_t point, std::vector<kovhost::Value> values);
    // Waits for a started write, at most as long as the channel could retry.
    WriteOutcome Finish(size_t point, std::future<WriteOutcome> &pending);
    WriteOutcome Write(size_t point, std::vector<kovhost::Value> values);

private:
    const GatewayConfig &config_;
    std::vector<std::unique_ptr<Poller>> &pollers_;
};

} // namespace kovgw

#endif
