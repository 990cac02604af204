// Soak: mixed transfers through KovMain against simulated controllers that
// inject random faults, every transaction checked against the simulator's
// table and its log of what it received and what it did.
//   kovlyn_soak [TRANSACTIONS] [SEED] [FAULT_RATE]
// Exits 0 when every transaction passed its checks.
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kovlyn/kovlyn.h"
#include "plc3sim/simulator.h"

namespace {
size_t g_hostMessages = 0;
} // namespace

// Status messages come by the hundred; they are only counted.
extern "C" __attribute__((visibility("default"))) void err(int, const char *, ...) { ++g_hostMessages; }

namespace {

using Clock = std::chrono::steady_clock;
using plc3sim::Exchange;
using plc3sim::FaultKind;
using plc3sim::LogicalAddress;

constexpr uint32_t kTimeout = 10;          // read timeout, hundredths of a second
constexpr int kAttempts = 5;
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;
constexpr auto kSlowGap = std::chrono::milliseconds(1);
const int kStations[] = {1, 5, 0x2A};

// One file of the mix: where its points lie and how wide a value is.
struct FileKind {
    char letter;
    uint16_t file;
    uint16_t elements;
    int wordsPerValue;  // 2 for F
    bool structured;    // T: three words per element, addressed by sub-element
};
const FileKind kFiles[] = {{'N', 7, 1000, 1, false}, {'F', 8, 300, 2, false}, {'B', 3, 64, 1, false},
                           {'T', 4, 20, 1, false}};

enum class Op { ReadValue, ReadBit, ReadBlock, WriteValue, WriteBit, WriteBlock };
const char *const kOpNames[] = {"read value", "read bit", "read block", "write value", "write bit", "write block"};

struct Counts {
    uint64_t transactions = 0, parts = 0, split = 0, attempts = 0, retries = 0, faults = 0, failures = 0;
    uint64_t wrongValues = 0, badWrites = 0, unexplained = 0, tooSlow = 0, tnsErrors = 0, guardErrors = 0;
    uint64_t bufferTouched = 0, badResults = 0;
    double slowest = 0;
    uint64_t Problems() const
    {
        return wrongValues + badWrites + unexplained + tooSlow + tnsErrors + guardErrors + bufferTouched + badResults;
    }
};

struct Line {
    std::unique_ptr<plc3sim::Simulator> sim;
    std::string link;
    ChannelBlock channel{};
    int station = 0;
};

int32_t Call(ChannelBlock *channel, int command, void *params)
{
    DriverRequest request{};
    request.channel = channel;
    request.command = command;
    request.params = params;
    return KovMain(&request);
}

// The words of `count` table words from the start address, or empty.
std::vector<uint16_t> TableWords(plc3sim::Simulator &sim, const LogicalAddress &at, size_t count)
{
    return sim.WithTable([&](plc3sim::DataTable &t) {
        std::vector<uint16_t> out;
        t.ReadWords(at, count, out);
        return out;
    });
}

class Soak {
public:
    Soak(uint32_t seed, double rate) : rng_(seed), rate_(rate), seed_(seed) {}
    bool Open();
    void Close();
    void RunOne(uint64_t number);
    const Counts &Result() const { return c_; }

private:
    void Fail(uint64_t *counter, const std::string &what)
    {
        ++*counter;
        if (reported_++ < 20)
            std::fprintf(stderr, "soak: transaction %" PRIu64 ": %s\n", number_, what.c_str());
    }
    int Rand(int n) { return int(rng_() % uint32_t(n)); }

