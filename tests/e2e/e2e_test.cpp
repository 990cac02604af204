// A host's view: KovMain on a pseudo-terminal with the simulated PLC-3 at the
// other end, the driver's messages arriving at the host's err.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kovlyn/kovlyn.h"
#include "plc3sim/simulator.h"

namespace {
// One call to the host's err as the test saw it, kept in call order so tests can compare whole
// sequences of texts and categories.
struct Message {
    int category;
    std::string text;
};
// Filled only by err and shared by every test in this file; SetUp clears it after the channel
// opens, so open-time messages never count against a test.
std::vector<Message> gMessages;
} // namespace

// The host's logging function, found by the driver at run time.
extern "C" __attribute__((visibility("default"))) void err(int category, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts anything past 511 characters and always terminates, so an overlong driver
    // message arrives shortened rather than overrunning the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    gMessages.push_back({category, text});
}

namespace {

using plc3sim::Bytes;
using plc3sim::Fault;
using plc3sim::FaultKind;

constexpr uint32_t kTimeout = 50; // hundredths: a silent attempt costs half a second

// Drops the categories so tests can compare the texts with a plain vector of strings; tests that
// care about the category check it separately.
std::vector<std::string> Texts()
{
    std::vector<std::string> out;
    for (const Message &m : gMessages)
        out.push_back(m.text);
    return out;
}

// Each test gets a new simulator at station 5 with the demo table, reached through a pty under a
// short /tmp link, and a channel opened at transaction number 0. TearDown closes the channel,
// stops the simulator and removes the link.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        plc3sim::SimulatorOptions options;
        // Station 5 is the "05" that opens every address text below, so the requests reach this
        // controller.
        options.station = 5;
        sim = std::make_unique<plc3sim::Simulator>(plc3sim::DataTable::Demo(), options);
        const std::string slave = sim->StartPty();
        // Port names hold 11 characters; a pty path may not fit.
        for (int i = 0; i < 10000 && link.empty(); ++i) {
            char name[16];
            // "/tmp/kv" plus four digits is exactly 11 characters. Starting from the pid keeps
            // parallel test processes apart: pid 12345 tries /tmp/kv2345 first, then /tmp/kv2346.
            // EEXIST moves on to the next name, and any other error fails the test.
            std::snprintf(name, sizeof name, "/tmp/kv%04d", (getpid() + i) % 10000);
            if (symlink(slave.c_str(), name) == 0)
                link = name;
            else
                ASSERT_EQ(errno, EEXIST);
        }
        ASSERT_FALSE(link.empty());

        OpenParams open{};
        std::strcpy(open.portName, link.c_str());
        open.enable = 1;
        open.timeout = kTimeout;
        open.line = LineParams{9600, 8, 0, 0};
        // The open must leave a nonzero port, the driver's own station 8 and a transaction number
        // of 0. Later tests count their expected transaction numbers from that 0.
        ASSERT_EQ(Call(KOV_CMD_OPEN_CHANNEL, &open), 0);
        ASSERT_NE(channel.port, 0u);
        ASSERT_EQ(channel.ownStation, 8);
        ASSERT_EQ(channel.tns, 0);
        gMessages.clear();
    }

    void TearDown() override
    {
        // A zero port means the open never succeeded, so there is no channel to close.
        if (channel.port != 0)
            EXPECT_EQ(Call(KOV_CMD_CLOSE_CHANNEL, nullptr), 0);
        sim->Stop();
        if (!link.empty())
            unlink(link.c_str());
    }

    // Every command goes through the fixture's single ChannelBlock, so transaction numbers carry
    // over from one call to the next within a test.
    int32_t Call(int command, void *params)
    {
        DriverRequest request{};
        request.channel = &channel;
        request.command = command;
        request.params = params;
        return KovMain(&request);
    }

    // A transfer block from a point address, as a host fills it from command 3
    // (or 4 for a block of count elements).
    IoRequest Point(const char *text, uint32_t kind, int32_t count = 0)
    {
        // Command 4 checks a block start and command 3 parses a single point. Only the fields that
        // the driver fills are copied into the transfer block.
        PointDefinition point{};
        point.addressText = text;
        point.kind = kind;
        point.count = count;
        const int command = count > 0 ? KOV_CMD_CHECK_BLOCK : KOV_CMD_PARSE_ADDRESS;
        EXPECT_EQ(Call(command, &point), 0) << text;
        IoRequest io{};
        io.station = point.station;
        io.fileType = point.fileType;
        io.packedAddress = point.packedAddress;
        // A block never addresses a bit, so a bit parsed from the text is ignored whenever count
        // is positive.
        io.bitNumber = count > 0 ? KOV_NO_BIT : point.bitNumber;
        io.count = count;
        return io;
    }

    int32_t Transfer(int command, IoRequest &io, void *data)
    {
        // The data pointer is set before every call because a value write advances io.data.
        // Reusing io without resetting it would read from the wrong place.
        io.data = data;
        return Call(command, &io);
    }

    // Transaction numbers of the requests the controller saw, oldest first,
    // once it has finished with at least `expected` of them.
    std::vector<uint16_t> TnsSeen(size_t expected) const
    {
        // Exchanges whose request the simulator could not parse have a null request and are left
        // out, so the result can be shorter than the log.
        EXPECT_TRUE(sim->WaitForLog(expected, std::chrono::seconds(20)));
        std::vector<uint16_t> out;
        for (const plc3sim::Exchange &e : sim->Log())
            if (e.request)
                out.push_back(e.request->tns);
        return out;
    }

    std::unique_ptr<plc3sim::Simulator> sim;
    std::string link;
    ChannelBlock channel{};
};

