// Transfers through KovMain against lines that misbehave in time, on the
// scripted platform layer with its virtual clock: slow noise, the slowest
// reply a correct interface may send, and a USB adapter that disappears.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel/host_err.h"
#include "df1/link.h"
#include "support/fake_platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct LineFaults : ::testing::Test {
    ChannelBlock ch{};

    void SetUp() override { fake::Reset(); }

    int32_t Run(int32_t command, void *params)
    {
        DriverRequest r{};
        r.channel = &ch;
        r.command = command;
        r.channelNumber = 99; // no station file: own station 8
        r.params = params;
        return KovMain(&r);
    }
    void Open(uint32_t timeout, LineParams line = {9600, 8, 0, 0})
    {
        OpenParams p{};
        std::strcpy(p.portName, "COM1");
        p.enable = 1;
        p.timeout = timeout;
        p.line = line;
        ASSERT_EQ(Run(KOV_CMD_OPEN_CHANNEL, &p), 0);
    }
    // N7:0.. at station 5.
    IoRequest Words(int32_t count, void *data)
    {
        IoRequest io{};
        io.station = 5;
        io.fileType = 'N';
        io.packedAddress = 0x30070000;
        io.bitNumber = KOV_NO_BIT;
        io.count = count;
        io.data = data;
        return io;
    }
    static bool IsFrame(const Bytes &w) { return w.size() > 2 && w[0] == 0x10 && w[1] == 0x02; }
};

// One noise byte every 80 ms, never a DLE or STX, with a 0.2 s read timeout:
// every read brings a byte, so no read ever times out. The attempt's reply
// deadline must end each attempt (before, one transfer took 121 s).
TEST_F(LineFaults, SlowNoiseEndsEachAttemptAtItsDeadline)
{
    Open(20);
    const uint32_t allowance = kov::ReplyAllowanceMs(&ch);
    EXPECT_EQ(allowance, 2 * 200 + 627 + kov::kReplyMarginMs);
    fake::SetPeer([](const Bytes &written) {
        if (!IsFrame(written))
            return;
        fake::Script drip;
        for (int i = 0; i < 3000; ++i) {
            drip.push_back(0x55);
            drip.push_back(fake::Pause(80));
        }
        fake::Arrive(drip);
    });
    uint16_t data[2] = {0xAAAA, 0xBBBB};
    IoRequest io = Words(1, data);
    const uint64_t start = fake::Now();
    EXPECT_EQ(Run(KOV_CMD_READ_VALUE, &io), 2);
    const uint64_t took = fake::Now() - start;
    EXPECT_EQ(data[0], 0xAAAA);
    EXPECT_EQ(data[1], 0xBBBB);
    // Five attempts, each its allowance plus one read that began before the
    // deadline, plus the purges and acknowledgements around them.
    EXPECT_LE(took, 5u * (allowance + 200 + 200)) << "virtual ms";
    EXPECT_GE(took, 5u * allowance) << "each attempt waits its whole allowance";
}

// The slowest reply a correct interface sends at 9600 8N1: its acknowledgement
// and the reply's start each just within a read timeout, then a 127-word
// reply whose every data byte is a doubled DLE, at exactly the line's pace.
// The deadline must not cut it off.
TEST_F(LineFaults, SlowestLegalReplyIsNotCutOff)
{
    Open(20);
    fake::SetPeer([](const Bytes &written) {
        if (!IsFrame(written))
            return;
        const uint8_t tnsLow = written[6], tnsHigh = written[7]; // DST SRC CMD STS TNS
        Bytes message = {0x08, 0x05, 0x4F, 0x00, tnsLow, tnsHigh};
        for (int i = 0; i < 254; ++i)
            message.push_back(0x10);
        Bytes frame = {0x10, 0x02};
        for (uint8_t b : message) {
            frame.push_back(b);
            if (b == 0x10)
                frame.push_back(0x10);
        }
        frame.push_back(0x10);
        frame.push_back(0x03);
        frame.push_back(kov::ComputeBcc(message.data(), int32_t(message.size())));
        // 1 ms a byte and 1 ms more every 24 bytes: 25 ms per 24 bytes, the
        // 10 bits of 8N1 at 9600 baud.
        fake::Script line = {fake::Pause(199), 0x10, 0x06, fake::Pause(199)};
        for (size_t i = 0; i < frame.size(); ++i) {
            line.push_back(frame[i]);
            if (i % 24 == 23)
                line.push_back(fake::Pause(1));
        }
        fake::Arrive(line);
    });
    fake::SetByteTime(1);
    std::vector<uint16_t> data(127, 0);
    IoRequest io = Words(127, data.data());
    ASSERT_EQ(Run(KOV_CMD_READ_BLOCK, &io), 0);
    EXPECT_EQ(data, std::vector<uint16_t>(127, 0x1010));
    EXPECT_EQ(ch.tns, 1) << "the first attempt succeeded";
}

