// The simulator on a pty, driven by a scripted client that checks every byte
// on the line.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "plc3sim/simulator.h"
#include "pty_client.h"

namespace plc3sim {
namespace {

using namespace std::chrono_literals;

// Runs a Simulator on a pseudo-terminal and drives it with a PtyClient, comparing every byte the
// client reads with exact expected frames. Each test calls WireTest::Start, which presets N7:0 and
// N7:1 so that kExampleAnswer holds. It then exchanges frames and checks the Exchange records the
// simulator logs: result, bytes received and sent, fault, NAK and ENQ counters and sequence
// numbers. It also checks the table afterwards. Timeouts, station, log limit, baud and slow gap
// are set in SimulatorOptions before Start, while AddFault is called after Start and, as the fault
// test shows, affects only the next request.
const Bytes kAck{0x10, 0x06};
const Bytes kNak{0x10, 0x15};
const Bytes kEnq{0x10, 0x05};

// ReadBlock of N7:0, 2 words, station 5 from station 8, TNS 1, and its answer
// when N7:0 = 0x1234 and N7:1 = 0x0010.
const Bytes kExampleRequest{0x10, 0x02, 0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                            0x02, 0x00, 0x2C, 0x05, 0x07, 0x00, 0x04, 0x10, 0x03, 0xA4};
// The answer begins with the DLE ACK for the request, followed by the reply frame. The low byte
// 0x10 of N7:1 appears doubled, so the answer is 18 bytes long even though the reply carries four
// data bytes.
const Bytes kExampleAnswer{0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01,
                           0x00, 0x34, 0x12, 0x10, 0x10, 0x00, 0x10, 0x03, 0x4D};

// Word range write N7:0 = 0x1234, TNS 1, and its reply frame.
const Bytes kWriteMessage{0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x2C, 0x05, 0x07, 0x00, 0x34, 0x12};
// Reply frame alone, without the leading DLE ACK, so tests can put kAck or stray bytes in front of
// it with Cat.
const Bytes kWriteReplyFrame{0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01, 0x00, 0x10, 0x03, 0xA3};

// Appends the parts in order, so Cat({kAck, {0xAA}}) gives {0x10, 0x06, 0xAA}. An empty part adds
// nothing.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class WireTest : public ::testing::Test {
protected:
    static SimulatorOptions Options() {
        SimulatorOptions o;
        o.ackTimeout = 30s;  // no DLE ENQ unless a test asks for it
        return o;
    }

    // Each call makes a new Simulator and PtyClient and replaces the previous ones. The fault loop
    // relies on this to get a fresh table, log and fault list for every case. N7:0 and N7:1 are
    // set because kExampleAnswer is built from their values.
    void Start(SimulatorOptions options = Options()) {
        DataTable table = DataTable::Demo();
        table.SetWord("N7:0", 0x1234);
        table.SetWord("N7:1", 0x0010);
        sim = std::make_unique<Simulator>(std::move(table), std::move(options));
        path = sim->StartPty();
        client = std::make_unique<PtyClient>(path);
    }

    // Sends the example read and checks the answer; acknowledges it.
    void ExampleExchange(PtyClient& c) {
        c.Write(kExampleRequest);
        EXPECT_EQ(c.Read(kExampleAnswer.size()), kExampleAnswer);
        c.Write(kAck);
    }

    // Waits up to 10 s for `count` logged exchanges and returns the newest one. If the log is
    // empty it returns a default Exchange, so a timeout shows up as failed expectations instead of
    // a call to back() on an empty vector.
    Exchange LastDone(size_t count) {
        EXPECT_TRUE(sim->WaitForLog(count, 10s));
        const auto log = sim->Log();
        return log.empty() ? Exchange{} : log.back();
    }

