// Through KovMain on a COM port that Wine maps to the simulator's pty.
// scripts/wine-tests names the port in KOVLYN_TEST_COM; without it the tests skip.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "kovlyn/kovlyn.h"

namespace {
// Every call to err made by the driver, as "category:text", shared by all tests in the process.
std::vector<std::string> g_messages;
}

// The host's logging function, found by the driver at run time.
extern "C" __declspec(dllexport) void err(int category, const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    // Text longer than 255 characters is cut off.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_messages.push_back(std::to_string(category) + ":" + text);
}

namespace {

class WineLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests skip unless the environment names a COM port backed by the simulator.
        const char *port = std::getenv("KOVLYN_TEST_COM");
        if (port == nullptr || *port == '\0')
            GTEST_SKIP() << "KOVLYN_TEST_COM not set (no simulator behind a COM port)";
        OpenParams open{};
        std::snprintf(open.portName, sizeof open.portName, "%s", port);
        open.enable = 1;
        open.timeout = 100;
        open.line = LineParams{9600, 8, 0, 0};
        ASSERT_EQ(Command(KOV_CMD_OPEN_CHANNEL, &open), KOV_OK);
        // A successful open must leave a handle in the block; TearDown relies on it.
        ASSERT_NE(channel_.port, 0u);
    }

    void TearDown() override
    {
        // After a skip or a failed open the port is 0, and nothing is closed.
        if (channel_.port != 0)
            EXPECT_EQ(Command(KOV_CMD_CLOSE_CHANNEL, nullptr), KOV_OK);
    }

    int32_t Command(int32_t code, void *params)
    {
        DriverRequest request{};
        request.channel = &channel_;
        request.command = code;
        request.channelNumber = 41; // no station file: own station 8
        request.params = params;
        return KovMain(&request);
    }

    // Parses a point address and fills a transfer request from it.
    IoRequest Point(const char *text, uint32_t kind, int32_t count = 1)
    {
        PointDefinition point{};
        point.addressText = text;
        point.kind = kind;
        point.count = count;
        EXPECT_EQ(Command(count > 1 ? KOV_CMD_CHECK_BLOCK : KOV_CMD_PARSE_ADDRESS, &point), KOV_OK) << text;
        IoRequest io{};
        io.station = point.station;
        io.fileType = point.fileType;
        io.packedAddress = point.packedAddress;
        io.bitNumber = point.bitNumber;
        io.count = count;
        return io;
    }

    ChannelBlock channel_{};
};

TEST_F(WineLine, WordWrittenAndReadBack)
{
    // 0x0010 is a DLE byte, so the write and the reply must both double it on the line.
    for (uint16_t value : {uint16_t{0x1234}, uint16_t{0x0010}, uint16_t{0xFFFF}}) {
        // A single value lives in the second word; the first word is left to the host.
        uint16_t buffer[2] = {0, value};
        IoRequest io = Point("05N0070005", 0);
        io.data = buffer;
        ASSERT_EQ(Command(KOV_CMD_WRITE_VALUE, &io), KOV_OK);
        // 0xAAAA shows whether the driver wrote into the host's first word.
        uint16_t back[2] = {0xAAAA, 0};
        io = Point("05N0070005", 0);
        io.data = back;
        ASSERT_EQ(Command(KOV_CMD_READ_VALUE, &io), KOV_OK);
        EXPECT_EQ(back[1], value);
        EXPECT_EQ(back[0], 0xAAAA) << "bytes 0 and 1 of a single value are the host's";
    }
}

TEST_F(WineLine, FloatBlockRoundTrip)
{
    std::vector<float> values(80);
    // Alternating signs and growing magnitudes make each of the 80 values distinct, with one zero
    // among them.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (i % 2 ? -1.0f : 1.0f) * (0.25f + static_cast<float>(i) * 3.5f);
    values[3] = 0.0f;
    IoRequest io = Point("05F0080010", KOV_KIND_FLOAT, static_cast<int32_t>(values.size()));
    io.data = values.data();
    ASSERT_EQ(Command(KOV_CMD_WRITE_BLOCK, &io), KOV_OK);
    // 99.0f fills the buffer so any value the read skips shows up in the comparison.
    std::vector<float> back(values.size(), 99.0f);
    io = Point("05F0080010", KOV_KIND_FLOAT, static_cast<int32_t>(values.size()));
    io.data = back.data();
    ASSERT_EQ(Command(KOV_CMD_READ_BLOCK, &io), KOV_OK);
    EXPECT_EQ(back, values);
}

TEST_F(WineLine, MissingFileReportsTheAddressingStatus)
{
    // g_messages is global, so earlier tests' messages must be cleared before checking the first
    // one.
    g_messages.clear();
    uint16_t buffer[2] = {0, 0};
    IoRequest io = Point("05N0990000", 0);
    io.data = buffer;
    // File 99 does not exist on the simulator; the read is rejected and the status is reported
    // through err.
    EXPECT_EQ(Command(KOV_CMD_READ_VALUE, &io), KOV_REJECTED);
    ASSERT_FALSE(g_messages.empty());
    EXPECT_EQ(g_messages.front(), "32:RIREDI : Status Error: STS = 50");
}

