// The paced line: with a line speed set, the simulator neither takes in a
// frame nor answers it faster than a serial line could carry the bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "plc3sim/paced_line.h"
#include "plc3sim/simulator.h"
#include "pty_client.h"

namespace plc3sim {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration;

const LogicalAddress kN7_0{kMaskFileElement, 5, 7, 0, 0};

// Bytes on the wire: each 0x10 of the message twice, the block check once.
size_t WireSize(const Bytes& frame) { return frame.size(); }

TEST(Pacing, ByteTimeCountsEveryBitOfACharacter) {
    EXPECT_EQ(ByteTime(9600, 10), std::chrono::nanoseconds(1041666));
    EXPECT_EQ(ByteTime(19200, 11), std::chrono::nanoseconds(572916));
    EXPECT_EQ(ByteTime(0, 10).count(), 0);
}

// One exchange at a time: the request goes out in one write (a pty carries
// it at once), then the client times the DLE ACK and the end of the reply.
// Neither may come before the line could have carried the bytes; the upper
// bound only proves that pacing does not run away.
TEST(Pacing, BothDirectionsKeepToTheLineSpeed) {
    Bytes write120;
    for (int i = 0; i < 120; ++i) write120.insert(write120.end(), {uint8_t(i), 0x10});  // doubled on the wire
    struct Case {
        const char* name;
        unsigned baud, bits;
        Bytes request;  // message
    } cases[] = {
        {"120-word read at 9600 8N1", 9600, 10, BuildReadRequest(5, 8, 1, kN7_0, 120, 240)},
        {"120-word write at 19200 8E1", 19200, 11, BuildWriteRequest(5, 8, 2, kN7_0, 120, write120)},
        {"1-word read at 4800 8N1", 4800, 10, BuildReadRequest(5, 8, 3, kN7_0, 1, 2)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatorOptions o;
        o.baud = c.baud;
        o.bitsPerByte = c.bits;
        o.ackTimeout = 30s;
        DataTable table = DataTable::Demo();
        table.SetWord("N7:1", 0x1010);  // stuffed bytes in the reply too
        Simulator sim(std::move(table), o);
        PtyClient client(sim.StartPty());
        const Bytes frame = FrameMessage(c.request);
        // The reply frame, built the way the controller answers.
        DataTable copy = DataTable::Demo();
        copy.SetWord("N7:1", 0x1010);
        const Request req = *ParseRequest(c.request);
        const Bytes reply = FrameMessage(BuildReply(req, 5, Execute(copy, req)));

        const auto begin = std::chrono::steady_clock::now();
        client.Write(frame);
        ASSERT_EQ(client.Read(2), (Bytes{0x10, 0x06}));
        const auto acked = std::chrono::steady_clock::now();
        ASSERT_EQ(client.Read(reply.size()), reply);
        const auto done = std::chrono::steady_clock::now();
        client.Write({0x10, 0x06});
        ASSERT_TRUE(sim.WaitForLog(1, 10s));

        const double byteTime = duration<double>(ByteTime(c.baud, c.bits)).count();
        const double idealAck = double(WireSize(frame) + 2) * byteTime;
        const double idealDone = idealAck + double(reply.size()) * byteTime;
        const double ack = duration<double>(acked - begin).count();
        const double all = duration<double>(done - begin).count();
        std::printf("    %-28s %3zu bytes: DLE ACK after %.2f ms (ideal %.2f), all %.2f ms (ideal %.2f, x%.4f)\n", c.name,
                    frame.size() + 2 + reply.size(), ack * 1e3, idealAck * 1e3, all * 1e3, idealDone * 1e3,
                    all / idealDone);
        EXPECT_GE(ack, idealAck * 0.999);
        EXPECT_GE(all, idealDone * 0.999);
        EXPECT_LT(all, idealDone * 1.5 + 0.2);
    }
}

// A frame in several pieces with pauses between them: the line is idle in
// the pauses, so only the bytes of the last piece are still to come.
TEST(Pacing, IdleTimeIsNotOwedToTheLine) {
    SimulatorOptions o;
    o.baud = 9600;
    o.ackTimeout = 30s;
    Simulator sim(DataTable::Demo(), o);
    PtyClient client(sim.StartPty());
    const Bytes frame = FrameMessage(BuildReadRequest(5, 8, 1, kN7_0, 1, 2));
    client.Write(Bytes(frame.begin(), frame.end() - 3));
    std::this_thread::sleep_for(100ms);
    const auto begin = std::chrono::steady_clock::now();
    client.Write(Bytes(frame.end() - 3, frame.end()));
    ASSERT_EQ(client.Read(2), (Bytes{0x10, 0x06}));
    const double took = duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double byteTime = duration<double>(ByteTime(9600, 10)).count();
    EXPECT_GE(took, 5 * byteTime * 0.999);  // the last 3 bytes and DLE ACK
    EXPECT_LT(took, 15 * byteTime + 0.1);   // not the whole frame again
    client.Write({0x10, 0x06});
}

}  // namespace
}  // namespace plc3sim
