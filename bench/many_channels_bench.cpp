// Channels side by side: one channel alone, then N channels on N threads, each
// against its own simulated controller paced at a line speed. Prints each
// channel's transfers per second against the lone channel's, and the CPU the
// channel threads took (getrusage per thread) and the whole process (with the
// simulators). Run it on one core to see whether the channels compete:
//   taskset -c 0 build/bench/many_channels_bench [SECONDS] [CHANNELS] [BAUD]
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kovlyn/kovlyn.h"
#include "plc3sim/simulator.h"

extern "C" __attribute__((visibility("default"))) void err(int, const char *, ...) {}

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double CpuOf(int who)
{
    rusage u{};
    getrusage(who, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

int32_t Call(ChannelBlock *channel, int command, void *params)
{
    DriverRequest request{};
    request.channel = channel;
    request.command = command;
    request.params = params;
    return KovMain(&request);
}

struct Channel {
    std::unique_ptr<plc3sim::Simulator> sim;
    std::string link;
    ChannelBlock block{};
    long transfers = 0;
    long failures = 0;
    double cpu = 0;
};

bool Open(Channel &c, int index, unsigned baud)
{
    plc3sim::SimulatorOptions options;
    options.baud = baud;
    c.sim = std::make_unique<plc3sim::Simulator>(plc3sim::DataTable::Demo(), options);
    const std::string slave = c.sim->StartPty();
    char link[16];
    std::snprintf(link, sizeof link, "/tmp/kc%03d%d", int(getpid() % 1000), index);
    c.link = link;
    unlink(link);
    if (symlink(slave.c_str(), link) != 0)
        return false;
    OpenParams open{};
    std::snprintf(open.portName, sizeof open.portName, "%s", link);
    open.enable = 1;
    open.timeout = 100;
    open.line = LineParams{uint16_t(baud), 8, 0, 0};
    return Call(&c.block, KOV_CMD_OPEN_CHANNEL, &open) == 0;
}

// Reads 20 words in a loop until the deadline; records this thread's CPU.
void Pump(Channel *c, Clock::time_point until)
{
    const double cpu0 = CpuOf(RUSAGE_THREAD);
    uint16_t words[20];
    IoRequest io{};
    io.station = 5;
    io.fileType = 'N';
    io.packedAddress = 0x30070000;
    io.bitNumber = KOV_NO_BIT;
    while (Clock::now() < until) {
        io.count = 20;
        io.data = words;
        if (Call(&c->block, KOV_CMD_READ_BLOCK, &io) == 0)
            ++c->transfers;
        else
            ++c->failures;
    }
    c->cpu = CpuOf(RUSAGE_THREAD) - cpu0;
}

// Runs `count` channels at once for `seconds`; returns the wall time.
double Run(std::vector<Channel> &channels, size_t count, double seconds)
{
    for (Channel &c : channels)
        c.transfers = c.failures = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i)
        threads.emplace_back(Pump, &channels[i], until);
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

    std::vector<Channel> channels(count);
    for (size_t i = 0; i < count; ++i)
        if (!Open(channels[i], int(i), baud)) {
            std::fprintf(stderr, "cannot open channel %zu\n", i);
            return 1;
        }

    const double wallAlone = Run(channels, 1, seconds);
    const double alone = double(channels[0].transfers) / wallAlone;
    std::printf("one channel alone: %.1f transfers/s, channel thread CPU %.1f%% of a core\n", alone,
                100 * channels[0].cpu / wallAlone);

    const double process0 = CpuOf(RUSAGE_SELF);
    const double wall = Run(channels, count, seconds);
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
        Call(&c.block, KOV_CMD_CLOSE_CHANNEL, nullptr);
        c.sim->Stop();
        unlink(c.link.c_str());
    }
    return 0;
}