    std::mt19937 rng_;
    double rate_;
    uint32_t seed_;
    std::vector<Line> lines_;
    Counts c_;
    uint64_t number_ = 0;
    int reported_ = 0;
};

bool Soak::Open()
{
    lines_.resize(sizeof kStations / sizeof kStations[0]);
    for (size_t i = 0; i < lines_.size(); ++i) {
        Line &l = lines_[i];
        l.station = kStations[i];
        plc3sim::SimulatorOptions options;
        options.station = uint8_t(l.station);
        options.slowGap = kSlowGap;
        options.logLimit = 0;
        l.sim = std::make_unique<plc3sim::Simulator>(plc3sim::DataTable::Demo(), options);
        l.sim->SetFaultRate(rate_, seed_ + uint32_t(i) * 7919u);
        const std::string slave = l.sim->StartPty();
        char link[16];
        std::snprintf(link, sizeof link, "/tmp/k%04d%zu", int(getpid() % 10000), i);
        l.link = link;
        unlink(link);
        if (symlink(slave.c_str(), link) != 0) {
            std::perror("symlink");
            return false;
        }
        OpenParams open{};
        std::snprintf(open.portName, sizeof open.portName, "%s", link);
        open.enable = 1;
        open.timeout = kTimeout;
        open.line = LineParams{19200, 8, 0, 0};
        if (Call(&l.channel, KOV_CMD_OPEN_CHANNEL, &open) != 0) {
            std::fprintf(stderr, "soak: cannot open %s\n", link);
            return false;
        }
        l.channel.tns = int16_t(rng_());
    }
    return true;
}

void Soak::Close()
{
    for (Line &l : lines_) {
        Call(&l.channel, KOV_CMD_CLOSE_CHANNEL, nullptr);
        l.sim->Stop();
        unlink(l.link.c_str());
    }
}

// Waits until the simulator logged `count` requests (the last reply may be
// published a moment after the driver has read it).
std::vector<Exchange> LogOf(plc3sim::Simulator &sim, size_t count)
{
    const auto end = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        std::vector<Exchange> log = sim.Log();
        if (log.size() >= count || Clock::now() > end)
            return log;
        usleep(200);
    }
}

// The simulator carried the request out (whatever then happened to its reply).
bool Performed(const Exchange &e) { return e.outcome && e.outcome->sts == 0; }

