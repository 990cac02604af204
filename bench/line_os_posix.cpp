// Linux side of the line benchmark: thread CPU time, and plc3sim in this
// process on a pty (the driver is loaded by the host library).
#include "line_bench.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "plc3sim/simulator.h"

namespace bench {
namespace {

// Bytes of one exchange as the simulator saw them on its side of the line:
// the request frame and the DLE ACK after it, its own DLE ACK and reply.
double ExchangeBytes(const plc3sim::Exchange &e) { return static_cast<double>(e.received.size() + e.sent.size()); }

// The pacing itself, without the driver: the last exchange's request frame
// written in one go, its answer read as it comes. Reports the bytes pushed
// through against the ideal time of the line.
std::string CheckPacing(const std::string &path, unsigned baud, const plc3sim::Exchange &e)
{
    if (e.requestMessage.size() < 6 || e.sent.empty())
        return "";
    // A new transaction number, so that the controller does not take it for
    // a repeat of the request it answered.
    plc3sim::Bytes message = e.requestMessage;
    message[4] = static_cast<uint8_t>(message[4] ^ 0xA5);
    message[5] = static_cast<uint8_t>(message[5] ^ 0x5A);
    const plc3sim::Bytes request = plc3sim::FrameMessage(message);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return "";
    termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    const auto start = std::chrono::steady_clock::now();
    size_t got = 0;
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        // Up to the block check after the reply's DLE ETX (a DLE DLE pair is data).
        bool dle = false, etx = false, done = false;
        uint8_t buffer[512];
        while (!done) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n && !done; ++i) {
                ++got;
                if (etx)
                    done = true;
                else if (dle) {
                    etx = buffer[i] == 0x03;
                    dle = false;
                } else
                    dle = buffer[i] == 0x10;
            }
        }
    }
    const double measured = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const uint8_t ack[2] = {0x10, 0x06};
    if (write(fd, ack, 2) != 2)
        got = 0;
    close(fd);
    const double bytes = static_cast<double>(request.size() + got);
    const double ideal = bytes * 10.0 * 1000.0 / baud;
    char line[160];
    std::snprintf(line, sizeof line, "%u\t%.0f\t%.2f ms\t%.2f ms\t%.4f", baud, bytes, measured,
                  ideal, ideal / measured);
    return line;
}

} // namespace

double ThreadCpuMicros()
{
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

double ThreadWaits()
{
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

const char *PlatformName() { return "linux"; }

const char *DefaultDriverPath() { return KOVLYN_BENCH_DRIVER; }

bool RunAgainstSimulator(KovMainFunction kovMain, unsigned baud, const std::vector<const Case *> &cases,
                         const Budget &budget, std::vector<Row> &rows, std::string &pacing)
{
    plc3sim::SimulatorOptions options;
    options.baud = baud;
    options.logLimit = 4;
    plc3sim::Simulator sim(plc3sim::DataTable::Demo(), options);
    const std::string slave = sim.StartPty();
    // The channel takes names of at most 11 characters.
    char link[16];
    std::snprintf(link, sizeof link, "/tmp/lb%04d", static_cast<int>(getpid() % 10000));
    unlink(link);
    if (symlink(slave.c_str(), link) != 0)
        return false;
    bool ok = true;
    plc3sim::Exchange lastLong;
    for (const Case *c : cases) {
        Row row;
        if (!RunCase(kovMain, link, baud, *c, budget, 0, row)) {
            ok = false;
            break;
        }
        const std::vector<plc3sim::Exchange> log = sim.Log();
        // The exchange before the last (the last may still wait for its DLE ACK
        // when the channel closed).
        for (auto e = log.rbegin(); e != log.rend(); ++e)
            if (e->Done() && e->result == plc3sim::Exchange::Result::Acked) {
                row.wireBytes = ExchangeBytes(*e);
                if (std::string(c->key) == "read120")
                    lastLong = *e;
                break;
            }
        if (baud && row.wireBytes > 0)
            row.efficiency = row.wireBytes * 10.0 / baud / (1.0 / row.perSecond);
        rows.push_back(row);
        PrintRow(row);
    }
    // Not in runs of a fixed count (those count system calls).
    if (ok && baud && budget.seconds > 0)
        pacing = CheckPacing(slave, baud, lastLong);
    sim.Stop();
    unlink(link);
    return ok;
}

} // namespace bench