    std::unique_ptr<Simulator> sim;
    std::string path;
    std::unique_ptr<PtyClient> client;
};

// Besides the bytes, this checks that the log records the request and the client's DLE ACK as
// received and the answer as sent, and that nothing more arrives within 100 ms.
TEST_F(WireTest, AnswersTheExampleReadByteForByte) {
    Start();
    ExampleExchange(*client);
    const Exchange e = LastDone(1);
    EXPECT_EQ(e.result, Exchange::Result::Acked);
    ASSERT_TRUE(e.request);
    EXPECT_EQ(FormatAddress(e.request->address), "N7:0");
    EXPECT_EQ(e.request->tns, 1);
    EXPECT_EQ(e.received, Cat({kExampleRequest, kAck}));
    EXPECT_EQ(e.sent, kExampleAnswer);
    EXPECT_FALSE(e.fault);
    EXPECT_TRUE(client->ReadUntilQuiet(100ms).empty());
}

// Each fault on a word write of N7:0 = 0x1234: what the line carries, and
// whether the write was performed.
TEST_F(WireTest, EachFaultKindOnTheWire) {
    // `wire` is the exact byte sequence expected after the write frame. `replied` picks the branch
    // below, and `performed` says whether N7:0 must end as 0x1234 instead of the 0 set before the
    // write.
    struct Case {
        std::string fault;
        Bytes wire;
        bool replied;    // a reply frame that waits for DLE ACK
        bool performed;
    } cases[] = {
        {"silent", {}, false, false},
        {"nak", kNak, false, false},
        {"enq", kEnq, false, false},
        {"bad-bcc", {0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01, 0x00, 0x10, 0x03, 0xA4}, true, true},
        {"bad-tns", {0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0xFE, 0xFF, 0x10, 0x03, 0xA7}, true, true},
        {"other-station", {0x10, 0x06, 0x10, 0x02, 0x08, 0x06, 0x4F, 0x00, 0x01, 0x00, 0x10, 0x03, 0xA2}, true, true},
        {"sts=0x10", {0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x10, 0x10, 0x01, 0x00, 0x10, 0x03, 0x93}, true, false},
        {"sts=0xF0,ext=0x05",
         {0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0xF0, 0x01, 0x00, 0x05, 0x10, 0x03, 0xAE}, true, false},
        {"stray", Cat({kAck, {0xAA}, kWriteReplyFrame}), true, true},
        {"short", {0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F}, false, true},
        {"trailing", Cat({kAck, kWriteReplyFrame, {0x00, 0xFF, 0x55, 0xAA}}), true, true},
        {"slow", Cat({kAck, kWriteReplyFrame}), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        SimulatorOptions o = Options();
        // Set for every case. Only the "slow" case is timed, and it needs 40 ms gaps for the
        // elapsed-time bound checked after the exchange.
        o.slowGap = 40ms;
        Start(o);
        // Zeroing N7:0 first lets the final word check tell a performed write (0x1234) from one
        // that was not performed.
        sim->SetWord("N7:0", 0);
        sim->AddFault(c.fault);
        const auto begin = std::chrono::steady_clock::now();
        client->Write(FrameMessage(kWriteMessage));
        // Replied cases must send exactly `wire` and then stay quiet until the client's DLE ACK,
        // which makes the exchange Acked. The other cases end Unanswered, and everything seen
        // within 200 ms must equal `wire`. For "silent" that is nothing, and for "short" it is a
        // cut-off frame, even though the write was still performed.
        if (c.replied) {
            EXPECT_EQ(client->Read(c.wire.size()), c.wire);
            EXPECT_TRUE(client->ReadUntilQuiet(100ms).empty());
            client->Write(kAck);
            EXPECT_EQ(LastDone(1).result, Exchange::Result::Acked);
        } else {
            const Exchange e = LastDone(1);
            EXPECT_EQ(e.result, Exchange::Result::Unanswered);
            EXPECT_EQ(client->ReadUntilQuiet(200ms), c.wire);
        }
        if (c.fault == "slow") EXPECT_GE(std::chrono::steady_clock::now() - begin, 350ms);  // 10 gaps of 40 ms
        const auto log = sim->Log();
        ASSERT_EQ(log.size(), 1u);
        ASSERT_TRUE(log[0].fault);
        EXPECT_EQ(log[0].fault->Name(), c.fault);
        EXPECT_EQ(sim->Word("N7:0"), c.performed ? 0x1234 : 0);
        EXPECT_NE(FormatExchange(log[0], false).find("fault " + c.fault), std::string::npos);

        // The fault was for one request only.
        client->Write(kExampleRequest);
        // 18 is the size of kExampleAnswer. Only the leading DLE ACK and DLE STX are compared:
        // their presence shows the follow-up request was answered normally, so the fault was used
        // up.
        const Bytes answer = client->Read(18);
        EXPECT_EQ(answer.size(), 18u);
        EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), (Bytes{0x10, 0x06, 0x10, 0x02}));
        client->Write(kAck);
        EXPECT_TRUE(sim->WaitForLog(2, 10s));
        // Stopped before the next iteration's Start replaces the simulator.
        sim->Stop();
    }
}

