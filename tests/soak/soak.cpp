// The soak's transactions: how one is chosen, run and checked; see soak.h.
#include "soak.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;
using plc3sim::Exchange;
using plc3sim::LogicalAddress;

// Given to each channel as its read timeout at open. Ten hundredths is 100 ms, and the bound in
// RunOne counts three of these, 0.3 s, per attempt.
constexpr uint32_t kTimeout = 10; // read timeout, hundredths of a second
// A failed request counts as explained only when its part shows exactly this many attempts, each
// with a fault. It also multiplies the time bound.
constexpr size_t kAttempts = 5;
// The host buffer has this many guard bytes on each side. RunOne checks that they still hold
// kGuardByte after every call.
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;
// Passed to every simulator as its slowGap option.
constexpr auto kSlowGap = std::chrono::milliseconds(1);
// The stations on each line.
const std::vector<int> kLines[] = {{1, 3}, {5, 6}, {0x2A, 0x3F}};

// One file of the mix: its letter, number and size in elements.
struct FileKind {
    char letter;
    uint16_t file;
    // This counts elements, not words. For a T file, Pick multiplies it by three, so 20 timers
    // give 60 word positions.
    uint16_t elements;
};
// Pick chooses among these with Rand(4), so this array must keep exactly four entries.
const FileKind kFiles[] = {{'N', 7, 1000}, {'F', 8, 300}, {'B', 3, 64}, {'T', 4, 20}};

// The order matters: kOpNames is indexed by int(op), and Pick draws Op(Rand(6)).
enum class Op { ReadValue, ReadBit, ReadBlock, WriteValue, WriteBit, WriteBlock };
const char *const kOpNames[] = {"read value", "read bit", "read block", "write value", "write bit", "write block"};

// Wraps one command in a zeroed DriverRequest and returns KovMain's result. Open treats any
// nonzero result as failure, while RunOne accepts 0 to 2.
int32_t Call(ChannelBlock *channel, int command, void *params)
{
    DriverRequest request{};
    request.channel = channel;
    request.command = command;
    request.params = params;
    return KovMain(&request);
}

// `count` words of a station's table from the start address, or empty.
std::vector<uint16_t> TableWords(plc3sim::Simulator &sim, int station, const LogicalAddress &at, size_t count)
{
    return sim.WithStationTable(uint8_t(station), [&](plc3sim::DataTable &t) {
        std::vector<uint16_t> out;
        t.ReadWords(at, count, out);
        return out;
    });
}

// Waits until the simulator logged `count` requests (a reply is published a
// moment after its last byte went out, possibly after the driver read it).
std::vector<Exchange> LogOf(plc3sim::Simulator &sim, size_t count)
{
    // Polls every 200 µs for up to 2 s, then returns the log as it stands. A short log then shows
    // up in CheckAttempts as a count mismatch.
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

} // namespace

// One transfer: what was asked, the host's memory around it, what came back.
struct Transaction {
    // Points into lines_, so lines_ must not be resized while a transaction is held.
    Line *line = nullptr;
    int station = 0;
    FileKind file{};
    Op op = Op::ReadValue;
    bool isRead = false, block = false, bit = false, timer = false;
    // Positions count in values; a T file's in words (control, PRE and ACC of
    // each element in turn, as its blocks walk them).
    int first = 0, count = 1, valueWords = 1, perRequest = 127, parts = 1;
    // Stays KOV_NO_BIT unless Pick chose a bit operation; otherwise it is 0 to 15.
    int bitNumber = KOV_NO_BIT;
    LogicalAddress at;
    // Stays 3 for files other than T. Perform packs it into packedAddress from bit 28 up.
    uint32_t sub = 3;
    // The host's buffer with guard bytes on both sides; commands 5 and 7
    // carry the value two bytes into the buffer.
    size_t offset = 0, dataBytes = 0;
    // Laid out as kGuard + dataBytes + kGuard bytes. memoryBefore is the copy taken just before
    // the call, so a failed read can be compared byte for byte.
    std::vector<uint8_t> memory, memoryBefore;
    // The station's words before the call. CheckWrite expects them wherever nothing was written,
    // and as the base for bit writes.
    std::vector<uint16_t> tableBefore;
    int32_t result = 0;
    double seconds = 0;
    // attempts is the 16-bit difference of the transaction number, so it survives wrap-around. For
    // example, if tnsBefore is 65535 and tns ends at 2, there were 3 attempts.
    uint16_t tnsBefore = 0, attempts = 0;
    std::vector<Exchange> log;
    std::vector<std::vector<const Exchange *>> byPart; // the attempts of each request
    int failedPart = 0;                                // parts when none failed

