// Faults the simulator can put on the line, one request at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace plc3sim {

enum class FaultKind {
    Silent,        // no answer at all; the request is not performed
    Nak,           // DLE NAK instead of DLE ACK; not performed
    Enq,           // DLE ENQ instead of DLE ACK; not performed
    BadBcc,        // reply with a wrong block check
    BadTns,        // reply with another transaction number
    OtherStation,  // reply whose SRC is another station
    Status,        // reply with the given STS (and EXT STS); not performed
    Stray,         // a stray byte between DLE ACK and the reply's DLE STX
    Short,         // reply cut off halfway, then silence
    Trailing,      // garbage after the reply's block check
    Slow,          // reply bytes paced slowly (each within a read timeout)
};

struct Fault {
    FaultKind kind = FaultKind::Silent;
    uint8_t sts = 0x10;  // Status only
    uint8_t ext = 0x00;  // Status with sts 0xF0 only
    std::string Name() const;  // e.g. "bad-bcc", "sts=0xF0,ext=0x05"
};

// "KIND" or "KIND:N" (N requests, default 1), KIND as Fault::Name gives it;
// sts=0xNN[,ext=0xNN] takes hex (0x prefix optional) or decimal.
// Throws std::invalid_argument.
struct FaultSpec {
    Fault fault;
    unsigned count = 1;
};
FaultSpec ParseFaultSpec(const std::string& text);
Fault ParseFault(const std::string& text);
std::vector<Fault> AllFaultKinds();  // one of each, sts=0x10 for Status

// Queued faults first (in the order added, each for its count of requests),
// then, if a rate is set, a random fault from the pool with that probability.
class FaultPlan {
public:
    void Add(const Fault& fault, unsigned count = 1);
    void SetRate(double rate, uint32_t seed, std::vector<Fault> pool = AllFaultKinds());
    void Clear();
    std::optional<Fault> Next();  // called once per request addressed to us
    bool Empty() const { return queue_.empty() && rate_ <= 0; }

private:
    std::deque<FaultSpec> queue_;
    double rate_ = 0;
    std::vector<Fault> pool_;
    std::mt19937 rng_;
};

}  // namespace plc3sim
