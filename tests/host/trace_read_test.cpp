// The wire trace read back: a trace the driver itself wrote on the scripted
// line, parsed line by line, counted, and followed in a file as it grows.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "counters.h"
#include "system.h"
#include "trace.h"
#include "traced_line.h"

using namespace kovhost;
using namespace kovtest;

namespace {

// A NAK, silence, a bad block check, the reply of the attempt before and a
// status reply fail the first read; a reply cut off and then a good one make
// the second. Every line the driver wrote parses into the event it says.
TEST_F(TracedChannel, KnownExchangeParsesLineByLineAndCounts)
{
    Channel channel(driver);
    ASSERT_EQ(channel.Open(line), KOV_OK);
    answers = {kNak, {}, Cat(kAck, WordReply(3, 0, 0x5C)), Cat(kAck, WordReply(3)), Cat(kAck, WordReply(5, 0x10)),
               Cat(kAck, {0x10, 0x02, 0x08, 0x05}), Cat(kAck, WordReply(7))};
    // A block read of one word, as the trace's example has it.
    std::vector<Value> values;
    const Point n70 = DirectPoint(5, 'N', PackAddress(7, 0), 255, 1);
    Point block = n70;
    block.block = true;
    EXPECT_EQ(channel.Read(block, values), KOV_REJECTED);
    EXPECT_EQ(channel.Read(block, values), KOV_OK);
    channel.Close();

    const std::vector<TraceEvent> events = Events();
    // ev, what/check, and one more field that matters, per line.
    const std::vector<std::string> expected = {
        "open result=ok",
        "attempt n=1", "tx frame", "rx nak", "attempt-end result=2", "tx ack",
        "attempt n=2", "tx frame", "timeout wait=response", "attempt-end result=2", "tx ack",
        "attempt n=3", "tx frame", "rx ack", "rx frame", "tx ack", "check-failed bcc", "attempt-end result=1", "tx ack",
        "attempt n=4", "tx frame", "rx ack", "rx frame", "tx ack", "check-failed tns", "attempt-end result=1", "tx ack",
        "attempt n=5", "tx frame", "rx ack", "rx frame", "tx ack", "check-failed status", "attempt-end result=1",
        "tx ack", "done result=1",
        "attempt n=1", "tx frame", "rx ack", "timeout wait=reply", "rx partial", "attempt-end result=2", "tx ack",
        "attempt n=2", "tx frame", "rx ack", "rx frame", "tx ack", "attempt-end result=0", "done result=0",
        "close result=ok",
    };
    ASSERT_EQ(events.size(), expected.size()) << fake::TraceFile(kTrace);
    const std::vector<Bytes> writes = fake::Writes();
    size_t write = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const TraceEvent &e = events[i];
        std::string seen = e.ev;
        if (e.Has("what"))
            seen += " " + e.Get("what");
        if (e.Has("check"))
            seen += " " + e.Get("check");
        for (const char *key : {"n", "result", "wait"})
            if (e.Has(key) && expected[i].find(std::string(key) + "=") != std::string::npos)
                seen += " " + std::string(key) + "=" + e.Get(key);
        EXPECT_EQ(seen, expected[i]) << "line " << i + 1;
        EXPECT_EQ(e.port, "COM1");
        if (i > 0)
            EXPECT_GE(e.t, events[i - 1].t) << "line " << i + 1;
        // The bytes of each tx line are those the line got, in order.
        if (e.ev == "tx") {
            ASSERT_LT(write, writes.size());
            EXPECT_EQ(e.bytes, writes[write++]) << "line " << i + 1;
        }
    }
    EXPECT_EQ(write, writes.size());
    EXPECT_EQ(events[16].Get("seen"), "0x5C");
    EXPECT_EQ(events[16].Number("expected"), 0x5B);
    EXPECT_EQ(events[24].Number("seen"), 3);
    EXPECT_EQ(events[40].bytes, (Bytes{0x10, 0x02, 0x08, 0x05}));
    EXPECT_EQ(events[8].Number("us"), 200000);

    LinkCounters c;
    c.Add(events);
    EXPECT_EQ(c.transactions, 2u);
    EXPECT_EQ(c.failed, 1u);
    EXPECT_EQ(c.attempts, 7u);
    EXPECT_EQ(c.retries, 5u);
    EXPECT_EQ(c.timeouts, 2u);
    EXPECT_EQ(c.naks, 1u);
    EXPECT_EQ(c.enqs, 0u);
    EXPECT_EQ(c.bccErrors, 1u);
    EXPECT_EQ(c.OtherChecksText(), "status 1, tns 1");
    EXPECT_EQ(c.rtt.count, 4u) << "one round trip per reply frame";
}