    uint8_t *Data() { return memory.data() + kGuard; }
    // Value i starts at kGuard + offset + i × valueWords × 2. For an F block, value 3 starts at
    // byte 16 + 0 + 12 = 28.
    const uint8_t *Value(int i) const { return memory.data() + kGuard + offset + size_t(i) * valueWords * 2; }
    size_t Words() const { return size_t(count * valueWords); }
    std::string Describe() const
    {
        return std::string(kOpNames[int(op)]) + " " + file.letter + std::to_string(file.file) + " at " +
               std::to_string(first) + " count " + std::to_string(count) + " station " +
               std::to_string(station) + " result " + std::to_string(result);
    }
};

// Every failure is counted, but only the first 20 over the whole run are printed.
void Soak::Fail(uint64_t *counter, const Transaction &t, const std::string &what)
{
    ++*counter;
    if (reported_++ < 20)
        std::fprintf(stderr, "soak: transaction %" PRIu64 ": %s: %s\n", number_, t.Describe().c_str(), what.c_str());
}

bool Soak::Open()
{
    lines_.resize(sizeof kLines / sizeof kLines[0]);
    for (size_t i = 0; i < lines_.size(); ++i) {
        Line &l = lines_[i];
        l.stations = kLines[i];
        plc3sim::SimulatorOptions options;
        options.station = uint8_t(l.stations[0]);
        options.slowGap = kSlowGap;
        options.logLimit = 0;
        l.sim = std::make_unique<plc3sim::Simulator>(plc3sim::DataTable::Demo(), options);
        for (size_t s = 1; s < l.stations.size(); ++s)
            l.sim->AddStation(uint8_t(l.stations[s]), plc3sim::DataTable::Demo());
        // Each line gets its own fault seed, spaced 7919 apart.
        l.sim->SetFaultRate(rate_, seed_ + uint32_t(i) * 7919u);
        const std::string slave = l.sim->StartPty();
        // Port names hold 11 characters.
        char link[16];
        std::snprintf(link, sizeof link, "/tmp/k%04d%zu", int(getpid() % 10000), i);
        l.link = link;
        // Removes a leftover link with the same name, since symlink fails if the path exists.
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
        // The transaction number starts at a random value. Perform and CheckAttempts work modulo
        // 2^16, so any start value will do.
        l.channel.tns = int16_t(rng_());
    }
    std::printf("soak: %zu lines, stations", lines_.size());
    for (const Line &l : lines_) {
        for (size_t s = 0; s < l.stations.size(); ++s)
            std::printf("%s%d", s ? "+" : " ", l.stations[s]);
    }
    std::printf(", read timeout %u ms\n", kTimeout * 10);
    return true;
}

// Each channel is closed before its simulator stops, and the link is removed last.
void Soak::Close()
{
    for (Line &l : lines_) {
        Call(&l.channel, KOV_CMD_CLOSE_CHANNEL, nullptr);
        l.sim->Stop();
        unlink(l.link.c_str());
    }
}

