// Channels side by side: one channel alone, then N channels on N threads, each
// against its own simulated controller paced at a line speed. Prints each
// channel's transfers per second against the lone channel's, and the CPU the
// channel threads took (getrusage per thread) and the whole process (with the
// simulators). Run it on one core to see whether the channels compete:
//   taskset -c 0 build/bench/many_channels_bench [SECONDS] [CHANNELS] [BAUD]
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "driver.h"
#include "messages.h"
#include "kovlyn/kovlyn.h"
#include "plc3sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double CpuOf(int who)
{
    rusage u{};
    getrusage(who, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

struct Channel {
    std::unique_ptr<plc3sim::Simulator> sim;
    std::unique_ptr<kovhost::Channel> session;
    long transfers = 0;
    long failures = 0;
    double cpu = 0;
};

bool Open(kovhost::Driver &driver, Channel &c, unsigned baud)
{
    plc3sim::SimulatorOptions options;
    options.baud = baud;
    c.sim = std::make_unique<plc3sim::Simulator>(plc3sim::DataTable::Demo(), options);
    kovhost::LineOptions line;
    line.port = c.sim->StartPty();
    line.baud = uint16_t(baud);
    c.session = std::make_unique<kovhost::Channel>(driver);
    return c.session->Open(line) == 0;
}

// Reads 20 words in a loop until the deadline; records this thread's CPU.
void Pump(Channel *c, const kovhost::Point *point, Clock::time_point until)
{
    const double cpu0 = CpuOf(RUSAGE_THREAD);
    std::vector<kovhost::Value> values;
    while (Clock::now() < until) {
        if (c->session->Read(*point, values) == 0)
            ++c->transfers;
        else
            ++c->failures;
    }
    c->cpu = CpuOf(RUSAGE_THREAD) - cpu0;
}

// Runs `count` channels at once for `seconds`; returns the wall time.
double Run(std::vector<Channel> &channels, const kovhost::Point &point, size_t count, double seconds)
{
    for (Channel &c : channels)
        c.transfers = c.failures = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i)
        threads.emplace_back(Pump, &channels[i], &point, until);
    for (std::thread &t : threads)
        t.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    const size_t count = argc > 2 ? size_t(std::atoi(argv[2])) : 8;
    const unsigned baud = argc > 3 ? unsigned(std::atoi(argv[3])) : 19200;
    cpu_set_t cpus;
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::printf("%zu channels at %u baud, 20-word reads, %.0f s per phase, on %d core(s).\n"
                "The simulators pace their replies at the line speed; a pty does not pace the\n"
                "driver's own frames.\n",
                count, baud, seconds, CPU_COUNT(&cpus));

    // The driver's messages are kept, not printed; the channels log only on a
    // failure, which the figures count.
    kovhost::SetQuiet(true);
    kovhost::Driver driver(&KovMain);
    kovhost::Point point;
    if (driver.ParsePoint("05N0070000", kovhost::PointKind::Word, 20, point) != 0) {
        std::fprintf(stderr, "the point does not parse\n");
        return 1;
    }
    std::vector<Channel> channels(count);
    for (size_t i = 0; i < count; ++i)
        if (!Open(driver, channels[i], baud)) {
            std::fprintf(stderr, "cannot open channel %zu: %s\n", i, channels[i].session->error().c_str());
            return 1;
        }

    const double wallAlone = Run(channels, point, 1, seconds);
    const double alone = double(channels[0].transfers) / wallAlone;
    std::printf("one channel alone: %.1f transfers/s, channel thread CPU %.1f%% of a core\n", alone,
                100 * channels[0].cpu / wallAlone);

    const double process0 = CpuOf(RUSAGE_SELF);
    const double wall = Run(channels, point, count, seconds);
    const double process = CpuOf(RUSAGE_SELF) - process0;
    double threadsCpu = 0, worst = 1e9, best = 0;
    long failures = 0;
    for (size_t i = 0; i < count; ++i) {
        const double rate = double(channels[i].transfers) / wall;
        std::printf("  channel %zu: %.1f transfers/s (%.0f%% of alone)\n", i, rate, 100 * rate / alone);
        threadsCpu += channels[i].cpu;
        worst = std::min(worst, rate);
        best = std::max(best, rate);
        failures += channels[i].failures;
    }
    std::printf("%zu channels together: slowest %.0f%%, fastest %.0f%% of alone, %ld failures\n", count,
                100 * worst / alone, 100 * best / alone, failures);
    std::printf("CPU over %.1f s: channel threads %.2f s (%.1f%% of a core), whole process with the simulators "
                "%.2f s (%.1f%%)\n",
                wall, threadsCpu, 100 * threadsCpu / wall, process, 100 * process / wall);
    for (Channel &c : channels) {
        c.session->Close();
        c.sim->Stop();
    }
    return 0;
}
