// The fake's line model, which the link-layer tests rely on: reads stop at
// silence markers, input can arrive in answer to a write, failures are scripted.
#include <gtest/gtest.h>

#include "support/fake_platform.h"

using kov::PlatformRead;
using kov::PlatformWrite;

namespace {

// Each test starts from Reset; h is 0x100, the first handle Open would give, though the reads and
// writes here never open it.
struct FakeLine : ::testing::Test {
    void SetUp() override { fake::Reset(); }
    // The buffer is 64 bytes, so count must stay at most 64; the result is cut to the count the
    // read reported.
    std::vector<uint8_t> Read(uint32_t count)
    {
        uint8_t buf[64] = {};
        uint32_t got = 99;
        EXPECT_TRUE(PlatformRead(h, buf, count, &got));
        return std::vector<uint8_t>(buf, buf + got);
    }
    void Write(std::vector<uint8_t> bytes)
    {
        uint32_t n = 0;
        ASSERT_TRUE(PlatformWrite(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &n));
    }
    KovHandle h = 0x100;
};

TEST_F(FakeLine, ReadsStopAtSilenceAndConsumeIt)
{
    // InputCount sees only the two bytes before the first silence.
    fake::Arrive({1, 2, fake::kSilence, fake::kSilence, 3});
    uint32_t waiting = 0;
    ASSERT_TRUE(kov::PlatformInputCount(h, &waiting));
    EXPECT_EQ(waiting, 2u);
    // Each short read here waits out the 1000 ms default, as Reset leaves the timeouts at 0.
    EXPECT_EQ(Read(1), (std::vector<uint8_t>{1})); // full read: marker stays
    EXPECT_EQ(Read(5), (std::vector<uint8_t>{2})); // short read: waits out one silence
    EXPECT_EQ(Read(5), (std::vector<uint8_t>{}));  // the second silence: a timeout
    EXPECT_EQ(Read(5), (std::vector<uint8_t>{3}));
    EXPECT_EQ(Read(5), (std::vector<uint8_t>{})); // empty stream: endless silence
    // A zero-byte read is short and would consume a silence, but none is left.
    EXPECT_EQ(Read(0), (std::vector<uint8_t>{}));
}

TEST_F(FakeLine, InputArrivesInAnswerToWrites)
{
    // The first 1-byte write triggers neither the script (bound to write 2) nor the peer's arrival
    // (which needs 3 bytes).
    fake::OnWrite(2, {0x10, 0x06});
    std::vector<std::vector<uint8_t>> seen;
    fake::SetPeer([&](const std::vector<uint8_t> &w) {
        seen.push_back(w);
        if (w.size() == 3)
            fake::ArriveBytes({0x77});
    });
    Write({9});
    EXPECT_TRUE(fake::Pending().empty());
    Write({8, 8});
    // The script fires on the second successful write, before the peer runs.
    EXPECT_EQ(fake::Pending(), (fake::Script{0x10, 0x06}));
    Write({7, 7, 7});
    EXPECT_EQ(fake::Pending(), (fake::Script{0x10, 0x06, 0x77}));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(fake::Written(), (std::vector<uint8_t>{9, 8, 8, 7, 7, 7}));
}

TEST_F(FakeLine, ScriptedFailuresChangeNothing)
{
    fake::Arrive({5, 6});
    fake::FailCall("Read", 2);
    fake::FailCall("Write", 1);
    // Ordinal 1 is the first successful write, which is the second Write call here.
    fake::ShortWrite(1, 1); // counts successful writes only
    uint8_t buf[4];
    uint32_t got = 0;
    EXPECT_TRUE(PlatformRead(h, buf, 1, &got));
    EXPECT_FALSE(PlatformRead(h, buf, 1, &got));
    // The failed second read left byte 6 in the stream.
    EXPECT_EQ(fake::Pending(), (fake::Script{6}));
    uint8_t out[3] = {1, 2, 3};
    uint32_t n = 0;
    EXPECT_FALSE(PlatformWrite(h, out, 3, &n));
    EXPECT_TRUE(fake::Written().empty());
    EXPECT_TRUE(PlatformWrite(h, out, 3, &n));
    EXPECT_EQ(n, 1u);
    kov::PlatformSleep(1);
    // Failed calls appear in the record like successful ones.
    EXPECT_EQ(fake::CallNames(),
              (std::vector<std::string>{"Read", "Read", "Write", "Write", "Sleep"}));
    EXPECT_EQ(fake::Sleeps(), (std::vector<uint32_t>{1}));
}

TEST_F(FakeLine, OpenIsExclusiveAndCloseNeedsAnOpenHandle)
{
    KovHandle a = 0, b = 0;
    ASSERT_TRUE(kov::PlatformOpen("COM1", &a));
    // COM1 is held by a, so this open fails and b gets a handle only from COM2.
    EXPECT_FALSE(kov::PlatformOpen("COM1", &b));
    ASSERT_TRUE(kov::PlatformOpen("COM2", &b));
    EXPECT_NE(a, b);
    fake::SetMissing("COM9");
    EXPECT_FALSE(kov::PlatformOpen("COM9", &b));
    EXPECT_TRUE(kov::PlatformClose(a));
    // A closed handle cannot be closed again, leaving just COM2 open.
    EXPECT_FALSE(kov::PlatformClose(a));
    EXPECT_EQ(fake::OpenHandles().size(), 1u);
}

} // namespace
