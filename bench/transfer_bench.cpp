// Times transfers through KovMain against the simulated controller on a pty,
// unpaced and at real line speeds, and prints the figures.
//   transfer_bench [iterations]
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kovlyn/kovlyn.h"
#include "plc3sim/simulator.h"

// The host-side logging function the driver calls by the name err. The category is ignored, and
// each message goes to stderr followed by a newline.
extern "C" __attribute__((visibility("default"))) void err(int, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

namespace {

// Sends one command through KovMain with a zeroed request, so channelNumber is always 0 and the
// result is KovMain's return value.
int32_t Call(ChannelBlock &channel, int command, void *params)
{
    DriverRequest request{};
    request.channel = &channel;
    request.command = command;
    request.params = params;
    return KovMain(&request);
}

struct Case {
    const char *what;
    int32_t fileType;
    uint32_t packed;
    int32_t count;
    int32_t elementBytes;
};

void Run(unsigned baud, int iterations)
{
    plc3sim::SimulatorOptions options;
    options.baud = baud;
    plc3sim::Simulator sim(plc3sim::DataTable::Demo(), options);
    const std::string slave = sim.StartPty();
    char link[16];
    // The link name must fit OpenParams.portName: "/tmp/kb" plus four zero-padded digits is 11
    // characters, e.g. pid 123456 gives /tmp/kb3456.
    std::snprintf(link, sizeof link, "/tmp/kb%04d", getpid() % 10000);
    // Removes a link left by an earlier run with the same digits, since symlink fails when the
    // name already exists.
    unlink(link);
    if (symlink(slave.c_str(), link) != 0) {
        std::perror("symlink");
        return;
    }
    ChannelBlock channel{};
    OpenParams open{};
    std::strcpy(open.portName, link);
    open.enable = 1;
    open.timeout = 100;
    // An unpaced run still opens the line at 9600 baud; every rate used here fits the 16-bit baud
    // field.
    open.line = LineParams{uint16_t(baud ? baud : 9600), 8, 0, 0};
    if (Call(channel, KOV_CMD_OPEN_CHANNEL, &open) != 0) {
        std::fprintf(stderr, "open failed\n");
        unlink(link);
        return;
    }

    // Packed addresses follow element | file << 16 | sub-element << 28: 0x30070000 is element 0 of
    // file 7 with sub-element 3, and 0x30080000 is the same in file 8.
    const Case cases[] = {
        {"1 word", 'N', 0x30070000, 1, 2},
        {"120 words", 'N', 0x30070000, 120, 2},
        {"120 floats", 'F', 0x30080000, 120, 4},
    };
    std::printf("%s\n", baud ? (std::to_string(baud) + " baud").c_str() : "unpaced");
    for (const Case &c : cases) {
        // Large enough for the biggest case, 120 floats of 4 bytes each, which is 480 bytes.
        uint8_t data[512];
        IoRequest io{};
        io.station = 5;
        io.fileType = c.fileType;
        io.packedAddress = c.packed;
        io.bitNumber = KOV_NO_BIT;
        for (int command : {KOV_CMD_READ_BLOCK, KOV_CMD_WRITE_BLOCK}) {
            int failures = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < iterations; ++i) {
                io.count = c.count;
                io.data = data;
                failures += Call(channel, command, &io) != 0;
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The rate counts payload only: 120 words are 240 bytes, so 25 ms per transfer prints
            // 9600 data bytes/s.
            const double perTransfer = seconds / iterations;
            std::printf("  %-5s %-10s %8.2f ms/transfer %9.0f data bytes/s%s\n",
                        command == KOV_CMD_READ_BLOCK ? "read" : "write", c.what, perTransfer * 1000,
                        c.count * c.elementBytes / perTransfer, failures ? " (failures!)" : "");
        }
    }
    Call(channel, KOV_CMD_CLOSE_CHANNEL, nullptr);
    sim.Stop();
    unlink(link);
}

} // namespace

int main(int argc, char **argv)
{
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 20;
    std::printf("Transfers through KovMain against plc3sim on a pty. At a line speed the\n"
                "simulator paces the bytes it sends (replies); the driver's own frames are\n"
                "not paced by a pty, so writes look faster than on a real line.\n");
    // Unpaced runs take ten times the iterations (200 by default); paced ones take a quarter plus
    // one, so 20 gives 6.
    for (unsigned baud : {0u, 19200u, 9600u})
        Run(baud, baud ? iterations / 4 + 1 : iterations * 10);
    return 0;
}
