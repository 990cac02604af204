/*
 * Turns fault text such as "nak", "sts=0x10,ext=0x05" or "bad-bcc:3" into faults, and FaultPlan
 * hands out at most one fault per request. Next serves queued specs first, each for its count of
 * requests in order. Once the queue is empty, it draws from a pool at a set rate using a seeded
 * generator. Name turns a fault back into the text ParseFault accepts, and kNames serves both
 * directions.
 */
#include "plc3sim/fault.h"

#include <cstdio>
#include <stdexcept>

namespace plc3sim {
namespace {

struct Named {
    const char* name;
    FaultKind kind;
};
// Status is not in the table, since it carries byte values and is parsed from "sts=" instead.
constexpr Named kNames[] = {
    {"silent", FaultKind::Silent},    {"nak", FaultKind::Nak},         {"enq", FaultKind::Enq},
    {"bad-bcc", FaultKind::BadBcc},   {"bad-tns", FaultKind::BadTns},  {"other-station", FaultKind::OtherStation},
    {"stray", FaultKind::Stray},      {"short", FaultKind::Short},     {"trailing", FaultKind::Trailing},
    {"slow", FaultKind::Slow},
};

// Accepts decimal or 0x-prefixed hex from 0 to 255, and the whole text must be used. "0x" alone is
// read as decimal, stops after the "0" and is rejected.
uint8_t ParseByte(const std::string& text, const std::string& whole) {
    size_t used = 0;
    unsigned long v = 0;
    try {
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        v = std::stoul(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
        if (hex) used += 2;
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || v > 255)
        throw std::invalid_argument("bad byte value '" + text + "' in fault '" + whole + "'");
    return static_cast<uint8_t>(v);
}

}  // namespace

std::string Fault::Name() const {
    if (kind == FaultKind::Status) {
        char buf[32];
        // The ext byte is shown only when sts is 0xF0.
        if (sts == 0xF0)
            std::snprintf(buf, sizeof buf, "sts=0x%02X,ext=0x%02X", sts, ext);
        else
            std::snprintf(buf, sizeof buf, "sts=0x%02X", sts);
        return buf;
    }
    for (const auto& n : kNames)
        if (n.kind == kind) return n.name;
    return "?";
}

Fault ParseFault(const std::string& text) {
    Fault f;
    for (const auto& n : kNames)
        if (text == n.name) {
            f.kind = n.kind;
            return f;
        }
    // For "sts=0x10,ext=0x05", sts is taken from the text between "sts=" and the comma, and ext
    // from what follows "ext=".
    if (text.rfind("sts=", 0) == 0) {
        f.kind = FaultKind::Status;
        const size_t comma = text.find(',');
        f.sts = ParseByte(text.substr(4, comma == std::string::npos ? std::string::npos : comma - 4), text);
        if (comma != std::string::npos) {
            const std::string ext = text.substr(comma + 1);
            if (ext.rfind("ext=", 0) != 0) throw std::invalid_argument("expected ext=0xNN after the comma in '" + text + "'");
            f.ext = ParseByte(ext.substr(4), text);
        }
        return f;
    }
    throw std::invalid_argument("unknown fault '" + text +
                                "' (silent, nak, enq, bad-bcc, bad-tns, other-station, sts=0xNN[,ext=0xNN], "
                                "stray, short, trailing, slow)");
}

FaultSpec ParseFaultSpec(const std::string& text) {
    FaultSpec s;
    // The last colon separates the count, which must be 1 to 1000000; without a colon the
    // FaultSpec's default count stands.
    const size_t colon = text.rfind(':');
    s.fault = ParseFault(text.substr(0, colon));
    if (colon != std::string::npos) {
        const std::string n = text.substr(colon + 1);
        size_t used = 0;
        unsigned long v = 0;
        try {
            v = std::stoul(n, &used, 10);
        } catch (const std::exception&) {
            used = 0;
        }
        if (n.empty() || used != n.size() || v == 0 || v > 1000000)
            throw std::invalid_argument("bad request count '" + n + "' in fault '" + text + "'");
        s.count = unsigned(v);
    }
    return s;
}

std::vector<Fault> AllFaultKinds() {
    std::vector<Fault> all;
    // One entry per named kind plus a Status entry with sts 0x10; the named kinds carry the same
    // sts but never use it.
    for (const auto& n : kNames) all.push_back(Fault{n.kind, 0x10, 0});
    all.push_back(Fault{FaultKind::Status, 0x10, 0});
    return all;
}

void FaultPlan::Add(const Fault& fault, unsigned count) {
    if (count > 0) queue_.push_back(FaultSpec{fault, count});
}

void FaultPlan::SetRate(double rate, uint32_t seed, std::vector<Fault> pool) {
    // An empty pool forces the rate to 0, so Next never picks from nothing. Seeding here makes the
    // draws repeat for the same seed.
    rate_ = pool.empty() ? 0 : rate;
    pool_ = std::move(pool);
    rng_.seed(seed);
}

void FaultPlan::Clear() {
    queue_.clear();
    rate_ = 0;
    pool_.clear();
}

// After Add(nak, 2), the next two calls return nak, and only then does the random rate apply; a
// rate of 1 or more makes every later call return a fault.
std::optional<Fault> FaultPlan::Next() {
    if (!queue_.empty()) {
        const Fault f = queue_.front().fault;
        if (--queue_.front().count == 0) queue_.pop_front();
        return f;
    }
    if (rate_ > 0) {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (chance(rng_) < rate_) {
            std::uniform_int_distribution<size_t> pick(0, pool_.size() - 1);
            return pool_[pick(rng_)];
        }
    }
    return std::nullopt;
}

}  // namespace plc3sim
