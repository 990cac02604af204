// Several stations behind one interface, and the line model: which requests
// get which answer on the wire.
#include <gtest/gtest.h>

#include <sstream>

#include "plc3sim/line.h"
#include "plc3sim/preset.h"
#include "plc3sim/simulator.h"
#include "pty_client.h"

namespace plc3sim {
namespace {

using namespace std::chrono_literals;

// DLE ACK. The simulator sends it on taking a good frame, and the client sends it to accept a
// reply.
const Bytes kAck{0x10, 0x06};
const LogicalAddress kN7_0{kMaskFileElement, 5, 7, 0, 0};

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A framed one-word read of N7:0 from source 8 to the given station.
Bytes ReadN7_0(uint8_t station, uint16_t tns) { return FrameMessage(BuildReadRequest(station, 8, tns, kN7_0, 1, 2)); }

// The reply frame a station with N7:0 = value sends.
Bytes Answer(uint8_t station, uint16_t tns, uint16_t value) {
    // Reply message: destination 8, source the station, command 0x4F, status 0, the TNS low byte
    // first, then the word low byte first.
    return FrameMessage({0x08, station, 0x4F, 0x00, uint8_t(tns), uint8_t(tns >> 8), uint8_t(value), uint8_t(value >> 8)});
}

// Builds a simulator serving stations 5, 7 and 12. Each has its own table and its own N7:0 value,
// and station 12 holds a single one-element file. The 30 s ack timeout gives the client ample time
// to send its DLE ACK.
std::unique_ptr<Simulator> ThreeStations(SimulatorOptions o) {
    o.ackTimeout = 30s;
    // Station 5 is the table passed to the constructor, so it is listed first.
    o.station = 5;
    DataTable five = DataTable::Demo();
    five.SetWord("N7:0", 555);
    auto sim = std::make_unique<Simulator>(std::move(five), o);
    DataTable seven = DataTable::Demo();
    seven.SetWord("N7:0", 777);
    sim->AddStation(7, std::move(seven));
    DataTable twelve;  // only N7:0
    twelve.AddFile('N', 7, 1);
    twelve.SetWord("N7:0", 1212);
    sim->AddStation(12, std::move(twelve));
    return sim;
}

TEST(Stations, EachServedStationAnswersFromItsOwnTable) {
    auto sim = ThreeStations({});
    PtyClient client(sim->StartPty());
    EXPECT_EQ(sim->Stations(), (std::vector<uint8_t>{5, 7, 12}));
    const struct {
        uint8_t station;
        uint16_t value;
    } cases[] = {{5, 555}, {7, 777}, {12, 1212}, {5, 555}};
    uint16_t tns = 1;
    // Each exchange runs the same way: write the framed request, expect DLE ACK followed by the
    // reply frame, then acknowledge before the next request. Every request gets a fresh TNS.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.station));
        client.Write(ReadN7_0(c.station, tns));
        const Bytes answer = Answer(c.station, tns, c.value);
        EXPECT_EQ(client.Read(2 + answer.size()), Cat(kAck, answer));
        client.Write(kAck);
        ++tns;
    }
    // A write to station 7 changes its table only.
    client.Write(FrameMessage(BuildWriteRequest(7, 8, 9, kN7_0, 1, {0x2A, 0x00})));
    const Bytes written = Cat(kAck, FrameMessage({0x08, 0x07, 0x4F, 0x00, 0x09, 0x00}));
    EXPECT_EQ(client.Read(written.size()), written);
    client.Write(kAck);
    // Five exchanges are logged, four reads and the write. Waiting for them makes the table checks
    // see the finished write.
    ASSERT_TRUE(sim->WaitForLog(5, 10s));
    EXPECT_EQ(sim->WithStationTable(7, [](DataTable& t) { return t.Word("N7:0"); }), 42);
    EXPECT_EQ(sim->WithStationTable(5, [](DataTable& t) { return t.Word("N7:0"); }), 555);
    EXPECT_EQ(sim->Word("N7:0"), 555);  // the first station's table
    // An unserved station has no table, and a station number can be added only once.
    EXPECT_THROW(sim->WithStationTable(9, [](DataTable&) { return 0; }), std::out_of_range);
    EXPECT_THROW(sim->AddStation(7, DataTable()), std::logic_error);
}

// A station not served: DLE ACK and silence, or the interface's status for
// a station that does not answer on the highway.
TEST(Stations, AbsentStationSilentOrReportedByTheInterface) {
    // absentStatus 0 leaves the interface silent after its DLE ACK. A nonzero value comes back as
    // the status of a reply whose source is the absent station 9.
    struct Case {
        uint8_t absentStatus;
        Bytes wire;
    } cases[] = {
        {0, kAck},
        {0x02, Cat(kAck, FrameMessage({0x08, 0x09, 0x4F, 0x02, 0x21, 0x00}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.absentStatus));
        SimulatorOptions o;
        o.absentStatus = c.absentStatus;
        auto sim = ThreeStations(o);
        PtyClient client(sim->StartPty());
        client.Write(ReadN7_0(9, 0x21));
        EXPECT_EQ(client.Read(c.wire.size()), c.wire);
        // Nothing further arrives within 200 ms.
        EXPECT_TRUE(client.ReadUntilQuiet(200ms).empty());
        // Only a reply frame needs the client's DLE ACK.
        if (c.absentStatus) client.Write(kAck);
        ASSERT_TRUE(sim->WaitForLog(1, 10s));
        const Exchange e = sim->Log().back();
        // A reported absence is logged as Acked once the client acknowledges it, and a silent one
        // as NotOurs.
        EXPECT_EQ(e.result, c.absentStatus ? Exchange::Result::Acked : Exchange::Result::NotOurs);
        // The served stations still answer.
        client.Write(ReadN7_0(12, 0x22));
        const Bytes twelve = Cat(kAck, Answer(12, 0x22, 1212));
        EXPECT_EQ(client.Read(twelve.size()), twelve);
        client.Write(kAck);
    }
}

// The pty's master shows the speed the client set: a frame at another speed
// is noise (never acknowledged), at the line's speed it is answered.
TEST(LineModel, WrongSpeedIsNoiseRightSpeedIsAnswered) {
    SimulatorOptions o;
    o.ackTimeout = 30s;
    // Frames must arrive at 19200 baud with 11 bits per character. SetBaud on the client changes
    // the speed the master side sees.
    o.lineBaud = 19200;
    o.bitsPerByte = 11;
    Simulator sim(DataTable::Demo(), o);
    PtyClient client(sim.StartPty());
    const Bytes request = ReadN7_0(5, 1);
    for (speed_t wrong : {B9600, B38400, B4800}) {
        client.SetBaud(wrong);
        client.Write(request);
        EXPECT_TRUE(client.ReadUntilQuiet(200ms).empty());
    }
    // Every byte sent at a wrong speed counts as noise, and no exchange is logged.
    EXPECT_EQ(sim.NoiseBytes(), 3 * request.size());
    EXPECT_TRUE(sim.Log().empty());
    client.SetBaud(B19200);
    client.Write(request);
    const Bytes answer = Cat(kAck, Answer(5, 1, 0));
    EXPECT_EQ(client.Read(answer.size()), answer);
    client.Write(kAck);
    EXPECT_TRUE(sim.WaitForLog(1, 10s));
    // The answered request adds no noise.
    EXPECT_EQ(sim.NoiseBytes(), 3 * request.size());
}

// A spec gives the baud, then optional data bits, parity and stop bits, which default to 8, N and
// 1. Bits per character are 1 start + data + 1 if parity + stop, so 19200,8,E,1 gives 1+8+1+1 =
// 11.
TEST(LineModel, ParsesTheLineSettings) {
    const struct {
        const char* text;
        unsigned baud, data;
        char parity;
        unsigned stop, bits;
    } good[] = {
        {"19200,8,E,1", 19200, 8, 'E', 1, 11}, {"9600", 9600, 8, 'N', 1, 10},  {"4800,7,o,2", 4800, 7, 'O', 2, 11},
        {"300,8,N,2", 300, 8, 'N', 2, 11},     {"38400,8,N", 38400, 8, 'N', 1, 10},
    };
    for (const auto& g : good) {
        SCOPED_TRACE(g.text);
        const SerialSettings s = ParseLineSpec(g.text);
        EXPECT_EQ(s.baud, g.baud);
        EXPECT_EQ(s.dataBits, g.data);
        EXPECT_EQ(s.parity, g.parity);
        EXPECT_EQ(s.stopBits, g.stop);
        EXPECT_EQ(BitsPerByte(s), g.bits);
    }
    // LineSpecText writes all four fields, with upper-case parity.
    EXPECT_EQ(LineSpecText(ParseLineSpec("19200,8,e")), "19200,8,E,1");
    // Rejected: empty text, a trailing comma, 1234 as baud, 9 data bits, parity X, 3 stop bits, a
    // fifth field, words, and a negative baud.
    for (const char* bad : {"", "19200,", "1234", "19200,9", "19200,8,X", "19200,8,N,3", "19200,8,N,1,1", "fast", "-9600"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseLineSpec(bad), std::invalid_argument);
    }
}

// Lines before any '[station N]' header apply to every table. After a header, lines apply only to
// that station until the next header. So station 5's N7:0 ends as 50 while its N7:1 keeps the
// common 2.
TEST(StationPreset, CommonLinesForAllSectionsForOne) {
    std::vector<std::pair<uint8_t, DataTable>> tables;
    tables.emplace_back(5, DataTable());
    tables.emplace_back(12, DataTable());
    std::istringstream in(
        "N7:0 = 1 2        # both\n"
        "[station 12]\n"
        "N7:1 = 20\n"
        "F8:0 = 1.5\n"
        "[ station 5 ]     # spaces and a comment\n"
        "N7:0 = 50\n");
    ApplyStationPreset(in, tables);
    EXPECT_EQ(tables[0].second.Word("N7:0"), 50);
    EXPECT_EQ(tables[0].second.Word("N7:1"), 2);
    // F8 was written only under station 12, so station 5 has no F8 file.
    EXPECT_EQ(tables[0].second.Find('F', 8), nullptr);
    EXPECT_EQ(tables[1].second.Word("N7:0"), 1);
    EXPECT_EQ(tables[1].second.Word("N7:1"), 20);
    EXPECT_FLOAT_EQ(tables[1].second.Real("F8:0"), 1.5f);

    // Each message gives the source and line: an unserved station, a malformed header with or
    // without its closing bracket, and a bad value inside a section.
    const struct {
        const char* text;
        const char* message;
    } bad[] = {
        {"N7:0 = 1\n[station 9]\n", "p:2: station 9 is not served"},
        {"[stn 5]\n", "p:1: expected '[station N]'"},
        {"[station 5\n", "p:1: expected '[station N]'"},
        {"[station 5]\nN7:0 = x\n", "p:2: bad number"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        std::istringstream text(b.text);
        try {
            ApplyStationPreset(text, tables, "p");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(b.message, 0), 0u) << e.what();
        }
    }
    // A one-station preset has no sections.
    DataTable one;
    std::istringstream sectioned("[station 5]\n");
    EXPECT_THROW(ApplyPreset(sectioned, one, "p"), std::runtime_error);
}

}  // namespace
}  // namespace plc3sim
