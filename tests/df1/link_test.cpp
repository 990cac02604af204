// The DF1 link layer on a scripted line: framing, the handshake around a
// reply, the reply buffer, and what goes back on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "df1/link.h"
#include "support/fake_platform.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fake::kSilence;
using fake::Script;

// Fills the reply buffer before each exchange; any other value in the bytes past kReplyBufferSize
// means ReceiveReply wrote beyond its buffer.
constexpr uint8_t kGuard = 0xA5;

class Link : public ::testing::Test {
protected:
    // Resets the fake platform; the table-driven tests call it again before each case, since the
    // fixture is set up only once per test.
    void SetUp() override
    {
        fake::Reset();
        channel.port = 0x100;
    }

    // Sends a small frame; `line` is what the peer sends back after it.
    // Fills reply (with guard bytes behind the 300) and returns ReceiveReply.
    int32_t Exchange(const Script &line)
    {
        // The scripted bytes are tied to write number 1, which is the frame sent just below.
        fake::OnWrite(1, line);
        const uint8_t message[] = {0x01, 0x02};
        EXPECT_EQ(kov::SendFrame(&channel, message, 2), 0);
        // stored starts at -1 so a test can see whether ReceiveReply set it.
        std::memset(reply, kGuard, sizeof reply);
        stored = -1;
        return kov::ReceiveReply(&channel, reply, &stored);
    }

    Bytes Stored(size_t n) const { return Bytes(reply, reply + n); }

    // Writes after the frame (the acknowledgements this side sent).
    std::vector<Bytes> WritesAfterFrame() const
    {
        auto all = fake::Writes();
        // Drops the first write, the frame from Exchange, leaving only the DLE ACKs this side
        // sent.
        return std::vector<Bytes>(all.begin() + 1, all.end());
    }

    bool GuardIntact() const
    {
        // Checks only the 32 bytes past kReplyBufferSize; the bytes inside the buffer are checked
        // through Stored.
        return std::all_of(reply + kov::kReplyBufferSize, reply + sizeof reply, [](uint8_t b) { return b == kGuard; });
    }

    ChannelBlock channel{};
    uint8_t reply[kov::kReplyBufferSize + 32];
    int32_t stored = -1;
};

struct FrameCase {
    const char *what;
    Bytes message;
    Bytes frame;
};

TEST_F(Link, FramesGoOutWholeInOneWrite)
{
    // The BCC is the two's complement of the sum of the message bytes before doubling: 0x01 + 0x02
    // = 0x03 gives 0xFD, and 0x01 + 0x10 + 0x0F = 0x20 gives 0xE0 although the DLE goes out twice;
    // a BCC of 0x10 goes out single, and 0x80 + 0x80 wraps to 0x00.
    const FrameCase cases[] = {
        {"plain", {0x01, 0x02}, {0x10, 0x02, 0x01, 0x02, 0x10, 0x03, 0xFD}},
        {"DLE doubled, counted once", {0x01, 0x10, 0x0F}, {0x10, 0x02, 0x01, 0x10, 0x10, 0x0F, 0x10, 0x03, 0xE0}},
        {"BCC of 0x10 not doubled", {0xF0}, {0x10, 0x02, 0xF0, 0x10, 0x03, 0x10}},
        {"empty", {}, {0x10, 0x02, 0x10, 0x03, 0x00}},
        {"BCC wraps to 0", {0x80, 0x80}, {0x10, 0x02, 0x80, 0x80, 0x10, 0x03, 0x00}},
    };
    for (const FrameCase &c : cases) {
        fake::Reset();
        EXPECT_EQ(kov::SendFrame(&channel, c.message.data(), static_cast<int32_t>(c.message.size())), 0) << c.what;
        ASSERT_EQ(fake::Writes().size(), 1u) << c.what;
        EXPECT_EQ(fake::Writes()[0], c.frame) << c.what;
    }
}

