// A channel session through the driver's real commands on the scripted
// platform layer: what goes on the wire for a transfer (own station, first
// transaction number, a point built without address text), the read timeout
// after a reopen, and the close.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "channel.h"
#include "kovlyn/kovlyn.h"
#include "messages.h"
#include "support/fake_platform.h"

using namespace kovhost;

namespace {

using Bytes = std::vector<uint8_t>;

struct ChannelSession : ::testing::Test {
    Driver driver{&KovMain};
    LineOptions line;

    void SetUp() override
    {
        fake::Reset();
        SetQuiet(true);
        line.port = "COM1";
        line.timeout = 25;
        line.channel = 99997; // no station file of that number: own station 8
    }
    void TearDown() override { TakeMessages(); }

    static fake::Script Reply(const Bytes &bytes) { return fake::Script(bytes.begin(), bytes.end()); }
};

// A two-word block read of N7:0 at station 5 with own station 8, the first
// transfer after the open: the request, the reply with a doubled DLE, and the
// values in the host's order.
TEST_F(ChannelSession, BlockReadOfADirectPointMatchesTheWire)
{
    Channel channel(driver);
    ASSERT_EQ(channel.Open(line), KOV_OK) << channel.error();
    fake::OnWrite(1, Reply({0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01, 0x00, 0x34, 0x12, 0x10, 0x10,
                            0x00, 0x10, 0x03, 0x4D}));
    std::vector<Value> values;
    ASSERT_EQ(channel.Read(DirectPoint(5, 'N', PackAddress(7, 0), 255, 2), values), KOV_OK);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].word, 0x1234);
    EXPECT_EQ(values[1].word, 0x0010);
    const std::vector<Bytes> writes = fake::Writes();
    ASSERT_GE(writes.size(), 1u);
    EXPECT_EQ(writes[0], (Bytes{0x10, 0x02, 0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00,
                                0x2C, 0x05, 0x07, 0x00, 0x04, 0x10, 0x03, 0xA4}));
}

// Own station and first transaction number are set after every open; a
// station the address text cannot spell (63) is reached by a direct point.
TEST_F(ChannelSession, OwnStationAndFirstTnsGoIntoTheFirstRequest)
{
    struct Case {
        std::optional<int32_t> own;
        std::optional<uint16_t> firstTns;
        int32_t station;
        uint8_t src, tnsLo, tnsHi;
    } cases[] = {
        {std::nullopt, std::nullopt, 5, 0x08, 0x01, 0x00},
        {12, std::nullopt, 5, 0x0C, 0x01, 0x00},
        {std::nullopt, 0x3456, 63, 0x08, 0x56, 0x34},
        {40, 0x0000, 0x3F, 0x28, 0x00, 0x00}, // 0 follows 0xFFFF
        {1, 0xFFFF, 0, 0x01, 0xFF, 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "own " << c.own.value_or(-1) << " tns " << c.firstTns.value_or(0));
        fake::Reset();
        Channel channel(driver);
        channel.SetOwnStation(c.own);
        channel.SetFirstTns(c.firstTns);
        ASSERT_EQ(channel.Open(line), KOV_OK);
        EXPECT_EQ(channel.Block().ownStation, c.own.value_or(8));
        std::vector<Value> values;
        // A silent line: five attempts, then the transfer fails.
        EXPECT_EQ(channel.Read(DirectPoint(c.station, 'N', PackAddress(7, 12)), values), KOV_FAILED);
        const std::vector<Bytes> writes = fake::Writes();
        ASSERT_GE(writes.size(), 1u);
        const Bytes &first = writes[0];
        ASSERT_GE(first.size(), 8u);
        EXPECT_EQ(first[2], static_cast<uint8_t>(c.station));
        EXPECT_EQ(first[3], c.src);
        EXPECT_EQ(first[6], c.tnsLo);
        EXPECT_EQ(first[7], c.tnsHi);
    }
}

// Command 13 alone leaves the port at the default read timeout of one second;
// Reopen gives it back the timeout of the open.
TEST_F(ChannelSession, ReopenRestoresTheReadTimeout)
{
    Channel channel(driver);
    ASSERT_EQ(channel.Open(line), KOV_OK);
    EXPECT_EQ(fake::Timeouts().readTotalConstant, 250u);
    const size_t before = fake::CallsNamed("SetTimeouts").size();
    ASSERT_EQ(channel.Reopen(), KOV_OK) << channel.error();
    EXPECT_TRUE(channel.IsOpen());
    EXPECT_EQ(fake::Timeouts().readTotalConstant, 250u);
    EXPECT_EQ(channel.Block().timeout, 25u);
    const std::vector<fake::Call> sets = fake::CallsNamed("SetTimeouts");
    ASSERT_GT(sets.size(), before);
    EXPECT_EQ(sets.back().timeouts.readTotalConstant, 250u);
    // One open handle, on the same device.
    ASSERT_EQ(fake::OpenHandles().size(), 1u);
    EXPECT_EQ(fake::NameOf(fake::OpenHandles()[0]), "COM1");

    // After a close the driver keeps the settings, so a reopen works again;
    // when the device has gone, it fails and says so.
    EXPECT_EQ(channel.Close(), KOV_OK);
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_TRUE(fake::OpenHandles().empty());
    ASSERT_EQ(channel.Reopen(), KOV_OK);
    EXPECT_EQ(fake::Timeouts().readTotalConstant, 250u);
    channel.Close();
    fake::SetMissing("COM1");
    EXPECT_EQ(channel.Reopen(), KOV_FAILED);
    EXPECT_NE(channel.error().find("COM1"), std::string::npos) << channel.error();
}

TEST_F(ChannelSession, OpenFailureIsExplainedAndTheSessionClosesOnItsWay)
{
    fake::SetMissing("COM9");
    {
        Channel channel(driver);
        line.port = "COM9";
        EXPECT_EQ(channel.Open(line), KOV_FAILED);
        EXPECT_EQ(channel.error(), "cannot open port COM9 (result 2 failed)");
        EXPECT_FALSE(channel.IsOpen());
        line.port = "COM2";
        ASSERT_EQ(channel.Open(line), KOV_OK);
        EXPECT_EQ(fake::OpenHandles().size(), 1u);
    }
    EXPECT_TRUE(fake::OpenHandles().empty());
}

} // namespace
