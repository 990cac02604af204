/*
 * Tests the byte-at-a-time frame parser that turns wire bytes into link events: whole frames, the
 * DLE symbols ACK, NAK and ENQ, and bad frames. FeedAll drives one parser through a byte vector
 * and collects the events in wire order. The cases cover the layout DLE STX, message, DLE ETX,
 * block check; DLE doubling inside the message; recovery after an error; an overlong message; junk
 * outside frames; and a new DLE STX restarting an unfinished frame.
 */
#include <gtest/gtest.h>

#include "plc3sim/frame_parser.h"

namespace plc3sim {
namespace {

// Feed returns an event only on the byte that completes one, so the result holds one entry per
// event.
std::vector<LinkEvent> FeedAll(FrameParser& p, const Bytes& bytes) {
    std::vector<LinkEvent> out;
    for (uint8_t b : bytes)
        if (auto e = p.Feed(b)) out.push_back(*e);
    return out;
}

TEST(FrameParser, ReadsTheExampleRequest) {
    FrameParser p;
    // DLE STX, a 16-byte message, DLE ETX and a one-byte block check. The message is the raw frame
    // minus its first 2 and last 3 bytes.
    const Bytes wire{0x10, 0x02, 0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                     0x02, 0x00, 0x2C, 0x05, 0x07, 0x00, 0x04, 0x10, 0x03, 0xA4};
    const auto ev = FeedAll(p, wire);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, LinkEvent::Frame);
    EXPECT_EQ(ev[0].raw, wire);
    EXPECT_EQ(ev[0].message, Bytes(wire.begin() + 2, wire.end() - 3));
}

TEST(FrameParser, UndoesDleDoublingAndTakesAnUndoubledBcc) {
    FrameParser p;
    // 01 10 03 as a message: the doubled DLE before 03 does not end the frame;
    // then F0 whose block check is 0x10, sent once.
    const auto ev = FeedAll(p, {0x10, 0x02, 0x01, 0x10, 0x10, 0x03, 0x10, 0x03, 0xEC,  //
                                0x10, 0x02, 0xF0, 0x10, 0x03, 0x10});
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, LinkEvent::Frame);
    // The doubled 10 10 comes out as a single 0x10.
    EXPECT_EQ(ev[0].message, (Bytes{0x01, 0x10, 0x03}));
    EXPECT_EQ(ev[1].kind, LinkEvent::Frame);
    EXPECT_EQ(ev[1].message, (Bytes{0xF0}));
}

TEST(FrameParser, ReportsBadFramesAndRecovers) {
    struct Case {
        const char* name;
        Bytes wire;
    } cases[] = {
        {"wrong BCC", {0x10, 0x02, 0x01, 0x02, 0x10, 0x03, 0xFE}},
        {"DLE then a byte that is no symbol", {0x10, 0x02, 0x01, 0x10, 0x07}},
    };
    // After a bad frame the parser has left the frame state, and a well-formed frame that follows
    // is read normally.
    for (const auto& c : cases) {
        FrameParser p;
        auto ev = FeedAll(p, c.wire);
        ASSERT_EQ(ev.size(), 1u) << c.name;
        EXPECT_EQ(ev[0].kind, LinkEvent::BadFrame) << c.name;
        EXPECT_FALSE(ev[0].problem.empty());
        EXPECT_FALSE(p.InFrame());
        ev = FeedAll(p, FrameMessage({0x01, 0x02}));
        ASSERT_EQ(ev.size(), 1u) << c.name;
        EXPECT_EQ(ev[0].kind, LinkEvent::Frame) << c.name;
    }
}

// kMaxMessage + 1 message bytes with no end give a BadFrame without any DLE ETX arriving.
TEST(FrameParser, TooLongFrameIsBad) {
    FrameParser p;
    Bytes wire{0x10, 0x02};
    wire.insert(wire.end(), FrameParser::kMaxMessage + 1, 0x11);
    const auto ev = FeedAll(p, wire);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, LinkEvent::BadFrame);
}

TEST(FrameParser, SymbolsOutsideAndInsideFrames) {
    FrameParser p;
    // ACK, junk, NAK, a frame with an ENQ inside it, then ACK.
    const auto ev = FeedAll(p, {0x10, 0x06, 0x33, 0x10, 0x44, 0x10, 0x15, 0x10, 0x02, 0x01, 0x10, 0x05, 0x02,
                                0x10, 0x03, 0xFD, 0x10, 0x06});
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].kind, LinkEvent::Ack);
    EXPECT_EQ(ev[1].kind, LinkEvent::Nak);
    EXPECT_EQ(ev[2].kind, LinkEvent::Enq);
    EXPECT_EQ(ev[3].kind, LinkEvent::Frame);
    // The DLE ENQ inside the frame is reported as its own event and left out of the message.
    EXPECT_EQ(ev[3].message, (Bytes{0x01, 0x02}));
    EXPECT_EQ(ev[4].kind, LinkEvent::Ack);
    // 0x33, plus the pair 10 44 which is no symbol, make 3 junk bytes.
    EXPECT_EQ(p.TakeJunkCount(), 3u);
}

TEST(FrameParser, NewStartRestartsAnUnfinishedFrame) {
    FrameParser p;
    // Two pending bytes are followed by a full frame. The second DLE STX drops them, so only the
    // good frame is reported.
    Bytes wire{0x10, 0x02, 0x09, 0x09};
    const Bytes good = FrameMessage({0x01, 0x02});
    wire.insert(wire.end(), good.begin(), good.end());
    const auto ev = FeedAll(p, wire);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, LinkEvent::Frame);
    EXPECT_EQ(ev[0].message, (Bytes{0x01, 0x02}));

    FrameParser q;
    FeedAll(q, {0x10, 0x02, 0x09});
    EXPECT_TRUE(q.InFrame());
    // Reset drops the frame in progress.
    q.Reset();
    EXPECT_FALSE(q.InFrame());
}

}  // namespace
}  // namespace plc3sim