// A host that did not zero its ChannelBlock: the port field holds, by chance,
// a live handle of the host's own. No command may pass it to CloseHandle, and
// the channel must open.
TEST(WineStrayPort, HostsHandleIsNeverClosed)
{
    const char *port = std::getenv("KOVLYN_TEST_COM");
    if (port == nullptr || *port == '\0')
        GTEST_SKIP() << "KOVLYN_TEST_COM not set (no simulator behind a COM port)";
    // A manual-reset event stands for a host handle that must stay open.
    const HANDLE hostEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(hostEvent, nullptr);
    // Each command gets a fresh block whose port field holds the event's handle.
    for (int32_t command : {KOV_CMD_CLOSE_CHANNEL, KOV_CMD_CLOSE_PORT, KOV_CMD_OPEN_CHANNEL}) {
        SCOPED_TRACE(command);
        ChannelBlock channel{};
        channel.port = reinterpret_cast<KovHandle>(hostEvent);
        OpenParams open{};
        std::snprintf(open.portName, sizeof open.portName, "%s", port);
        open.enable = 1;
        open.timeout = 100;
        open.line = LineParams{9600, 8, 0, 0};
        DriverRequest request{};
        request.channel = &channel;
        request.command = command;
        request.channelNumber = 41;
        request.params = command == KOV_CMD_OPEN_CHANNEL ? &open : nullptr;
        EXPECT_EQ(KovMain(&request), KOV_OK);
        DWORD flags = 0;
        // GetHandleInformation fails on a closed handle.
        EXPECT_TRUE(GetHandleInformation(hostEvent, &flags)) << "the host's handle was closed";
        if (command == KOV_CMD_OPEN_CHANNEL) {
            // The open must replace the stray value with a handle of its own.
            EXPECT_NE(channel.port, 0u);
            EXPECT_NE(channel.port, reinterpret_cast<KovHandle>(hostEvent));
            request.command = KOV_CMD_CLOSE_CHANNEL;
            EXPECT_EQ(KovMain(&request), KOV_OK);
        }
        // Every command leaves the port field at 0.
        EXPECT_EQ(channel.port, 0u);
    }
    CloseHandle(hostEvent);
}

// COM ports above 9 exist only in the device namespace (\\.\COM10); the
// host still names them COM10, and the driver must reach them by that name.
TEST(WineHighComPorts, OpenByPlainNameAndTransfer)
{
    // A space-separated list of port names; empty names from repeated spaces are skipped.
    const char *ports = std::getenv("KOVLYN_TEST_HIGH_COMS");
    if (ports == nullptr || *ports == '\0')
        GTEST_SKIP() << "KOVLYN_TEST_HIGH_COMS not set (no simulator behind COM10 and COM12)";
    std::string list = ports;
    size_t opened = 0;
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(' ', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string name = list.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        SCOPED_TRACE(name);
        ChannelBlock channel{};
        OpenParams open{};
        std::snprintf(open.portName, sizeof open.portName, "%s", name.c_str());
        open.enable = 1;
        open.timeout = 100;
        open.line = LineParams{9600, 8, 0, 0};
        DriverRequest request{};
        request.channel = &channel;
        request.command = KOV_CMD_OPEN_CHANNEL;
        request.channelNumber = 41;
        request.params = &open;
        ASSERT_EQ(KovMain(&request), KOV_OK);
        EXPECT_STREQ(channel.settings.name, name.c_str()) << "the host's name is kept as given";

        uint16_t buffer[2] = {0, 0};
        IoRequest io{};
        io.station = 5;
        io.fileType = 'N';
        // Same layout as in the host test: element 12 in the low 16 bits and file 7 in bits 16 to
        // 23.
        io.packedAddress = 0x3007000C; // N7:12 holds 12
        io.bitNumber = KOV_NO_BIT;
        io.count = 1;
        io.data = buffer;
        request.command = KOV_CMD_READ_VALUE;
        request.params = &io;
        EXPECT_EQ(KovMain(&request), KOV_OK);
        // A single value arrives in the second word.
        EXPECT_EQ(buffer[1], 12);

        // Command 13 reopens it by the stored plain name too.
        request.params = nullptr;
        request.command = KOV_CMD_REOPEN_PORT;
        EXPECT_EQ(KovMain(&request), KOV_OK);
        request.command = KOV_CMD_CLOSE_CHANNEL;
        EXPECT_EQ(KovMain(&request), KOV_OK);
        ++opened;
    }
    // Two ports must be listed and opened.
    EXPECT_EQ(opened, 2u);
}

} // namespace