TEST_F(EndToEnd, WholeExchangeByteForByte)
{
    sim->SetWord("N7:0", 0x1234);
    sim->SetWord("N7:1", 0x0010);
    IoRequest io = Point("05N0070000", 0, 2);
    uint16_t values[2] = {0, 0};
    // The driver and the simulator start at transaction number 0, so after one transfer the
    // channel holds 1.
    ASSERT_EQ(Transfer(KOV_CMD_READ_BLOCK, io, values), 0);
    EXPECT_EQ(values[0], 0x1234);
    EXPECT_EQ(values[1], 0x0010);
    EXPECT_EQ(channel.tns, 1);
    ASSERT_TRUE(sim->WaitForLog(1, std::chrono::seconds(10)));
    const auto log = sim->Log();
    ASSERT_EQ(log.size(), 1u);
    // Received is the driver's whole request frame followed by its acknowledgement of the reply.
    // Sent is the controller's acknowledgement and its reply. Comparing every byte pins the
    // framing, addressing, transaction number and checksum at once.
    EXPECT_EQ(log[0].received, (Bytes{0x10, 0x02, 0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00,
                                      0x2C, 0x05, 0x07, 0x00, 0x04, 0x10, 0x03, 0xA4, /* our ack */ 0x10, 0x06}));
    EXPECT_EQ(log[0].sent, (Bytes{0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01, 0x00, 0x34, 0x12, 0x10, 0x10,
                                  0x00, 0x10, 0x03, 0x4D}));
    EXPECT_EQ(log[0].result, plc3sim::Exchange::Result::Acked);
    EXPECT_TRUE(gMessages.empty());
}

// One word point: its address text, the simulator's name for the same word, the value the demo
// table starts with, and a value to write over it.
struct WordPoint {
    const char *text;
    const char *simAddress;
    uint16_t initial;
    uint16_t written;
};