TEST_F(Link, LongestMessageOfDlesFitsTheFrameBuffer)
{
    const Bytes message(kov::kMaxMessageLength, 0x10);
    ASSERT_EQ(kov::SendFrame(&channel, message.data(), kov::kMaxMessageLength), 0);
    ASSERT_EQ(fake::Writes().size(), 1u);
    const Bytes frame = fake::Writes()[0];
    // Every message byte doubles, with DLE STX in front and DLE ETX and the BCC behind: 2 + 2·n +
    // 3 bytes.
    ASSERT_EQ(frame.size(), size_t(2 * kov::kMaxMessageLength + 5));
    EXPECT_TRUE(std::all_of(frame.begin() + 2, frame.end() - 3, [](uint8_t b) { return b == 0x10; }));
    EXPECT_EQ(Bytes(frame.end() - 3, frame.end()), (Bytes{0x10, 0x03, kov::ComputeBcc(message.data(), 275)}));
}

TEST_F(Link, MessagesLongerThanAnyRequestAreRefused)
{
    const Bytes message(kov::kMaxMessageLength + 1, 0x10);
    // Refused with 2 before anything is written, both for one byte too many and for a negative
    // length.
    EXPECT_EQ(kov::SendFrame(&channel, message.data(), kov::kMaxMessageLength + 1), 2);
    EXPECT_EQ(kov::SendFrame(&channel, message.data(), -1), 2);
    EXPECT_TRUE(fake::Writes().empty());
}

TEST_F(Link, FailedOrShortFrameWriteIsTwo)
{
    const uint8_t message[] = {1, 2, 3};
    // The first write fails outright; the message 1, 2, 3 frames to 8 bytes (DLE STX, three bytes,
    // DLE ETX, BCC 0xFA), so the next write, cut to 7, also fails, and the third goes through.
    fake::FailCall("Write", 1);
    EXPECT_EQ(kov::SendFrame(&channel, message, 3), 2);
    fake::ShortWrite(1, 7); // the first write that succeeds
    EXPECT_EQ(kov::SendFrame(&channel, message, 3), 2);
    EXPECT_EQ(kov::SendFrame(&channel, message, 3), 0);
}

TEST_F(Link, EveryWritePurgesPendingInputFirst)
{
    // Stale input, including a DLE STX pair, waits before the frame; SendFrame and SendAck must
    // each discard what is pending so it cannot be taken for the reply.
    fake::Arrive({0x55, 0x66, 0x10, 0x02});
    const uint8_t message[] = {1};
    ASSERT_EQ(kov::SendFrame(&channel, message, 1), 0);
    EXPECT_TRUE(fake::Pending().empty());
    fake::Arrive({0x77});
    ASSERT_EQ(kov::SendAck(&channel), 1);
    EXPECT_TRUE(fake::Pending().empty());
    // Each write follows a purge (the input count query) of its own.
    const auto names = fake::CallNames();
    // For each write, the call log must hold an InputCount call somewhere before it.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "Write")
            EXPECT_NE(std::find(names.begin(), names.begin() + i, "InputCount"), names.begin() + i);
}

TEST_F(Link, BccAndDleDoubling)
{
    const uint8_t bytes[] = {0x10, 0x10, 0x20, 0x10};
    uint8_t out[8] = {};
    // DoubleDles returns how many DLEs it doubled, here 3, and writes 4 + 3 = 7 bytes.
    EXPECT_EQ(kov::DoubleDles(out, bytes, 4), 3);
    EXPECT_EQ(Bytes(out, out + 7), (Bytes{0x10, 0x10, 0x10, 0x10, 0x20, 0x10, 0x10}));
    EXPECT_EQ(kov::DoubleDles(out, bytes, 0), 0);
    EXPECT_EQ(kov::ComputeBcc(bytes, 0), 0);
    // 0x10 + 0x10 + 0x20 + 0x10 = 0x50, and 0x100 − 0x50 = 0xB0.
    EXPECT_EQ(kov::ComputeBcc(bytes, 4), 0xB0);
    const uint8_t example[] = {0x05, 0x08, 0x0F, 0x00, 0x01, 0x00};
    // The BCC plus the sum of its bytes is 0 modulo 256; the zero bytes add nothing, so leaving
    // them out of the sum is the same check.
    EXPECT_EQ(uint8_t(kov::ComputeBcc(example, 6) + 0x05 + 0x08 + 0x0F + 0x01), 0);
}

