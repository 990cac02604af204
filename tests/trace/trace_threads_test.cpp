// Channels on several threads trace into one file through the real platform
// layer: every line arrives whole. The channels use the null device, where
// frames go out whole and every read finds nothing at once, so each transfer
// writes long frame lines and timeout lines as fast as it can.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "kovlyn/kovlyn.h"

// The host's err, called from every thread (the station file is missing).
extern "C" __attribute__((visibility("default"))) void err(int, const char *, ...) {}

namespace {

std::string ReadAll(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

int CountLines(const std::string &text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

int32_t Command(ChannelBlock *channel, int32_t code, void *params)
{
    DriverRequest r{};
    r.channel = channel;
    r.command = code;
    r.channelNumber = 78; // no station file
    r.params = params;
    return KovMain(&r);
}

// Writes a block of 120 words that are all 0x1010, so every frame is the
// longest the driver sends (every byte doubled).
void Transfers(const char *port, int count)
{
    ChannelBlock channel{};
    OpenParams open{};
    std::snprintf(open.portName, sizeof open.portName, "%s", port);
    open.enable = 1;
    open.timeout = 1;
    open.line = LineParams{9600, 8, 0, 0};
    ASSERT_EQ(Command(&channel, KOV_CMD_OPEN_CHANNEL, &open), KOV_OK) << port;
    uint8_t words[240];
    std::fill(words, words + sizeof words, 0x10);
    for (int i = 0; i < count; ++i) {
        IoRequest io{};
        io.station = 0x10;
        io.fileType = 'N';
        io.packedAddress = 16 | 16u << 16 | 3u << 28;
        io.bitNumber = KOV_NO_BIT;
        io.count = 120;
        io.data = words;
        EXPECT_EQ(Command(&channel, KOV_CMD_WRITE_BLOCK, &io), 2);
    }
    EXPECT_EQ(Command(&channel, KOV_CMD_CLOSE_CHANNEL, nullptr), KOV_OK);
}

TEST(TraceThreads, LinesFromSeveralChannelsNeverInterleave)
{
    char path[] = "/tmp/kovlyn-trace-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(setenv("KOVLYN_TRACE", path, 1), 0);

    // One channel alone gives the number of lines a channel writes.
    const int kTransfers = 12;
    const int kThreads = 8;
    Transfers("NUL", kTransfers);
    const int perChannel = CountLines(ReadAll(path));
    ASSERT_GT(perChannel, 5 * kTransfers);

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(Transfers, "NUL", kTransfers);
    for (std::thread &t : threads)
        t.join();
    unsetenv("KOVLYN_TRACE");
    const std::string text = ReadAll(path);
    std::remove(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');

    const std::regex grammar(
        R"(kt=1 t=[0-9]+ port=(\S+) ev=[a-z-]+( [a-z]+=[^ =]+)*?( len=([0-9]+)( shown=[0-9]+)? hex=[0-9A-F]{2}( [0-9A-F]{2})*)?)");
    int count = 0;
    int longFrames = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, grammar)) << line;
        ++count;
        if (m[4].matched) {
            const size_t hexAt = line.find(" hex=");
            const size_t bytes = (line.size() - hexAt - 5 + 1) / 3;
            EXPECT_EQ(std::to_string(bytes), m[4].str()) << line.substr(0, 120);
        }
        if (line.find(" ev=tx what=frame ") != std::string::npos && std::stoi(m[4].str()) > 500)
            ++longFrames;
    }
    EXPECT_EQ(count, (kThreads + 1) * perChannel);
    EXPECT_EQ(longFrames, (kThreads + 1) * 5 * kTransfers);
}

} // namespace
