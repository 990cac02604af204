// Transactions through KovMain against a controller on a serial line: the
// in-process plc3sim on a pty (Linux), or a port served from outside (the
// Windows build under Wine, with plc3sim behind a COM port).
//   line_bench [--driver PATH] [--baud 0,9600,...] [--case read1,...]
//              [--port NAME --wire-from FILE] [--count N] [--tsv FILE]
// Prints one tab-separated row per case and speed (see RowLine).
#include "line_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Wraps one KovMain call: a zeroed DriverRequest on the stack points at the caller's channel block
// and params, and KovMain's status comes back unchanged.
int32_t Call(KovMainFunction kovMain, ChannelBlock &channel, int32_t command, void *params)
{
    DriverRequest request{};
    request.channel = &channel;
    request.command = command;
    request.params = params;
    return kovMain(&request);
}

// Rounds share times the last index to the nearest sample. For 200 samples and share 0.99, 0.99 *
// 199 + 0.5 = 197.51 gives index 197; for 4 samples and share 0.5, index 2. An empty vector gives
// 0.
double At(const std::vector<double> &sorted, double share)
{
    if (sorted.empty())
        return 0;
    return sorted[static_cast<size_t>(share * static_cast<double>(sorted.size() - 1) + 0.5)];
}

std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    // Empty pieces are dropped, so "read1,,bit1" yields two keys and a trailing comma adds
    // nothing.
    while (std::getline(in, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// Wire bytes per case from the rows of an earlier run (the same driver code
// puts the same bytes on the line on every system).
std::map<std::string, double> WireBytesFrom(const std::string &path)
{
    std::map<std::string, double> bytes;
    std::ifstream in(path);
    std::string line;
    // Columns follow RowLine, so field 1 is the case key and field 9 the wire bytes. Pacing lines
    // have too few fields, and rows with no wire bytes are skipped. A later row for the same key
    // overrides an earlier one, and a missing file leaves the map empty.
    while (std::getline(in, line)) {
        const std::vector<std::string> f = Split(line, '\t');
        if (f.size() >= 11 && std::atof(f[9].c_str()) > 0)
            bytes[f[1]] = std::atof(f[9].c_str());
    }
    return bytes;
}

} // namespace

const std::vector<Case> &Cases()
{
    // Built once as a function-local static, so the pointers FindCase hands out stay valid for the
    // whole run.
    static const std::vector<Case> cases = {
        {"1-word read", "read1", KOV_CMD_READ_BLOCK, 'N', 0x30070000, KOV_NO_BIT, 1},
        {"120-word read", "read120", KOV_CMD_READ_BLOCK, 'N', 0x30070000, KOV_NO_BIT, 120},
        {"60-float read", "float60", KOV_CMD_READ_BLOCK, 'F', 0x30080000, KOV_NO_BIT, 60},
        {"1-bit write", "bit1", KOV_CMD_WRITE_VALUE, 'N', 0x30070000, 3, 1},
        {"120-word write", "write120", KOV_CMD_WRITE_BLOCK, 'N', 0x30070000, KOV_NO_BIT, 120},
    };
    return cases;
}

const Case *FindCase(const std::string &key)
{
    // Linear search by key; nullptr for an unknown key, which main reports and exits on.
    for (const Case &c : Cases())
        if (key == c.key)
            return &c;
    return nullptr;
}

bool RunCase(KovMainFunction kovMain, const char *port, unsigned baud, const Case &c, const Budget &budget,
             double wireBytes, Row &row)
{
    ChannelBlock channel{};
    OpenParams open{};
    // The port name is cut to fit portName.
    std::snprintf(open.portName, sizeof open.portName, "%s", port);
    open.enable = 1;
    open.timeout = 100;
    // A pty carries bytes at any speed; unpaced runs name a fast one.
    open.line = LineParams{static_cast<uint16_t>(baud ? baud : 57600), 8, 0, 0};
    if (Call(kovMain, channel, KOV_CMD_OPEN_CHANNEL, &open) != 0) {
        std::fprintf(stderr, "line_bench: cannot open %s\n", port);
        return false;
    }
    // Sized for the largest case, 120 floats of 4 bytes. Reads overwrite it; writes send what it
    // holds.
    uint8_t data[4 + 4 * 120] = {};
    data[2] = 1; // a bit write sets the bit
    IoRequest io{};
    io.station = 5;
    io.fileType = c.fileType;
    io.packedAddress = c.packed;
    io.bitNumber = c.bit;
    // Count and data are set again before each call, so every transaction starts from the case's
    // values. The call succeeds only on a zero status.
    auto once = [&] {
        io.count = c.count;
        io.data = data;
        return Call(kovMain, channel, c.command, &io) == 0;
    };
    // Its status is ignored, and it runs before the CPU, wait and clock baselines, so it is left
    // out of every figure.
    once(); // the first exchange after opening settles the line

    std::vector<double> ms;
    int failures = 0;
    const double cpuStart = ThreadCpuMicros();
    const double waitsStart = ThreadWaits();
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    // At least minCount transactions, then more while under maxCount and under the time limit.
    // With --count N the budget is {N, N, 0}, so exactly N run.
    while (static_cast<int>(ms.size()) < budget.minCount ||
           (static_cast<int>(ms.size()) < budget.maxCount &&
            std::chrono::duration<double>(last - start).count() < budget.seconds)) {
        failures += once() ? 0 : 1;
        const Clock::time_point now = Clock::now();
        // Each sample is the time since the end of the previous one, so the samples add up to last
        // - start.
        ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    const double cpu = ThreadCpuMicros() - cpuStart;
    const double waits = ThreadWaits() - waitsStart;
    // Elapsed time ends at the last sample, so closing the channel is not counted.
    const double seconds = std::chrono::duration<double>(last - start).count();
    Call(kovMain, channel, KOV_CMD_CLOSE_CHANNEL, nullptr);

    std::sort(ms.begin(), ms.end());
    row.platform = PlatformName();
    row.caseKey = c.key;
    row.baud = baud;
    row.transactions = static_cast<int>(ms.size());
    row.failures = failures;
    // For example, 500 transactions in 2.5 s give 200 per second.
    row.perSecond = ms.size() / seconds;
    row.medianMs = At(ms, 0.5);
    row.p99Ms = At(ms, 0.99);
    row.cpuUs = cpu / static_cast<double>(ms.size());
    row.wireBytes = wireBytes;
    row.wakeups = waits / static_cast<double>(ms.size());
    // Ten bits per byte over the baud rate gives the ideal line time. At 9600 baud, 260 bytes take
    // 2600 / 9600 = 0.271 s. If each transaction measured 0.3 s, the efficiency is 0.903.
    row.efficiency = baud && wireBytes > 0 ? wireBytes * 10.0 / baud / (seconds / static_cast<double>(ms.size())) : 0;
    return true;
}

std::string RowLine(const Row &r)
{
    char line[256];
    // The column order is the one WireBytesFrom indexes into. A row longer than 255 characters is
    // cut.
    std::snprintf(line, sizeof line, "%s\t%s\t%u\t%d\t%d\t%.1f\t%.3f\t%.3f\t%.1f\t%.1f\t%.4f\t%.1f",
                  r.platform.c_str(), r.caseKey.c_str(), r.baud, r.transactions, r.failures, r.perSecond, r.medianMs,
                  r.p99Ms, r.cpuUs, r.wireBytes, r.efficiency, r.wakeups);
    return line;
}

void PrintRow(const Row &r)
{
    std::printf("%s\n", RowLine(r).c_str());
    // Flushed so each row shows as soon as its case ends, even through a pipe.
    std::fflush(stdout);
}

} // namespace bench

int main(int argc, char **argv)
{
    using namespace bench;
    std::string driverPath = DefaultDriverPath(), port, wireFrom, tsv;
    std::vector<unsigned> bauds = {0, 9600, 19200, 57600};
    std::vector<const Case *> cases;
    Budget budget;
    // Options come in pairs, so a last option with no value is ignored. --baud replaces the speed
    // list; --case appends, and a key given twice runs twice.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--driver")
            driverPath = value;
        else if (option == "--port")
            port = value;
        else if (option == "--wire-from")
            wireFrom = value;
        else if (option == "--tsv")
            tsv = value;
        else if (option == "--count")
            budget = Budget{std::atoi(value.c_str()), std::atoi(value.c_str()), 0};
        else if (option == "--baud") {
            bauds.clear();
            for (const std::string &b : Split(value, ','))
                bauds.push_back(static_cast<unsigned>(std::atoi(b.c_str())));
        } else if (option == "--case") {
            for (const std::string &k : Split(value, ',')) {
                const Case *c = FindCase(k);
                if (c == nullptr) {
                    std::fprintf(stderr, "line_bench: no case %s\n", k.c_str());
                    return 2;
                }
                cases.push_back(c);
            }
        } else {
            std::fprintf(stderr, "line_bench: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    // With no --case, every case runs in table order.
    if (cases.empty())
        for (const Case &c : Cases())
            cases.push_back(&c);

    std::string error;
    const KovMainFunction kovMain = kovhost::LoadDriver(driverPath, error);
    if (kovMain == nullptr) {
        std::fprintf(stderr, "line_bench: %s: %s\n", driverPath.c_str(), error.c_str());
        return 1;
    }
    std::vector<Row> rows;
    std::vector<std::string> pacing;
    // Without --port the in-process simulator serves each speed and adds and prints its own rows.
    if (port.empty()) {
        for (unsigned baud : bauds) {
            std::string check;
            if (!RunAgainstSimulator(kovMain, baud, cases, budget, rows, check)) {
                std::fprintf(stderr, "line_bench: no simulator here: give --port\n");
                return 1;
            }
            if (!check.empty())
                pacing.push_back(check);
        }
    } else {
        // Without --wire-from no case has wire bytes, so efficiency stays 0 on an outside port.
        const std::map<std::string, double> wire = wireFrom.empty() ? std::map<std::string, double>{}
                                                                    : WireBytesFrom(wireFrom);
        for (unsigned baud : bauds)
            for (const Case *c : cases) {
                Row row;
                const auto w = wire.find(c->key);
                // A case whose channel does not open ends the run with 1, before anything is
                // written to the TSV file.
                if (!RunCase(kovMain, port.c_str(), baud, *c, budget, w == wire.end() ? 0 : w->second, row))
                    return 1;
                rows.push_back(row);
                PrintRow(row);
            }
    }
    if (!tsv.empty()) {
        // The file is appended to, so runs on different systems add up in one file. Pacing lines
        // carry a "pacing" prefix that WireBytesFrom skips.
        std::ofstream out(tsv, std::ios::app);
        for (const Row &r : rows)
            out << RowLine(r) << "\n";
        for (const std::string &p : pacing)
            out << "pacing\t" << p << "\n";
    }
    for (const std::string &p : pacing)
        std::printf("pacing\t%s\n", p.c_str());
    return 0;
}