TEST_F(EndToEnd, WordsOfEachFileType)
{
    const WordPoint points[] = {
        {"05N0070012", "N7:12", 12, 0x7FFF},
        {"05N0070300", "N7:300", 300, 0x1010}, // three-byte element; DLEs in the data
        {"05B0030010", "B3:10", 1 << 10, 0xFFFF},
        {"05T00400052", "T4:5.ACC", 25, 7},
        {"05T00400051", "T4:5.PRE", 150, 0x0110},
        {"05C00500071", "C5:7.PRE", 57, 1000},
        {"05C00500072", "C5:7.ACC", 7, 0},
        {"05I0010010", "I1:8", 0, 0x8001},     // element numbers of I and O are octal
        {"05O0010017", "O1:15", 0, 3},
    };
    for (const WordPoint &p : points) {
        SCOPED_TRACE(p.text);
        IoRequest io = Point(p.text, 0);
        // The 0xEE fill shows whether the driver writes outside bytes 2 and 3, where the word
        // comes back low byte first.
        uint8_t value[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        ASSERT_EQ(Transfer(KOV_CMD_READ_VALUE, io, value), 0);
        EXPECT_EQ(value[0], 0xEE); // bytes 0 and 1 are the host's
        EXPECT_EQ(value[2] | value[3] << 8, p.initial);
        // A read leaves io.data where it was, while the write below moves it on by the two host
        // bytes.
        EXPECT_EQ(io.data, value);

        value[2] = uint8_t(p.written);
        value[3] = uint8_t(p.written >> 8);
        ASSERT_EQ(Transfer(KOV_CMD_WRITE_VALUE, io, value), 0);
        EXPECT_EQ(io.data, value + 2); // hosts find it moved on
        EXPECT_EQ(sim->Word(p.simAddress), p.written);
    }
    EXPECT_TRUE(gMessages.empty());
}

TEST_F(EndToEnd, FloatValues)
{
    // Demo F8:3 starts at 4.5. The float travels in bytes 2 to 5 of the buffer, after two host
    // bytes.
    IoRequest io = Point("05F0080003", KOV_KIND_FLOAT);
    uint8_t value[6] = {};
    ASSERT_EQ(Transfer(KOV_CMD_READ_VALUE, io, value), 0);
    float f;
    std::memcpy(&f, value + 2, 4);
    EXPECT_EQ(f, 4.5f);

    const float written[] = {-2.5f, 3.14159274f, 1.0e-30f, 0.0f, -0.0f, 1.0e-40f,
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    // What the controller ends up holding for each written value. Negative zero and the tiny
    // 1.0e-40 come back as plain zero, and each infinity comes back as the finite value of the
    // same sign.
    const float held[] = {-2.5f, 3.14159274f, 1.0e-30f, 0.0f, 0.0f, 0.0f, 1.70141173e38f, -1.70141173e38f};
    for (size_t i = 0; i < sizeof written / sizeof written[0]; ++i) {
        std::memcpy(value + 2, &written[i], 4);
        ASSERT_EQ(Transfer(KOV_CMD_WRITE_VALUE, io, value), 0) << i;
        EXPECT_EQ(sim->Real("F8:3"), held[i]) << i;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is checked separately: a held
        // zero must be positive.
        EXPECT_FALSE(std::signbit(sim->Real("F8:3")) && held[i] == 0.0f) << i;
        // The buffer is zeroed so the read below cannot pass by leaving the written bytes in
        // place.
        std::memset(value, 0, sizeof value);
        ASSERT_EQ(Transfer(KOV_CMD_READ_VALUE, io, value), 0) << i;
        std::memcpy(&f, value + 2, 4);
        EXPECT_EQ(f, held[i]) << i;
    }
}

// The bit number follows the element, or the sub-element for T and C. "05B0030002 5" is bit 5,
// "05O001001717" is octal element 15 and octal bit 15, and "05T0040003015" is sub-element 0, the
// control word, bit 15.
TEST_F(EndToEnd, BitsSetAndCleared)
{
    struct BitCase {
        const char *text;
        const char *simWord;
        uint16_t mask;
    } cases[] = {
        {"05B0030002 5", "B3:2", 1 << 5},
        {"05N007000415", "N7:4", 1 << 15},
        {"05O001001717", "O1:15", 1 << 15}, // octal bit number
        {"05T0040003015", "T4:3.CTL", 1 << 15},
    };
    for (const BitCase &c : cases) {
        SCOPED_TRACE(c.text);
        const uint16_t before = sim->Word(c.simWord);
        IoRequest io = Point(c.text, KOV_KIND_BIT);
        uint16_t value[2] = {0xBEEF, 1};
        ASSERT_EQ(Transfer(KOV_CMD_WRITE_VALUE, io, value), 0);
        // The other bits must keep their earlier values, so the write changes only the masked bit.
        EXPECT_EQ(sim->Word(c.simWord), before | c.mask);
        EXPECT_EQ(io.data, value);
        // Seven cannot come back from a bit read, so a read that wrote nothing would show here.
        value[1] = 7;
        ASSERT_EQ(Transfer(KOV_CMD_READ_VALUE, io, value), 0);
        EXPECT_EQ(value[1], 1);
        EXPECT_EQ(value[0], 0xBEEF);

        value[1] = 2; // only 1 sets
        ASSERT_EQ(Transfer(KOV_CMD_WRITE_VALUE, io, value), 0);
        EXPECT_EQ(sim->Word(c.simWord), before & ~c.mask);
        ASSERT_EQ(Transfer(KOV_CMD_READ_VALUE, io, value), 0);
        EXPECT_EQ(value[1], 0);
    }
}

// 120 is the largest block the driver accepts. values[120] is a guard that must come back
// untouched after the read.
TEST_F(EndToEnd, BlockOf120Words)
{
    IoRequest io = Point("05N0070100", 0, 120);
    uint16_t values[121];
    values[120] = 0xEEEE;
    ASSERT_EQ(Transfer(KOV_CMD_READ_BLOCK, io, values), 0);
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(values[i], 100 + i) << i;
    EXPECT_EQ(values[120], 0xEEEE);

    for (int i = 0; i < 120; ++i)
        values[i] = uint16_t(0x1010 * (i + 1));
    ASSERT_EQ(Transfer(KOV_CMD_WRITE_BLOCK, io, values), 0);
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(sim->Word("N7:" + std::to_string(100 + i)), uint16_t(0x1010 * (i + 1))) << i;
    // N7:220 lies just past the block and must keep its demo value.
    EXPECT_EQ(sim->Word("N7:220"), 220);
    // 120 words fit in one request each way, so a read and a write make two requests in all.
    EXPECT_EQ(TnsSeen(2).size(), 2u); // one request each way
}

TEST_F(EndToEnd, BlockOf120Floats)
{
    IoRequest io = Point("05F0080000", KOV_KIND_FLOAT, 120);
    float values[121];
    values[120] = -1.0f;
    ASSERT_EQ(Transfer(KOV_CMD_READ_BLOCK, io, values), 0);
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(values[i], sim->Real("F8:" + std::to_string(i))) << i;
    EXPECT_EQ(values[119], 178.5f);
    // The guard past the 120 floats must be untouched, just as the word block checks its own
    // guard.
    EXPECT_EQ(values[120], -1.0f);
    EXPECT_EQ(TnsSeen(2), (std::vector<uint16_t>{1, 2})); // more than one request carries

    for (int i = 0; i < 120; ++i)
        values[i] = i % 7 == 0 ? 0.0f : -0.001f * float(i * i);
    ASSERT_EQ(Transfer(KOV_CMD_WRITE_BLOCK, io, values), 0);
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(sim->Real("F8:" + std::to_string(i)), values[i]) << i;
    // F8:120 lies just past the block and keeps its demo value.
    EXPECT_EQ(sim->Real("F8:120"), 180.0f);
}

struct FaultCase {
    Fault fault;
    size_t requests; // requests the controller sees for one transfer
    size_t lines;    // messages at the host
};

// Every transfer must still succeed. A fault that spoils the first attempt shows up as two
// requests; Trailing and Slow are absorbed within the first attempt. Only the status faults reach
// the host as messages.
TEST_F(EndToEnd, EachFaultIsAnsweredByARetry)
{
    const FaultCase cases[] = {
        {{FaultKind::Silent}, 2, 0},
        {{FaultKind::Nak}, 2, 0},
        {{FaultKind::Enq}, 2, 0},
        {{FaultKind::BadBcc}, 2, 0},
        {{FaultKind::BadTns}, 2, 0},
        {{FaultKind::OtherStation}, 2, 0},
        {{FaultKind::Status, 0x10}, 2, 1},
        {{FaultKind::Status, 0xF0, 0x42}, 2, 2},
        {{FaultKind::Stray}, 2, 0},
        {{FaultKind::Short}, 2, 0},
        {{FaultKind::Trailing}, 1, 0},
        {{FaultKind::Slow}, 1, 0},
    };
    for (int command : {KOV_CMD_READ_BLOCK, KOV_CMD_WRITE_BLOCK})
        for (const FaultCase &c : cases) {
            SCOPED_TRACE(c.fault.Name() + (command == KOV_CMD_READ_BLOCK ? " read" : " write"));
            sim->ClearLog();
            gMessages.clear();
            sim->AddFault(c.fault);
            // Each attempt takes the next transaction number. The expected numbers are therefore
            // tns+1 through tns+requests, continuing across cases on the same channel.
            const uint16_t tns = uint16_t(channel.tns);
            // The words N7:40 to N7:42 start at 40, 41 and 42 in the demo table, and the loop
            // writes them back after each case so that every case starts from the same words.
            IoRequest io = Point("05N0070040", 0, 3);
            uint16_t values[3] = {0xAAAA, 0xBBBB, 0xCCCC};
            ASSERT_EQ(Transfer(command, io, values), 0);
            if (command == KOV_CMD_READ_BLOCK) {
                EXPECT_EQ(values[0], sim->Word("N7:40"));
                EXPECT_EQ(values[2], sim->Word("N7:42"));
            } else {
                EXPECT_EQ(sim->Word("N7:41"), 0xBBBB);
            }
            std::vector<uint16_t> expected;
            for (size_t i = 1; i <= c.requests; ++i)
                expected.push_back(uint16_t(tns + i));
            EXPECT_EQ(TnsSeen(c.requests), expected);
            EXPECT_EQ(gMessages.size(), c.lines);
            // Put the words back for the next case.
            for (int i = 0; i < 3; ++i)
                sim->SetWord("N7:" + std::to_string(40 + i), uint16_t(40 + i));
        }
}

TEST_F(EndToEnd, ExtendedStatusReachesTheHost)
{
    // A status of 0xF0 carries an extended status byte. Both reach the host as separate lines,
    // each in category 32.
    sim->AddFault(Fault{FaultKind::Status, 0xF0, 0x42});
    IoRequest io = Point("05N0070001", 0);
    uint16_t value[2] = {};
    ASSERT_EQ(Transfer(KOV_CMD_READ_VALUE, io, value), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"RIREDI : Status Error: STS = F0", "RIREDI : EXT Status Error: STS = 42"}));
    for (const Message &m : gMessages)
        EXPECT_EQ(m.category, 32);
}