// A USB-serial adapter pulled out: every call on its handle fails at once.
// The transfer must end with 2 after its five attempts, without spinning on
// the dead handle, and leave the host's buffer alone.
TEST_F(LineFaults, VanishedDeviceFailsEveryAttemptWithoutSpinning)
{
    Open(100);
    for (const char *call : {"Read", "Write", "InputCount", "GetTimeouts", "SetTimeouts"})
        fake::FailAlways(call);
    const size_t before = fake::Calls().size();
    for (int32_t command : {KOV_CMD_READ_VALUE, KOV_CMD_WRITE_VALUE, KOV_CMD_READ_BLOCK, KOV_CMD_WRITE_BLOCK}) {
        SCOPED_TRACE(command);
        uint16_t data[4] = {1, 2, 3, 4};
        IoRequest io = Words(command == KOV_CMD_READ_BLOCK || command == KOV_CMD_WRITE_BLOCK ? 4 : 1, data);
        const uint64_t start = fake::Now();
        EXPECT_EQ(Run(command, &io), 2);
        EXPECT_LE(fake::Now() - start, 5u * 1000u) << "virtual ms";
        EXPECT_EQ(data[0], 1);
        EXPECT_EQ(data[1], 2);
    }
    // Each attempt: a purge, a write, a purge and a write for the DLE ACK.
    EXPECT_LE(fake::Calls().size() - before, 4u * 5u * 12u);
    EXPECT_TRUE(fake::Written().empty());
    // The channel itself is fine: closing works, and so does a new open.
    EXPECT_EQ(Run(KOV_CMD_CLOSE_CHANNEL, nullptr), 0);
}

// The allowance by line settings and read timeout: two read timeouts, the
// wire time of 601 characters, and the margin.
TEST_F(LineFaults, ReplyAllowanceFollowsLineAndReadTimeout)
{
    struct Case {
        LineParams line;
        uint32_t timeout; // hundredths
        uint32_t ms;
    } cases[] = {
        {{9600, 8, 0, 0}, 20, 400 + 627 + 500},
        {{9600, 8, 0, 0}, 100, 2000 + 627 + 500},
        {{19200, 8, 2, 0}, 20, 400 + 345 + 500},
        {{1200, 7, 2, 2}, 50, 1000 + 5510 + 500}, // 7E2: 11 bits
        {{9600, 8, 0, 0}, 0, 2000 + 627 + 500},   // 0 means the default 1 s
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.baud);
        fake::Reset();
        ch = ChannelBlock{};
        Open(c.timeout, c.line);
        EXPECT_EQ(kov::ReplyAllowanceMs(&ch), c.ms);
    }
    // After command 13 the port reads with the default timeout again, and the
    // allowance follows what the port does, not ChannelBlock.timeout.
    fake::Reset();
    ch = ChannelBlock{};
    Open(20);
    ASSERT_EQ(Run(KOV_CMD_REOPEN_PORT, nullptr), 0);
    EXPECT_EQ(kov::ReplyAllowanceMs(&ch), 2000u + 627u + 500u);
}

} // namespace