TEST_F(WireTest, BadFramesGetNakAndAreNotPerformed) {
    Start();
    Bytes badBcc = FrameMessage(kWriteMessage);
    // Flipping the lowest bit of the last byte spoils the block check while the rest of the write
    // frame stays intact.
    badBcc.back() ^= 0x01;
    const Bytes garbled{0x10, 0x02, 0x05, 0x08, 0x10, 0x07};
    for (const Bytes& frame : {badBcc, garbled}) {
        client->Write(frame);
        EXPECT_EQ(client->Read(2), kNak);
    }
    EXPECT_TRUE(sim->WaitForLog(2, 10s));
    for (const auto& e : sim->Log()) {
        EXPECT_EQ(e.result, Exchange::Result::Refused);
        EXPECT_FALSE(e.frameProblem.empty());
    }
    // Still 0x1234 from Start, so the write inside the badly checked frame was not performed.
    EXPECT_EQ(sim->Word("N7:0"), 0x1234);
    // An enquiry repeats the last response.
    client->Write(kEnq);
    // The last response was the DLE NAK for the garbled frame, so the enquiry gets a DLE NAK back.
    // The example exchange then shows the link recovered.
    EXPECT_EQ(client->Read(2), kNak);
    ExampleExchange(*client);
}

TEST_F(WireTest, RepeatsTheReplyOnNakAtMostThreeTimes) {
    Start();
    client->Write(kExampleRequest);
    ASSERT_EQ(client->Read(kExampleAnswer.size()), kExampleAnswer);
    // The repeats carry the reply frame only, without the DLE ACK that preceded the first send,
    // hence the two-byte offset.
    const Bytes replyFrame(kExampleAnswer.begin() + 2, kExampleAnswer.end());
    for (int i = 0; i < 3; ++i) {
        client->Write(kNak);
        EXPECT_EQ(client->Read(replyFrame.size()), replyFrame) << "repeat " << i;
    }
    // The fourth NAK ends the exchange as NoAck, with all four NAKs counted, and no further repeat
    // reaches the line.
    client->Write(kNak);
    const Exchange e = LastDone(1);
    EXPECT_EQ(e.result, Exchange::Result::NoAck);
    EXPECT_EQ(e.naksReceived, 4u);
    EXPECT_TRUE(client->ReadUntilQuiet(200ms).empty());
}

TEST_F(WireTest, SendsEnqWhenTheAckDoesNotCome) {
    SimulatorOptions o = Options();
    o.ackTimeout = 200ms;
    Start(o);
    client->Write(kExampleRequest);
    ASSERT_EQ(client->Read(kExampleAnswer.size()), kExampleAnswer);
    // With a 200 ms ack timeout, three DLE ENQs come before the simulator gives up on exchange 1
    // with NoAck.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client->Read(2), kEnq) << "enquiry " << i;
    Exchange e = LastDone(1);
    EXPECT_EQ(e.result, Exchange::Result::NoAck);
    EXPECT_EQ(e.enqsSent, 3u);

    // Acknowledged after one enquiry.
    client->Write(Cat({kAck, kExampleRequest}));
    ASSERT_EQ(client->Read(kExampleAnswer.size()), kExampleAnswer);
    EXPECT_EQ(client->Read(2), kEnq);
    client->Write(kAck);
    e = LastDone(2);
    EXPECT_EQ(e.result, Exchange::Result::Acked);
    EXPECT_GE(e.enqsSent, 1u);  // more if this thread was held up past another timeout
}

TEST_F(WireTest, AnswersOnlyItsOwnStation) {
    SimulatorOptions o = Options();
    o.station = 9;
    Start(o);
    // The example request is for station 5: acknowledged, not answered.
    client->Write(kExampleRequest);
    // A request for station 5 gets only the DLE ACK, is logged NotOurs and is never answered.
    EXPECT_EQ(client->Read(2), kAck);
    Exchange e = LastDone(1);
    EXPECT_EQ(e.result, Exchange::Result::NotOurs);
    EXPECT_TRUE(client->ReadUntilQuiet(200ms).empty());

    // Dropping the two leading and three trailing bytes leaves the bare message, because no data
    // byte in kExampleRequest is 0x10. Setting its first byte to 9 and framing it again addresses
    // the same read to this station.
    Bytes toNine(kExampleRequest.begin() + 2, kExampleRequest.end() - 3);
    toNine[0] = 9;
    client->Write(FrameMessage(toNine));
    // 18 bytes: the two-byte DLE ACK plus the framed reply, whose second byte is 9 instead of 5.
    EXPECT_EQ(client->Read(18), Cat({kAck, FrameMessage({0x08, 0x09, 0x4F, 0x00, 0x01, 0x00, 0x34, 0x12, 0x10, 0x00})}));
    client->Write(kAck);
    EXPECT_EQ(LastDone(2).result, Exchange::Result::Acked);
}