TEST_F(EndToEnd, ControllerAlwaysAnsweringStatus10)
{
    // With the fault applied to five requests, the test expects five attempts, each with a new
    // transaction number and its own message. The result is 1 and the buffer is left untouched.
    sim->AddFault(Fault{FaultKind::Status, 0x10}, 5);
    IoRequest io = Point("05N0070001", 0, 2);
    uint16_t values[2] = {0xAAAA, 0xAAAA};
    EXPECT_EQ(Transfer(KOV_CMD_READ_BLOCK, io, values), 1);
    EXPECT_EQ(Texts(), std::vector<std::string>(5, "RIREDI : Status Error: STS = 10"));
    for (const Message &m : gMessages)
        EXPECT_EQ(m.category, 32);
    EXPECT_EQ(TnsSeen(5), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(values[0], 0xAAAA);
    EXPECT_EQ(values[1], 0xAAAA);
}

TEST_F(EndToEnd, TransactionNumberWraps)
{
    // Starting from -1, the next transaction number must come out as 0, both on the wire and in
    // the channel.
    channel.tns = -1;
    IoRequest io = Point("05N0070009", 0);
    uint16_t value[2] = {};
    ASSERT_EQ(Transfer(KOV_CMD_READ_VALUE, io, value), 0);
    EXPECT_EQ(value[1], 9);
    EXPECT_EQ(channel.tns, 0);
    EXPECT_EQ(TnsSeen(1), (std::vector<uint16_t>{0}));
}

TEST_F(EndToEnd, AddressTheControllerDoesNotHave)
{
    // N7 has 1000 elements: the controller answers with status 0x50.
    IoRequest io = Point("05N0079999", 0);
    uint16_t value[2] = {0, 0x5555};
    EXPECT_EQ(Transfer(KOV_CMD_READ_VALUE, io, value), 1);
    EXPECT_EQ(value[1], 0x5555);
    EXPECT_EQ(Texts(), std::vector<std::string>(5, "RIREDI : Status Error: STS = 50"));
}

// --- the wire trace against the simulator ----------------------------------

struct TracedRun {
    // Stays -1 unless the transfer actually ran.
    int32_t result = -1;
    std::vector<uint16_t> values;
    std::vector<Bytes> received, sent; // per exchange, as the controller saw them
    std::vector<std::string> messages;
};

struct TraceFaultCase {
    Fault fault;
    const char *line; // what the trace must show of it
};

// Each run opens the channel again on the same port, so the transaction numbers restart at 0 and
// both runs see the same numbers. KOVLYN_TRACE is set only around the open and unset before the
// transfer, yet the trace file is still expected to fill, so the driver takes the path when the
// channel opens.
class TracedEndToEnd : public EndToEnd {
protected:
    // Opens the channel again (transaction numbers from 0), with or without
    // the trace, and reads a block through the fault.
    TracedRun ReadThrough(const Fault &fault, const char *tracePath)
    {
        if (tracePath != nullptr)
            setenv("KOVLYN_TRACE", tracePath, 1);
        else
            unsetenv("KOVLYN_TRACE");
        OpenParams open{};
        std::strcpy(open.portName, link.c_str());
        open.enable = 1;
        open.timeout = kTimeout;
        open.line = LineParams{9600, 8, 0, 0};
        EXPECT_EQ(Call(KOV_CMD_OPEN_CHANNEL, &open), 0);
        unsetenv("KOVLYN_TRACE");
        sim->ClearLog();
        gMessages.clear();
        sim->AddFault(fault);
        IoRequest io = Point("05N0070040", 0, 3);
        TracedRun run;
        run.values.assign(3, 0xAAAA);
        run.result = Transfer(KOV_CMD_READ_BLOCK, io, run.values.data());
        // Every traced fault spoils the first attempt, so each run ends after two exchanges.
        EXPECT_TRUE(sim->WaitForLog(2, std::chrono::seconds(20)));
        for (const plc3sim::Exchange &e : sim->Log()) {
            run.received.push_back(e.received);
            run.sent.push_back(e.sent);
        }
        run.messages = Texts();
        return run;
    }
};

TEST_F(TracedEndToEnd, TraceShowsEachFaultAndChangesNothing)
{
    // mkstemp creates the file. The descriptor is closed at once because the driver opens the file
    // by its path.
    char path[] = "/tmp/kovlyn-e2e-trace-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const TraceFaultCase cases[] = {
        {{FaultKind::Silent}, " ev=timeout wait=response want=2 got=0 "},
        {{FaultKind::Nak}, " ev=rx what=nak len=2 hex=10 15"},
        {{FaultKind::Enq}, " ev=rx what=enq len=2 hex=10 05"},
        {{FaultKind::BadBcc}, " ev=check-failed check=bcc "},
        {{FaultKind::BadTns}, " ev=check-failed check=tns "},
        {{FaultKind::OtherStation}, " ev=check-failed check=station "},
        {{FaultKind::Status, 0x10}, " ev=check-failed check=status seen=0x10 expected=0x00"},
        {{FaultKind::Status, 0xF0, 0x42}, " ev=check-failed check=status seen=0xF0 expected=0x00 ext=0x42"},
        {{FaultKind::Short}, " ev=rx what=partial "},
    };
    for (const TraceFaultCase &c : cases) {
        SCOPED_TRACE(c.fault.Name());
        // The untraced run goes first. The file is emptied just before the traced run, so it holds
        // only that run's trace.
        const TracedRun off = ReadThrough(c.fault, nullptr);
        truncate(path, 0);
        const TracedRun on = ReadThrough(c.fault, path);
        // Tracing must not change anything the host or the controller sees: the result, the
        // values, both byte streams and the messages must all match the untraced run.
        EXPECT_EQ(on.result, 0);
        EXPECT_EQ(on.result, off.result);
        EXPECT_EQ(on.values, off.values);
        EXPECT_EQ(on.received, off.received);
        EXPECT_EQ(on.sent, off.sent);
        EXPECT_EQ(on.messages, off.messages);

        FILE *file = std::fopen(path, "rb");
        ASSERT_NE(file, nullptr);
        std::string text;
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            text.append(chunk, n);
        std::fclose(file);
        EXPECT_NE(text.find(" ev=open cmd=1 result=ok "), std::string::npos) << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        // The first attempt carries transaction number 1 because the reopen reset the count to 0.
        // The run ends after two attempts.
        EXPECT_NE(text.find(" ev=attempt-end n=1 tns=1 result="), std::string::npos) << text;
        EXPECT_NE(text.find(" ev=done result=0 attempts=2\n"), std::string::npos) << text;
    }
    std::remove(path);
}

} // namespace
