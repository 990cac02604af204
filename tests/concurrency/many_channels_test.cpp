// Eight channels on eight threads, each against its own simulated controller
// on a pty, with address parsing (commands 3 and 4) on the same threads and
// on two more at the same time. Every value must come from the channel's own
// controller and every parse must give the values its text spells. Run under
// ThreadSanitizer too (build-tsan in scripts/test).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kovlyn/kovlyn.h"
#include "plc3sim/simulator.h"

extern "C" __attribute__((visibility("default"))) void err(int, const char *, ...) {}

namespace {

constexpr int kChannels = 8;
constexpr int kRounds = 40;
constexpr int kWords = 100;

int32_t Call(ChannelBlock *channel, int command, void *params)
{
    DriverRequest request{};
    request.channel = channel;
    request.command = command;
    request.params = params;
    return KovMain(&request);
}

// A parse and what it must give. Bit and block checks mixed on purpose: a
// block check must never make a concurrent bit parse skip its bit field.
struct Parse {
    const char *text;
    int command;
    uint32_t kind;
    int32_t count;
    int32_t result;
    int32_t station;
    char fileType;
    uint32_t packed;
    int32_t bit;
    int32_t elementBits;
};
const Parse kParses[] = {
    {"05N0070012", KOV_CMD_PARSE_ADDRESS, 0, 1, 0, 5, 'N', 0x3007000C, KOV_NO_BIT, 16},
    {"10I001001717", KOV_CMD_PARSE_ADDRESS, KOV_KIND_BIT, 1, 0, 16, 'I', 0x3001000F, 15, 16},
    {"05F0080003", KOV_CMD_PARSE_ADDRESS, KOV_KIND_FLOAT, 1, 0, 5, 'F', 0x30080003, KOV_NO_BIT, 32},
    {"00T00400052", KOV_CMD_PARSE_ADDRESS, 0, 1, 0, 0, 'T', 0x20040005, KOV_NO_BIT, 16},
    {"39N9999999", KOV_CMD_PARSE_ADDRESS, 0, 1, 0, 57, 'N', 0x33E7270F, KOV_NO_BIT, 16},
    {"05B003000105", KOV_CMD_PARSE_ADDRESS, KOV_KIND_BIT, 1, 0, 5, 'B', 0x30030001, 5, 16},
    {"05N0070000", KOV_CMD_CHECK_BLOCK, 0, 120, 0, 5, 'N', 0x30070000, KOV_NO_BIT, 16},
    {"01C00500030", KOV_CMD_CHECK_BLOCK, 0, 50, 0, 1, 'C', 0x00050003, KOV_NO_BIT, 16},
};
const Parse kRejected[] = {
    {"05N0070012", KOV_CMD_PARSE_ADDRESS, KOV_KIND_BIT, 1, 1, 0, 0, 0, 0, 0},
    {"05N0070000", KOV_CMD_CHECK_BLOCK, 0, 121, 1, 0, 0, 0, 0, 0},
    {"05N007001215", KOV_CMD_PARSE_ADDRESS, 0, 1, 1, 0, 0, 0, 0, 0},
};

// Parses every text once; returns the number of wrong results.
int ParseAll(std::string *first)
{
    int wrong = 0;
    auto note = [&](const Parse &p, const char *what) {
        ++wrong;
        if (first->empty())
            *first = std::string(p.text) + ": " + what;
    };
    for (const Parse &p : kParses) {
        PointDefinition d{};
        d.addressText = p.text;
        d.kind = p.kind;
        d.count = p.count;
        ChannelBlock unused{};
        if (Call(&unused, p.command, &d) != p.result)
            note(p, "result");
        else if (d.station != p.station || d.fileType != p.fileType || d.packedAddress != p.packed ||
                 (p.command == KOV_CMD_PARSE_ADDRESS && d.bitNumber != p.bit) || d.elementBits != p.elementBits)
            note(p, "fields");
    }
    for (const Parse &p : kRejected) {
        PointDefinition d{};
        d.addressText = p.text;
        d.kind = p.kind;
        d.count = p.count;
        ChannelBlock unused{};
        if (Call(&unused, p.command, &d) != p.result)
            note(p, "accepted");
    }
    return wrong;
}

struct Line {
    std::unique_ptr<plc3sim::Simulator> sim;
    std::string link;
    ChannelBlock channel{};
    int transferErrors = 0;
    int crossed = 0;
    int parseErrors = 0;
    std::string firstProblem;
};

uint16_t Marked(int channel, int n) { return uint16_t((channel + 1) * 1000 + n); }

void Work(int index, Line *line)
{
    IoRequest io{};
    io.station = 5;
    io.fileType = 'N';
    io.bitNumber = KOV_NO_BIT;
    for (int round = 0; round < kRounds; ++round) {
        // The channel's own marks, read as one block.
        uint16_t words[kWords] = {};
        io.packedAddress = 0x30070000;
        io.count = kWords;
        io.data = words;
        if (Call(&line->channel, KOV_CMD_READ_BLOCK, &io) != 0) {
            ++line->transferErrors;
        } else {
            for (int n = 0; n < kWords; ++n)
                if (words[n] != Marked(index, n)) {
                    ++line->crossed;
                    break;
                }
        }
        // A write and its read-back, the value naming channel and round.
        uint16_t value[2] = {0, uint16_t(index * 100 + round)};
        io.packedAddress = 0x30070000 | uint32_t(500 + round);
        io.data = value;
        if (Call(&line->channel, KOV_CMD_WRITE_VALUE, &io) != 0)
            ++line->transferErrors;
        uint16_t back[2] = {0, 0};
        io.data = back;
        if (Call(&line->channel, KOV_CMD_READ_VALUE, &io) != 0)
            ++line->transferErrors;
        else if (back[1] != uint16_t(index * 100 + round))
            ++line->crossed;
        line->parseErrors += ParseAll(&line->firstProblem);
    }
}

// The table holds on one thread, so a failure below comes from the overlap.
TEST(ManyChannels, ParsesGiveTheirValuesOnOneThread)
{
    std::string problem;
    EXPECT_EQ(ParseAll(&problem), 0) << problem;
}

TEST(ManyChannels, TransfersAndParsesStayApart)
{
    std::vector<Line> lines(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        Line &l = lines[size_t(i)];
        l.sim = std::make_unique<plc3sim::Simulator>();
        l.sim->WithTable([&](plc3sim::DataTable &t) {
            plc3sim::DataFile *n7 = t.Find('N', 7);
            for (int n = 0; n < kWords; ++n)
                n7->words[size_t(n)] = Marked(i, n);
            return 0;
        });
        const std::string slave = l.sim->StartPty();
        char link[16];
        std::snprintf(link, sizeof link, "/tmp/km%03d%d", int(getpid() % 1000), i);
        l.link = link;
        unlink(link);
        ASSERT_EQ(symlink(slave.c_str(), link), 0);
        OpenParams open{};
        std::snprintf(open.portName, sizeof open.portName, "%s", link);
        open.enable = 1;
        open.timeout = 100;
        open.line = LineParams{19200, 8, 0, 0};
        ASSERT_EQ(Call(&l.channel, KOV_CMD_OPEN_CHANNEL, &open), 0) << link;
    }

    std::atomic<bool> done{false};
    std::string parserProblem[2];
    std::atomic<int> parserErrors{0};
    std::vector<std::thread> parsers;
    for (int p = 0; p < 2; ++p)
        parsers.emplace_back([&, p] {
            while (!done)
                parserErrors += ParseAll(&parserProblem[p]);
        });
    std::vector<std::thread> workers;
    for (int i = 0; i < kChannels; ++i)
        workers.emplace_back(Work, i, &lines[size_t(i)]);
    for (std::thread &t : workers)
        t.join();
    done = true;
    for (std::thread &t : parsers)
        t.join();

    for (int i = 0; i < kChannels; ++i) {
        Line &l = lines[size_t(i)];
        EXPECT_EQ(l.transferErrors, 0) << "channel " << i;
        EXPECT_EQ(l.crossed, 0) << "channel " << i << ": a value from elsewhere";
        EXPECT_EQ(l.parseErrors, 0) << "channel " << i << ": " << l.firstProblem;
        // Every write landed in this channel's controller.
        for (int round = 0; round < kRounds; ++round)
            EXPECT_EQ(l.sim->Word("N7:" + std::to_string(500 + round)), uint16_t(i * 100 + round));
        EXPECT_EQ(Call(&l.channel, KOV_CMD_CLOSE_CHANNEL, nullptr), 0);
        l.sim->Stop();
        unlink(l.link.c_str());
    }
    EXPECT_EQ(parserErrors, 0) << parserProblem[0] << parserProblem[1];
}

} // namespace