TEST(TraceLine, ParsesWhatTheFormatAllowsAndRejectsTheRest)
{
    struct Case {
        std::string line;
        bool ok;
        size_t bytes;
    } cases[] = {
        {"kt=1 t=5 port=COM1 ev=rx what=ack len=2 hex=10 06", true, 2},
        {"kt=1 t=5 port=COM1 ev=rx what=ack len=2 hex=10 06\r\n", true, 2},
        {"kt=1 t=5 port=COM1 ev=done result=0 attempts=1 later=field", true, 0},
        {"kt=1 t=5 port=%2Fdev%2Fx ev=done result=0 attempts=1", true, 0},
        {"kt=1 t=5 port=COM1 ev=rx what=frame len=700 shown=3 hex=10 02 08", true, 3},
        {"kt=2 t=5 port=COM1 ev=rx what=ack len=2 hex=10 06", false, 0},
        {"kt=1 t=5 port=COM1", false, 0},
        {"kt=1 port=COM1 t=5 ev=done result=0", false, 0},
        {"kt=1 t=5 port=COM1 ev=rx what=ack len=3 hex=10 06", false, 0},
        {"kt=1 t=5 port=COM1 ev=rx what=ack len=2 hex=10 0G", false, 0},
        {"kt=1 t=5 port=COM1 ev=rx what=ack len=2 hex=1006", false, 0},
        {"kt=1 t=5 port=COM1 ev=rx what ack", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        TraceEvent e;
        EXPECT_EQ(ParseTraceLine(c.line, e), c.ok) << c.line;
        if (c.ok)
            EXPECT_EQ(e.bytes.size(), c.bytes) << c.line;
    }
    TraceEvent e;
    ASSERT_TRUE(ParseTraceLine("kt=1 t=1208000 port=COM1 ev=check-failed check=status seen=0xF0 expected=0x00 ext=0x0A", e));
    EXPECT_EQ(e.t, 1208000u);
    EXPECT_EQ(e.Number("seen"), 0xF0);
    EXPECT_EQ(e.Number("ext"), 0x0A);
    EXPECT_EQ(e.Number("missing", -7), -7);
}

// A file the driver appends to while it is read: only whole lines are taken,
// each once; a file cut shorter is read again from its start.
TEST(TraceFollowerFile, TakesWholeLinesOnceAsTheFileGrows)
{
    const std::string path = os::TempFileName("follow-test");
    const char *name = path.c_str();
    std::remove(name);
    auto append = [&](const std::string &text, const char *mode = "ab") {
        std::FILE *f = std::fopen(name, mode);
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    append("kt=1 t=1 port=A ev=done result=0 attempts=1\n"); // before Follow: not taken
    TraceFollower follower;
    follower.Follow(name);
    EXPECT_TRUE(follower.Take().empty());
    append("kt=1 t=2 port=A ev=rx what=ack len=2 hex=10 06\nkt=1 t=3 port=A ev=rx wh");
    std::vector<TraceEvent> got = follower.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].t, 2u);
    append("at=nak len=2 hex=10 15\nnot a trace line\n");
    got = follower.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Get("what"), "nak");
    EXPECT_EQ(follower.lastLines().size(), 2u);
    append("kt=1 t=9 port=A ev=close cmd=11 result=ok\n", "wb");
    got = follower.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ev, "close");
    std::remove(name);
}

TEST(TraceWords, FramesAndEventsReadAsText)
{
    EXPECT_EQ(DescribeFrame(Frame({0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01})), "8->5 command 0x0F tns 1");
    EXPECT_EQ(DescribeFrame(WordReply(0x1010)), "5->8 reply sts 0x00 tns 4112 data 2 bytes");
    EXPECT_EQ(DescribeFrame({0x10, 0x02, 0x08}), "");
    TraceEvent e;
    ASSERT_TRUE(ParseTraceLine("kt=1 t=1500 port=A ev=rx what=nak len=2 hex=10 15", e));
    const std::string text = DescribeEvent(e, 1000);
    EXPECT_NE(text.find("+0.500 ms"), std::string::npos) << text;
    EXPECT_NE(text.find("<- DLE NAK"), std::string::npos) << text;
    EXPECT_NE(text.find("| 10 15"), std::string::npos) << text;
}

} // namespace