TEST_F(WireTest, ServesAClientThatClosesAndReopens) {
    Start();
    ExampleExchange(*client);
    client->Close();
    // The pause lets the simulator see the line with no client before the next open.
    std::this_thread::sleep_for(100ms);  // nobody on the line for a while
    for (int i = 0; i < 3; ++i) {
        PtyClient again(path);
        ExampleExchange(again);
    }
    // Gone in the middle of an exchange, before its DLE ACK.
    {
        // This client reads the answer and closes before sending its DLE ACK. The log should show
        // that exchange (index 4) as Superseded by the next client's request.
        PtyClient leaving(path);
        leaving.Write(kExampleRequest);
        EXPECT_EQ(leaving.Read(kExampleAnswer.size()), kExampleAnswer);
    }
    PtyClient last(path);
    ExampleExchange(last);
    EXPECT_TRUE(sim->WaitForLog(6, 10s));
    const auto log = sim->Log();
    // Six exchanges: the first, three reopenings, the abandoned one and the last.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[4].result, Exchange::Result::Superseded);
    EXPECT_EQ(log[5].result, Exchange::Result::Acked);
}

TEST_F(WireTest, NewFrameBeforeTheAckSupersedesTheReply) {
    Start();
    client->Write(kExampleRequest);
    ASSERT_EQ(client->Read(kExampleAnswer.size()), kExampleAnswer);
    client->Write(FrameMessage(kWriteMessage));
    // 13 bytes: the DLE ACK and the 11-byte write reply. The unacknowledged read reply is logged
    // Superseded.
    EXPECT_EQ(client->Read(13), Cat({kAck, kWriteReplyFrame}));
    client->Write(kAck);
    EXPECT_TRUE(sim->WaitForLog(2, 10s));
    const auto log = sim->Log();
    EXPECT_EQ(log[0].result, Exchange::Result::Superseded);
    EXPECT_EQ(log[1].result, Exchange::Result::Acked);
}

TEST_F(WireTest, DropsAFrameCutOffBySilence) {
    SimulatorOptions o = Options();
    o.frameTimeout = 200ms;
    Start(o);
    // Ends right after a DLE: without the drop, the next DLE would be taken
    // as a doubled data byte and the next frame lost.
    client->Write({0x10, 0x02, 0x05, 0x08, 0x10});
    // 600 ms is three frame timeouts, so the partial frame has surely been dropped before the
    // example exchange starts.
    std::this_thread::sleep_for(600ms);
    ExampleExchange(*client);
    EXPECT_EQ(LastDone(1).result, Exchange::Result::Acked);
}

TEST_F(WireTest, StrayAcksAndJunkBetweenExchangesAreIgnored) {
    Start();
    client->Write({0x10, 0x06, 0x00, 0x42, 0x10, 0x06});
    ExampleExchange(*client);
    // Only the example exchange is logged: the stray DLE ACKs and the bytes between them make no
    // log entry.
    EXPECT_TRUE(sim->WaitForLog(1, 10s));
    EXPECT_EQ(sim->Log().size(), 1u);
}

TEST_F(WireTest, LogKeepsTheLatestExchanges) {
    SimulatorOptions o = Options();
    o.logLimit = 2;
    Start(o);
    for (int i = 0; i < 4; ++i) ExampleExchange(*client);
    // Sequence numbers start at 1, so this fifth exchange has seq 5. With logLimit 2 only seqs 4
    // and 5 should remain.
    client->Write(kExampleRequest);  // a fifth, still waiting for its DLE ACK
    EXPECT_EQ(client->Read(kExampleAnswer.size()), kExampleAnswer);
    // The pending exchange is logged right after its reply has gone out.
    std::vector<Exchange> log;
    // Polls for up to 1000 × 10 ms until the pending exchange appears as the newest entry.
    for (int i = 0; i < 1000 && (log.empty() || log.back().seq != 5); ++i) {
        std::this_thread::sleep_for(10ms);
        log = sim->Log();
    }
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].seq, 4u);
    EXPECT_EQ(log[1].seq, 5u);
    EXPECT_EQ(log[1].result, Exchange::Result::Pending);
    client->Write(kAck);
    // After the DLE ACK the log still holds two entries. The pending entry is updated to Acked,
    // not added again.
    EXPECT_TRUE(sim->WaitForLog(2, 10s));
    EXPECT_EQ(sim->Log()[1].result, Exchange::Result::Acked);
}