TEST_F(Link, ReplyWithDoubledDleIsStoredOnceAndAcknowledged)
{
    // After DLE ACK and DLE STX, the stored reply keeps one 0x10 of the DLE DLE pair and keeps DLE
    // ETX and the BCC: 01 10 03 10 03 EC, six bytes, where 0x01 + 0x10 + 0x03 = 0x14 gives BCC
    // 0xEC.
    ASSERT_EQ(Exchange({0x10, 0x06, 0x10, 0x02, 0x01, 0x10, 0x10, 0x03, 0x10, 0x03, 0xEC}), 0);
    EXPECT_EQ(stored, 6);
    EXPECT_EQ(Stored(6), (Bytes{0x01, 0x10, 0x03, 0x10, 0x03, 0xEC}));
    EXPECT_EQ(reply[6], kGuard); // nothing past the BCC
    EXPECT_EQ(WritesAfterFrame(), (std::vector<Bytes>{{0x10, 0x06}}));
}

TEST_F(Link, OneMillisecondPauseComesRightBeforeEachAck)
{
    ASSERT_EQ(Exchange({0x10, 0x06, 0x10, 0x02, 0x01, 0x10, 0x03, 0xFF}), 0);
    ASSERT_EQ(kov::SendAck(&channel), 1);
    // One pause comes before the ACK inside Exchange and one before the explicit SendAck.
    EXPECT_EQ(fake::Sleeps(), (std::vector<uint32_t>{1, 1}));
    // Between each pause and its DLE ACK only the purge may run.
    const auto &calls = fake::Calls();
    int acks = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name != "Sleep")
            continue;
        size_t j = i + 1;
        // Walks from each Sleep to the next Write; every call in between must belong to the purge
        // of pending input.
        while (j < calls.size() && calls[j].name != "Write") {
            EXPECT_TRUE(calls[j].name == "InputCount" || calls[j].name == "GetTimeouts" ||
                        calls[j].name == "SetTimeouts" || calls[j].name == "Read")
                << calls[j].name;
            ++j;
        }
        ASSERT_LT(j, calls.size());
        EXPECT_EQ(calls[j].bytes, (Bytes{0x10, 0x06}));
        ++acks;
    }
    EXPECT_EQ(acks, 2);
}

struct ReplyCase {
    const char *what;
    Script line;
    int32_t result;
    Bytes stored; // compared when result is 0
};