Transaction Soak::Pick()
{
    Transaction t;
    t.line = &lines_[size_t(Rand(int(lines_.size())))];
    t.station = t.line->stations[size_t(Rand(int(t.line->stations.size())))];
    t.file = kFiles[Rand(4)];
    t.op = Op(Rand(6));
    const char letter = t.file.letter;
    // F files have no bit operations, so the same direction's value operation is used instead.
    if (letter == 'F' && (t.op == Op::ReadBit || t.op == Op::WriteBit))
        t.op = t.op == Op::ReadBit ? Op::ReadValue : Op::WriteValue;
    t.block = t.op == Op::ReadBlock || t.op == Op::WriteBlock;
    t.isRead = t.op == Op::ReadValue || t.op == Op::ReadBit || t.op == Op::ReadBlock;
    t.bit = t.op == Op::ReadBit || t.op == Op::WriteBit;
    t.timer = letter == 'T';
    t.valueWords = letter == 'F' ? 2 : 1;
    // Blocks up to 300 words or 150 floats: over 127 words or 63 floats a
    // block goes out as several requests.
    if (t.block) {
        // One block in five is a single value. Otherwise the count is 1 to 300 words, or 1 to 150
        // floats.
        t.count = Rand(5) == 0 ? 1 : 1 + Rand(letter == 'F' ? 150 : 300);
        if (letter == 'B' || t.timer)
            t.count = 1 + Rand(60);
    }
    const int units = t.timer ? t.file.elements * 3 : t.file.elements;
    // Draws from 0 to units − count, so the block fits in the file. For example, an N block of 300
    // starts at 0 to 700.
    t.first = Rand(units - t.count + 1);
    // Rounds down to the element's control word: position 7 becomes 6, element 2's control word.
    if (t.timer && t.bit) // the bits of a timer lie in its control word
        t.first -= t.first % 3;
    t.perRequest = letter == 'F' ? 63 : 127;
    // Ceiling division: 300 words at 127 per request is (300 + 126) / 127 = 3 parts.
    t.parts = t.block ? (t.count + t.perRequest - 1) / t.perRequest : 1;
    t.bitNumber = t.bit ? Rand(16) : KOV_NO_BIT;

    t.at.section = plc3sim::SectionByLetter(letter)->section;
    t.at.file = t.file.file;
    t.at.element = uint16_t(t.timer ? t.first / 3 : t.first);
    if (t.timer) {
        // 0, 1 or 2 selects control, PRE or ACC, matching the word order in the comment above
        // first.
        t.sub = uint32_t(t.first % 3);
        t.at.mask = plc3sim::kMaskFileElementSub;
        t.at.subElement = uint8_t(t.sub);
    }

    t.offset = t.block ? 0 : 2;
    t.dataBytes = t.offset + t.Words() * 2;
    t.memory.assign(kGuard + t.dataBytes + kGuard, kGuardByte);
    // The whole data area gets random bytes, so a read must overwrite each value to pass, and a
    // failed read's buffer has something to compare.
    for (size_t i = 0; i < t.dataBytes; ++i)
        t.Data()[i] = uint8_t(rng_());
    if (!t.isRead)
        for (int i = 0; i < t.count; ++i) {
            uint8_t *v = t.Data() + t.offset + size_t(i) * t.valueWords * 2;
            if (letter == 'F') {
                // Rand(40001) − 20000 is −20000 to 20000, which times 0.25 gives quarter steps
                // from −5000 to 5000. A float holds these exactly.
                const float x = float(Rand(40001) - 20000) * 0.25f;
                std::memcpy(v, &x, 4);
            } else if (t.bit) {
                // Bit writes carry 0 or 1 in the low byte and zero in the high byte. Other word
                // values keep their random bytes.
                v[0] = uint8_t(Rand(2));
                v[1] = 0;
            }
        }
    return t;
}

void Soak::Perform(Transaction &t)
{
    t.memoryBefore = t.memory;
    t.tableBefore = TableWords(*t.line->sim, t.station, t.at, t.Words());
    IoRequest io{};
    io.station = t.station;
    io.fileType = t.file.letter;
    // Element in bits 0–15, file from bit 16, sub from bit 28. For example, element 5 of file 7
    // with sub 3 packs to 0x30070005.
    io.packedAddress = uint32_t(t.at.element) | uint32_t(t.file.file) << 16 | t.sub << 28;
    io.bitNumber = t.bitNumber;
    io.count = t.count;
    io.data = t.Data();
    // Bit reads and bit writes go through the value commands, since the bit number travels in
    // io.bitNumber.
    const int command = t.op == Op::ReadValue || t.op == Op::ReadBit ? KOV_CMD_READ_VALUE
                        : t.op == Op::ReadBlock                      ? KOV_CMD_READ_BLOCK
                        : t.op == Op::WriteBlock                     ? KOV_CMD_WRITE_BLOCK
                                                                     : KOV_CMD_WRITE_VALUE;
    // Cleared first, so the log holds only this transaction's requests.
    t.line->sim->ClearLog();
    t.tnsBefore = uint16_t(t.line->channel.tns);
    const auto start = Clock::now();
    t.result = Call(&t.line->channel, command, &io);
    t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    t.attempts = uint16_t(uint16_t(t.line->channel.tns) - t.tnsBefore);
}