TEST_F(WireTest, PacesBytesAtTheGivenBaudRate) {
    SimulatorOptions o = Options();
    o.baud = 1200;  // 8.3 ms a byte
    Start(o);
    // The timing covers the whole exchange, including the 18-byte answer the client reads.
    const auto begin = std::chrono::steady_clock::now();
    ExampleExchange(*client);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 120ms);  // 17 byte times at least
}

TEST_F(WireTest, StopsInTheMiddleOfAnExchange) {
    SimulatorOptions o = Options();
    o.slowGap = 2s;
    Start(o);
    sim->AddFault("slow");
    client->Write(kExampleRequest);
    // With a 2 s gap between reply bytes, the rest of the reply would take many seconds. Stop must
    // interrupt that wait, and the exchange must be logged Stopped.
    EXPECT_EQ(client->Read(3).size(), 3u);  // DLE ACK and the first reply byte
    const auto begin = std::chrono::steady_clock::now();
    sim->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    const auto log = sim->Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, Exchange::Result::Stopped);
}

TEST_F(WireTest, TableChangesAreSeenOnBothSides) {
    Start();
    // Set on the simulator side and read back over the wire. The bit write further down goes the
    // other way, from the wire into the table.
    sim->SetReal("F8:3", 3.14159274f);
    // Read F8:3, one float (size 4).
    const LogicalAddress f8_3{0x2C, 6, 8, 3, 0};
    client->Write(FrameMessage(BuildReadRequest(5, 8, 0x10, f8_3, 1, 4)));
    EXPECT_EQ(client->Read(18), Cat({kAck, FrameMessage({0x08, 0x05, 0x4F, 0x00, 0x10, 0x00, 0x49, 0x41, 0xDB, 0x0F})}));
    client->Write(kAck);
    // Set bit 13 of B3:10 (the worked example, TNS 258).
    client->Write(FrameMessage({0x05, 0x08, 0x0F, 0x00, 0x02, 0x01, 0x02, 0x2C, 0x08, 0x03, 0x0A, 0x00, 0x20, 0x00, 0x00}));
    EXPECT_EQ(client->Read(13), Cat({kAck, FrameMessage({0x08, 0x05, 0x4F, 0x00, 0x02, 0x01})}));
    client->Write(kAck);
    EXPECT_TRUE(sim->WaitForLog(2, 10s));
    EXPECT_TRUE(sim->Bit("B3:10/13"));
    // WithTable runs the lambda against the table. B3:10 must hold exactly bits 10 and 13 after
    // the write.
    EXPECT_EQ(sim->WithTable([](DataTable& t) { return t.Word("B3:10"); }), (1u << 10) | (1u << 13));
}

// Builds an Exchange by hand. The expected text after the first 12 characters shows the data
// {0x34, 0x12, 0x10, 0x00} read as little-endian words 0x1234 = 4660 and 0x0010 = 16. Passing true
// adds indented rx and tx hex lines.
TEST(TraceFormat, OneLinePerExchange) {
    Exchange e;
    Request r = *ParseRequest({0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x2C, 0x05, 0x07, 0x00, 0x04});
    e.request = r;
    Outcome o;
    o.data = {0x34, 0x12, 0x10, 0x00};
    e.outcome = o;
    e.received = {0x10, 0x02};
    e.sent = {0x10, 0x06};
    e.result = Exchange::Result::Acked;
    const std::string line = FormatExchange(e, false);
    EXPECT_EQ(line.substr(12), " 8->5 read N7:0 count=2 size=4 tns=0x0001 | sts=0x00 [4660 16] | acked");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(FormatExchange(e, true).find("\n    rx 10 02\n    tx 10 06"), std::string::npos);
}

}  // namespace
}  // namespace plc3sim