TEST_F(Link, ReplyStartAndContents)
{
    // One two-byte response is read first and counts as the acknowledgement unless it is DLE NAK
    // or DLE ENQ; then pairs are read until one starts with DLE or ends with STX, and the reply is
    // the bytes after that pair through DLE ETX and the BCC.
    const ReplyCase cases[] = {
        {"any response bytes stand for the acknowledgement",
         {0x00, 0x00, 0x10, 0x02, 0x41, 0x10, 0x03, 0xBF},
         0,
         {0x41, 0x10, 0x03, 0xBF}},
        {"a pair whose second byte is STX starts the reply",
         {0x10, 0x06, 0x55, 0x02, 0x41, 0x10, 0x03, 0xBF},
         0,
         {0x41, 0x10, 0x03, 0xBF}},
        {"a pair starting with DLE ends the search whatever follows",
         {0x10, 0x06, 0x10, 0x06, 0x10, 0x02, 0x41, 0x10, 0x03, 0x00},
         0,
         {0x10, 0x02, 0x41, 0x10, 0x03, 0x00}},
        {"pairs without DLE or STX are dropped",
         {0x10, 0x06, 0x01, 0x01, 0x02, 0x03, 0x10, 0x02, 0x41, 0x10, 0x03, 0x00},
         0,
         {0x41, 0x10, 0x03, 0x00}},
        {"DLE and another byte are both stored",
         {0x10, 0x06, 0x10, 0x02, 0x08, 0x10, 0x41, 0x09, 0x10, 0x03, 0x77},
         0,
         {0x08, 0x10, 0x41, 0x09, 0x10, 0x03, 0x77}},
        {"a wrong BCC is still acknowledged", {0x10, 0x06, 0x10, 0x02, 0x41, 0x10, 0x03, 0x12}, 0, {0x41, 0x10, 0x03, 0x12}},
        {"a stray byte shifts the pairs past DLE STX",
         {0x10, 0x06, 0xFF, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01, 0x00, 0x03, 0xBC},
         2,
         {}},
        {"DLE NAK refuses", {0x10, 0x15, 0x10, 0x02, 0x41, 0x10, 0x03, 0xBF}, 2, {}},
        {"DLE ENQ refuses", {0x10, 0x05, 0x10, 0x02, 0x41, 0x10, 0x03, 0xBF}, 2, {}},
        {"no response", {}, 2, {}},
        {"half a response", {0x10, kSilence, 0x06}, 2, {}},
        {"silence during the search", {0x10, 0x06, kSilence, 0x10, 0x02, 0x41, 0x10, 0x03, 0xBF}, 2, {}},
        {"silence inside the reply", {0x10, 0x06, 0x10, 0x02, 0x41, kSilence, 0x10, 0x03, 0xBF}, 2, {}},
        {"silence after a DLE", {0x10, 0x06, 0x10, 0x02, 0x41, 0x10, kSilence, 0x03, 0xBF}, 2, {}},
        {"silence before the BCC", {0x10, 0x06, 0x10, 0x02, 0x41, 0x10, 0x03, kSilence, 0xBF}, 2, {}},
    };
    for (const ReplyCase &c : cases) {
        SetUp();
        // In the stray-byte case the pairs are FF 10, 02 08, 05 4F, 00 01 and 00 03, none starting
        // with DLE or ending with STX, so no reply start is found and the result is 2.
        ASSERT_EQ(Exchange(c.line), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(stored, int32_t(c.stored.size())) << c.what;
            EXPECT_EQ(Stored(c.stored.size()), c.stored) << c.what;
            EXPECT_EQ(WritesAfterFrame(), (std::vector<Bytes>{{0x10, 0x06}})) << c.what;
            // A stored reply is acknowledged once, after a single 1 ms pause, even when its BCC is
            // wrong.
            EXPECT_EQ(fake::Sleeps(), (std::vector<uint32_t>{1})) << c.what;
        } else {
            // A failed reply is never acknowledged here; the transaction does that.
            EXPECT_TRUE(WritesAfterFrame().empty()) << c.what;
            EXPECT_TRUE(fake::Sleeps().empty()) << c.what;
        }
        EXPECT_TRUE(GuardIntact()) << c.what;
    }
}

TEST_F(Link, RefusalEndsTheExchangeWithoutFurtherReads)
{
    // After DLE NAK the DLE STX 0x41 that follows stays unread; the response pair was the only
    // Read.
    ASSERT_EQ(Exchange({0x10, 0x15, 0x10, 0x02, 0x41}), 2);
    EXPECT_EQ(fake::Pending(), (Script{0x10, 0x02, 0x41}));
    EXPECT_EQ(fake::CallsNamed("Read").size(), 1u);
}