bool Soak::CheckAttempts(Transaction &t)
{
    // The requests the simulator received: one per attempt, transaction
    // numbers counting up from the channel's.
    t.log = LogOf(*t.line->sim, t.attempts);
    if (t.log.size() != t.attempts) {
        Fail(&c_.tnsErrors, t,
             std::to_string(t.attempts) + " attempts, the simulator saw " + std::to_string(t.log.size()) + " requests");
        return false;
    }
    for (size_t i = 0; i < t.log.size(); ++i) {
        // Request i must carry tnsBefore + 1 + i, truncated to 16 bits, and be addressed to the
        // chosen station.
        if (!t.log[i].request || t.log[i].request->tns != uint16_t(t.tnsBefore + 1 + i) ||
            t.log[i].request->dst != t.station) {
            Fail(&c_.tnsErrors, t, "request " + std::to_string(i) + " has the wrong transaction number or station");
            return false;
        }
        c_.faults += t.log[i].fault.has_value();
    }
    // Each request of a split block starts at its own element.
    t.byPart.assign(size_t(t.parts), {});
    for (const Exchange &e : t.log) {
        const LogicalAddress &a = e.request->address;
        // Puts the request's start in the same units as first, so a timer's element and sub become
        // element × 3 + sub.
        const int unit = t.timer ? a.element * 3 + a.subElement : a.element;
        const int part = (unit - t.first) / t.perRequest;
        // The unit < first test is needed because integer division truncates toward zero. Unit 5
        // with first 10 gives (−5) / 127 = 0, which would otherwise pass as part 0.
        if (unit < t.first || part >= t.parts) {
            Fail(&c_.tnsErrors, t, "a request outside the block");
            return false;
        }
        t.byPart[size_t(part)].push_back(&e);
    }
    t.failedPart = t.parts;
    if (t.result != 0) {
        ++c_.failures;
        // The failed part is the last one with requests. If parts is 3 and only parts 0 and 1 have
        // requests, failedPart goes from 3 to 2, then max(2 − 1, 0) gives 1.
        while (t.failedPart > 0 && t.byPart[size_t(t.failedPart - 1)].empty())
            --t.failedPart;
        t.failedPart = std::max(t.failedPart - 1, 0);
        const auto &tries = t.byPart[size_t(t.failedPart)];
        bool explained = tries.size() == kAttempts;
        for (const Exchange *e : tries)
            explained = explained && e->fault;
        if (!explained)
            Fail(&c_.unexplained, t, "failed without a fault in each of five attempts");
    }
    for (int p = 0; p < t.parts; ++p) {
        const size_t n = t.byPart[size_t(p)].size();
        c_.retries += n > 0 ? n - 1 : 0;
        // Parts before the failed one each completed, so each needs 1 to 5 attempts.
        if (p < t.failedPart && (n == 0 || n > kAttempts))
            Fail(&c_.tnsErrors, t, "request " + std::to_string(p) + " made " + std::to_string(n) + " attempts");
    }
    return true;
}