void Soak::RunOne(uint64_t number)
{
    number_ = number;
    Line &line = lines_[size_t(Rand(int(lines_.size())))];
    const FileKind &f = kFiles[Rand(4)];
    Op op = Op(Rand(6));
    if (f.letter == 'F' && (op == Op::ReadBit || op == Op::WriteBit))
        op = op == Op::ReadBit ? Op::ReadValue : Op::WriteValue;
    const bool block = op == Op::ReadBlock || op == Op::WriteBlock;
    const bool isRead = op == Op::ReadValue || op == Op::ReadBit || op == Op::ReadBlock;
    const bool bit = op == Op::ReadBit || op == Op::WriteBit;

    // Positions count in values; a T file's in words, control, PRE and ACC
    // of each element in turn, as its blocks walk them.
    const bool timer = f.letter == 'T';
    const int valueWords = f.letter == 'F' ? 2 : 1;
    const int units = timer ? f.elements * 3 : f.elements;
    int count = 1;
    if (block) {
        count = Rand(5) == 0 ? 1 : 1 + Rand(f.letter == 'F' ? 150 : 300);
        if (f.letter == 'B' || timer)
            count = 1 + Rand(60);
    }
    int first = Rand(units - count + 1);
    if (timer && bit)  // the bits of a timer lie in its control word
        first -= first % 3;
    const int perRequest = f.letter == 'F' ? 63 : 127;
    const int parts = block ? (count + perRequest - 1) / perRequest : 1;
    const int bitNumber = bit ? Rand(16) : KOV_NO_BIT;

    LogicalAddress at;
    at.section = plc3sim::SectionByLetter(f.letter)->section;
    at.file = f.file;
    at.element = uint16_t(timer ? first / 3 : first);
    uint32_t sub = 3;
    if (timer) {
        sub = uint32_t(first % 3);
        at.mask = plc3sim::kMaskFileElementSub;
        at.subElement = uint8_t(sub);
    }
    const size_t words = size_t(count * valueWords);

    // The host's buffer with guard bytes on both sides. Commands 5 and 7
    // carry the value two bytes into the buffer.
    const size_t offset = block ? 0 : 2;
    const size_t dataBytes = offset + words * 2;
    std::vector<uint8_t> memory(kGuard + dataBytes + kGuard, kGuardByte);
    uint8_t *data = memory.data() + kGuard;
    for (size_t i = 0; i < dataBytes; ++i)
        data[i] = uint8_t(rng_());
    if (!isRead) {
        for (int i = 0; i < count; ++i) {
            uint8_t *v = data + offset + size_t(i) * valueWords * 2;
            if (f.letter == 'F') {
                const float x = float(Rand(40001) - 20000) * 0.25f;
                std::memcpy(v, &x, 4);
            } else if (bit) {
                v[0] = uint8_t(Rand(2));
                v[1] = 0;
            }
        }
    }
    const std::vector<uint8_t> before(memory);
    const std::vector<uint16_t> tableBefore = TableWords(*line.sim, at, words);

    IoRequest io{};
    io.station = line.station;
    io.fileType = f.letter;
    io.packedAddress = uint32_t(at.element) | uint32_t(f.file) << 16 | sub << 28;
    io.bitNumber = bitNumber;
    io.count = count;
    io.data = data;
    const int command = op == Op::ReadValue || op == Op::ReadBit ? KOV_CMD_READ_VALUE
                        : op == Op::ReadBlock                    ? KOV_CMD_READ_BLOCK
                        : op == Op::WriteBlock                   ? KOV_CMD_WRITE_BLOCK
                                                                 : KOV_CMD_WRITE_VALUE;
    line.sim->ClearLog();
    const uint16_t tnsBefore = uint16_t(line.channel.tns);
    const auto start = Clock::now();
    const int32_t result = Call(&line.channel, command, &io);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint16_t attempts = uint16_t(uint16_t(line.channel.tns) - tnsBefore);

    ++c_.transactions;
    c_.parts += unsigned(parts);
    c_.split += parts > 1;
    c_.attempts += attempts;
    const std::string what = std::string(kOpNames[int(op)]) + " " + f.letter + std::to_string(f.file) + " at " +
                             std::to_string(first) + " count " + std::to_string(count) + " station " +
                             std::to_string(line.station) + " result " + std::to_string(result);

    if (result < 0 || result > 2)
        Fail(&c_.badResults, what + ": result out of range");
    for (size_t i = 0; i < kGuard; ++i)
        if (memory[i] != kGuardByte || memory[kGuard + dataBytes + i] != kGuardByte) {
            Fail(&c_.guardErrors, what + ": bytes outside the buffer changed");
            break;
        }

    // Bound: every part five attempts, each a few read timeouts and a slow
    // reply of at most 300 bytes, with room for a loaded machine.
    const double bound = parts * kAttempts * (3 * kTimeout / 100.0 + 0.3 + 0.5);
    c_.slowest = std::max(c_.slowest, seconds);
    if (seconds > bound)
        Fail(&c_.tooSlow, what + ": took " + std::to_string(seconds) + " s");

    // The requests the simulator received: one per attempt, transaction
    // numbers counting up from the channel's.
    const std::vector<Exchange> log = LogOf(*line.sim, attempts);
    if (log.size() != attempts) {
        Fail(&c_.tnsErrors, what + ": " + std::to_string(attempts) + " attempts, simulator saw " +
                                std::to_string(log.size()) + " requests");
        return;
    }
    for (size_t i = 0; i < log.size(); ++i) {
        if (!log[i].request || log[i].request->tns != uint16_t(tnsBefore + 1 + i)) {
            Fail(&c_.tnsErrors, what + ": request " + std::to_string(i) + " has the wrong transaction number");
            return;
        }
        c_.faults += log[i].fault.has_value();
    }

    // Group the attempts by part: each part's request starts at its own element.
    std::vector<std::vector<const Exchange *>> byPart(static_cast<size_t>(parts));
    for (const Exchange &e : log) {
        const plc3sim::LogicalAddress &a = e.request->address;
        const int unit = timer ? a.element * 3 + a.subElement : a.element;
        const int part = (unit - first) / perRequest;
        if (part < 0 || part >= parts) {
            Fail(&c_.tnsErrors, what + ": a request outside the block");
            return;
        }
        byPart[size_t(part)].push_back(&e);
    }
    int failedPart = parts;
    if (result != 0) {
        ++c_.failures;
        while (failedPart > 0 && byPart[size_t(failedPart - 1)].empty())
            --failedPart;
        --failedPart;
        const auto &tries = byPart[size_t(failedPart)];
        bool explained = tries.size() == kAttempts;
        for (const Exchange *e : tries)
            explained = explained && e->fault;
        if (!explained)
            Fail(&c_.unexplained, what + ": failed without a fault in each of five attempts");
    }
    for (int p = 0; p < parts; ++p) {
        const size_t n = byPart[size_t(p)].size();
        if (n > 0)
            c_.retries += n - 1;
        if (p < failedPart && (n == 0 || n > kAttempts))
            Fail(&c_.tnsErrors, what + ": part " + std::to_string(p) + " made " + std::to_string(n) + " attempts");
    }

    const std::vector<uint16_t> tableAfter = TableWords(*line.sim, at, words);
    if (isRead) {
        if (result != 0) {
            if (memory != before)
                Fail(&c_.bufferTouched, what + ": a failed read changed the host's buffer");
            return;
        }
        if (bit) {
            const uint16_t expected = uint16_t((tableAfter[0] >> bitNumber) & 1u);
            if (data[2] != uint8_t(expected) || data[3] != 0)
                Fail(&c_.wrongValues, what + ": bit read wrong");
            return;
        }
        for (int i = 0; i < count; ++i) {
            const uint8_t *v = data + offset + size_t(i) * valueWords * 2;
            bool same;
            if (f.letter == 'F') {
                const float expected =
                    plc3sim::DecodePlc3Float(plc3sim::Plc3Float{tableAfter[size_t(2 * i)], tableAfter[size_t(2 * i + 1)]});
                same = std::memcmp(v, &expected, 4) == 0;
            } else {
                same = uint16_t(v[0] | v[1] << 8) == tableAfter[size_t(i)];
            }
            if (!same) {
                Fail(&c_.wrongValues, what + ": value " + std::to_string(i) + " differs from the table");
                return;
            }
        }
        return;
    }

    // A write: each value is the new one where its part was performed,
    // the old one where it was not.
    for (int i = 0; i < count; ++i) {
        const int p = i / perRequest;
        bool written = p < failedPart;
        if (p == failedPart)
            for (const Exchange *e : byPart[size_t(p)])
                written = written || Performed(*e);
        const uint8_t *v = data + offset + size_t(i) * valueWords * 2;
        std::vector<uint16_t> want(static_cast<size_t>(valueWords));
        if (!written) {
            for (int w = 0; w < valueWords; ++w)
                want[size_t(w)] = tableBefore[size_t(i * valueWords + w)];
        } else if (f.letter == 'F') {
            float x;
            std::memcpy(&x, v, 4);
            const plc3sim::Plc3Float e = plc3sim::EncodePlc3Float(x);
            want = {e.word0, e.word1};
        } else if (bit) {
            const uint16_t mask = uint16_t(1u << bitNumber);
            want[0] = uint16_t(v[0] == 1 ? tableBefore[0] | mask : tableBefore[0] & ~mask);
        } else {
            want[0] = uint16_t(v[0] | v[1] << 8);
        }
        for (int w = 0; w < valueWords; ++w)
            if (tableAfter[size_t(i * valueWords + w)] != want[size_t(w)]) {
                Fail(&c_.badWrites, what + ": value " + std::to_string(i) + (written ? " not written" : " changed"));
                return;
            }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
    const uint32_t seed = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1;
    const double rate = argc > 3 ? std::atof(argv[3]) : 0.2;
    std::printf("soak: %" PRIu64 " transactions, seed %u, fault rate %.2f per request, %zu stations\n", n, seed, rate,
                sizeof kStations / sizeof kStations[0]);
    std::fflush(stdout);
    Soak soak(seed, rate);
    if (!soak.Open())
        return 2;
    const auto start = Clock::now();
    for (uint64_t i = 1; i <= n; ++i) {
        soak.RunOne(i);
        if (i % 10000 == 0) {
            std::printf("  %" PRIu64 " transactions, %" PRIu64 " problems\n", i, soak.Result().Problems());
            std::fflush(stdout);
        }
    }
    soak.Close();
    const Counts &c = soak.Result();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("transactions      %" PRIu64 " (%" PRIu64 " split into several requests)\n", c.transactions, c.split);
    std::printf("requests sent     %" PRIu64 "\n", c.attempts);
    std::printf("faults injected   %" PRIu64 "\n", c.faults);
    std::printf("retries           %" PRIu64 "\n", c.retries);
    std::printf("failures          %" PRIu64 " (each with a fault in all five attempts of a request)\n", c.failures);
    std::printf("wrong values      %" PRIu64 "\n", c.wrongValues);
    std::printf("wrong writes      %" PRIu64 "\n", c.badWrites);
    std::printf("unexplained fails %" PRIu64 "\n", c.unexplained);
    std::printf("transaction nos   %" PRIu64 " wrong\n", c.tnsErrors);
    std::printf("over the bound    %" PRIu64 " (slowest call %.3f s)\n", c.tooSlow, c.slowest);
    std::printf("guard bytes       %" PRIu64 " changed, failed reads that touched the buffer %" PRIu64 "\n",
                c.guardErrors, c.bufferTouched);
    std::printf("driver messages   %zu\n", g_hostMessages);
    std::printf("time              %.1f s (%.2f ms per transaction)\n", seconds,
                c.transactions ? seconds * 1000 / double(c.transactions) : 0.0);
    return c.Problems() == 0 && c.badResults == 0 ? 0 : 1;
}