// Noise that never starts a reply (a wrong baud rate, a babbling device)
// ends the attempt after a bounded number of pairs instead of holding the
// host's thread for as long as bytes keep coming.
TEST_F(Link, BabblingLineEndsTheReplyStartSearch)
{
    const int pairs = kov::kMaxPairsBeforeReply;
    Script noise = {0x10, 0x06};
    for (int i = 0; i < pairs + 10; ++i) {
        noise.push_back(0x55);
        noise.push_back(0xAA);
    }
    ASSERT_EQ(Exchange(noise), 2);
    // The response pair, then the bounded search.
    EXPECT_EQ(fake::CallsNamed("Read").size(), static_cast<size_t>(1 + pairs));
    EXPECT_TRUE(WritesAfterFrame().empty());

    // A reply after as many stray pairs as the search admits still counts.
    Script late = {0x10, 0x06};
    // pairs − 1 stray pairs leave DLE STX as the last pair the search admits.
    for (int i = 0; i < pairs - 1; ++i) {
        late.push_back(0x55);
        late.push_back(0xAA);
    }
    for (int b : {0x10, 0x02, 0x41, 0x10, 0x03, 0xBF})
        late.push_back(b);
    SetUp();
    ASSERT_EQ(Exchange(late), 0);
    EXPECT_EQ(Stored(4), (Bytes{0x41, 0x10, 0x03, 0xBF}));
}

TEST_F(Link, PlatformReadFailureEndsTheReply)
{
    // Read 1 is the response pair, read 2 the DLE STX pair and read 3 the first reply byte.
    fake::FailCall("Read", 3); // the first byte of the reply
    EXPECT_EQ(Exchange({0x10, 0x06, 0x10, 0x02, 0x41, 0x10, 0x03, 0xBF}), 2);
    EXPECT_TRUE(WritesAfterFrame().empty());
}

TEST_F(Link, FailedAckWriteIsTwoWithTheReplyStored)
{
    // Write 1 is the frame and write 2 the ACK, so the reply is stored but the exchange still
    // reports 2.
    fake::FailCall("Write", 2);
    ASSERT_EQ(Exchange({0x10, 0x06, 0x10, 0x02, 0x41, 0x10, 0x03, 0xBF}), 2);
    EXPECT_EQ(Stored(4), (Bytes{0x41, 0x10, 0x03, 0xBF}));
    // SendAck reports 1 on success and 0 on failure, unlike SendFrame and ReceiveReply, which give
    // 0 and 2.
    EXPECT_EQ(kov::SendAck(&channel), 1);
    fake::FailAlways("Write");
    EXPECT_EQ(kov::SendAck(&channel), 0);
}

// A reply frame that does not end within the 300-byte buffer.
TEST_F(Link, ReplyBufferNeverOverflows)
{
    // Each line is DLE ACK, DLE STX, messageBytes of 0x41, then the ending: 297 + DLE ETX + BCC
    // fills 300 bytes exactly, 298 leaves no room for the BCC, and with DLE DLE the single stored
    // 0x10 takes the last place, leaving none for ETX.
    const struct {
        const char *what;
        int messageBytes; // plain bytes before the ending
        Script ending;
        int32_t result;
    } cases[] = {
        {"exactly fits: 297 bytes, DLE ETX, BCC", 297, {0x10, 0x03, 0x00}, 0},
        {"one byte too many for the BCC", 298, {0x10, 0x03, 0x00}, 2},
        {"no room for ETX", 299, {0x10, 0x03, 0x00}, 2},
        {"DLE DLE in the last place", 299, {0x10, 0x10, 0x10, 0x03, 0x00}, 2},
        {"never ends", 400, {}, 2},
    };
    for (const auto &c : cases) {
        SetUp();
        Script line = {0x10, 0x06, 0x10, 0x02};
        line.insert(line.end(), size_t(c.messageBytes), 0x41);
        line.insert(line.end(), c.ending.begin(), c.ending.end());
        ASSERT_EQ(Exchange(line), c.result) << c.what;
        EXPECT_TRUE(GuardIntact()) << c.what;
        if (c.result == 0) {
            // A reply that fills the buffer reports all kReplyBufferSize bytes stored and is
            // acknowledged once.
            EXPECT_EQ(stored, kov::kReplyBufferSize) << c.what;
            EXPECT_EQ(WritesAfterFrame().size(), 1u) << c.what;
        } else {
            EXPECT_TRUE(WritesAfterFrame().empty()) << c.what;
        }
    }
}

} // namespace