void Soak::CheckRead(const Transaction &t)
{
    if (t.result != 0) {
        // Compares the whole memory, guard bytes included.
        if (t.memory != t.memoryBefore)
            Fail(&c_.bufferTouched, t, "a failed read changed the host's buffer");
        return;
    }
    const std::vector<uint16_t> table = TableWords(*t.line->sim, t.station, t.at, t.Words());
    if (t.bit) {
        const uint8_t *v = t.Value(0);
        if (v[0] != ((table[0] >> t.bitNumber) & 1u) || v[1] != 0)
            Fail(&c_.wrongValues, t, "the bit differs from the table");
        return;
    }
    for (int i = 0; i < t.count; ++i) {
        const uint8_t *v = t.Value(i);
        bool same;
        if (t.file.letter == 'F') {
            // Compared with memcmp against the decoded table float, so the bits must match, not
            // just the numeric value.
            const float expected =
                plc3sim::DecodePlc3Float(plc3sim::Plc3Float{table[size_t(2 * i)], table[size_t(2 * i + 1)]});
            same = std::memcmp(v, &expected, 4) == 0;
        } else {
            // Words sit in the buffer low byte first.
            same = uint16_t(v[0] | v[1] << 8) == table[size_t(i)];
        }
        if (!same) {
            Fail(&c_.wrongValues, t, "value " + std::to_string(i) + " differs from the table");
            return;
        }
    }
}

void Soak::CheckWrite(const Transaction &t)
{
    // Each value is the new one where its request was carried out (a part
    // before the failed one, or the failed one when the controller performed
    // an attempt whose reply was then lost), the old one elsewhere.
    const std::vector<uint16_t> table = TableWords(*t.line->sim, t.station, t.at, t.Words());
    for (int i = 0; i < t.count; ++i) {
        // The value's request: value 130 at 127 per request belongs to part 1. On success
        // failedPart equals parts, so every value counts as written.
        const int p = i / t.perRequest;
        bool written = p < t.failedPart;
        if (p == t.failedPart)
            for (const Exchange *e : t.byPart[size_t(p)])
                written = written || Performed(*e);
        const uint8_t *v = t.Value(i);
        std::vector<uint16_t> want(static_cast<size_t>(t.valueWords));
        if (!written) {
            for (int w = 0; w < t.valueWords; ++w)
                want[size_t(w)] = t.tableBefore[size_t(i * t.valueWords + w)];
        } else if (t.file.letter == 'F') {
            float x;
            std::memcpy(&x, v, 4);
            const plc3sim::Plc3Float e = plc3sim::EncodePlc3Float(x);
            want = {e.word0, e.word1};
        } else if (t.bit) {
            const uint16_t mask = uint16_t(1u << t.bitNumber);
            // Only the chosen bit may change; the rest of the word keeps its old value.
            want[0] = uint16_t(v[0] == 1 ? t.tableBefore[0] | mask : t.tableBefore[0] & ~mask);
        } else {
            want[0] = uint16_t(v[0] | v[1] << 8);
        }
        for (int w = 0; w < t.valueWords; ++w)
            if (table[size_t(i * t.valueWords + w)] != want[size_t(w)]) {
                Fail(&c_.badWrites, t, "value " + std::to_string(i) + (written ? " not written" : " changed"));
                return;
            }
    }
}

void Soak::RunOne(uint64_t number)
{
    number_ = number;
    Transaction t = Pick();
    Perform(t);
    ++c_.transactions;
    c_.split += t.parts > 1;
    c_.attempts += t.attempts;

    // The accepted results are 0, 1 and 2.
    if (t.result < 0 || t.result > 2)
        Fail(&c_.badResults, t, "result out of range");
    for (size_t i = 0; i < kGuard; ++i)
        if (t.memory[i] != kGuardByte || t.memory[kGuard + t.dataBytes + i] != kGuardByte) {
            Fail(&c_.guardErrors, t, "bytes outside the buffer changed");
            break;
        }
    // Bound: every request five attempts, each a few read timeouts and a slow
    // reply of at most 300 bytes, with room for a loaded machine.
    const double bound = t.parts * double(kAttempts) * (3 * kTimeout / 100.0 + 0.3 + 0.5);
    c_.slowest = std::max(c_.slowest, t.seconds);
    if (t.seconds > bound)
        Fail(&c_.tooSlow, t, "took " + std::to_string(t.seconds) + " s");

    // Must run before the value checks: it fills byPart and failedPart, which CheckWrite relies
    // on. When it fails, the values are not checked.
    if (!CheckAttempts(t))
        return;
    if (t.isRead)
        CheckRead(t);
    else
        CheckWrite(t);
}

} // namespace soak
