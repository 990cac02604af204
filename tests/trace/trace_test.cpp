// The wire trace through KovMain on the scripted line: the lines of a known
// exchange, failures named in the trace, when a channel is traced, and that
// tracing changes nothing on the wire, in the results or in err.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "channel/host_err.h"
#include "support/fake_platform.h"
#include "support/fake_trace_platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Path that the tests put in KOVLYN_TRACE; the fake keeps everything written there as a string
// that fake::TraceFile returns.
constexpr char kTracePath[] = "/var/log/kovlyn-trace.log";

// Returns the two's complement of the byte sum, so the message bytes plus the check add to zero
// modulo 256; for example, WordReply(3) sums to 0xA5 and gets 0x5B.
uint8_t Bcc(const Bytes &message)
{
    uint8_t sum = 0;
    for (uint8_t b : message)
        sum = static_cast<uint8_t>(sum + b);
    // The sum is taken over the message before any DLE doubling; a sum of 0 gives 0x100, which the
    // cast wraps to 0.
    return static_cast<uint8_t>(0x100 - sum);
}

// The frame of a message as it goes over the line; bcc overrides the block check.
Bytes Frame(const Bytes &message, int bcc = -1)
{
    // DLE STX opens every frame; the peer in the fixture answers only writes that begin with this
    // pair.
    Bytes out = {0x10, 0x02};
    for (uint8_t b : message) {
        out.push_back(b);
        // A 0x10 inside the message is sent twice so it cannot be read as a control pair; the
        // block check still covers the undoubled byte once.
        if (b == 0x10)
            out.push_back(0x10);
    }
    out.push_back(0x10);
    out.push_back(0x03);
    // A negative bcc means the computed check; any other value is sent as given, which lets a test
    // script a frame with a bad check.
    out.push_back(bcc < 0 ? Bcc(message) : static_cast<uint8_t>(bcc));
    return out;
}

// Uppercase two-digit hex with single spaces between bytes and none at either end, the form of the
// trace's hex= field; an empty vector gives "".
std::string Hex(const Bytes &bytes)
{
    std::string out;
    // Room for a space, two digits and the terminating NUL.
    char two[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
        out += two;
    }
    return out;
}

// a is taken by value, so the caller's vector is left unchanged and the joined copy is returned.
Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two-byte control pairs; the trace names 10 06 "ack" and 10 15 "nak".
const Bytes kAck = {0x10, 0x06};
const Bytes kNak = {0x10, 0x15};

// The request for N7:0, one word, station 5, own station 8.
Bytes ReadRequest(uint8_t tns)
{
    // Sixteen message bytes with no 0x10 for the small tns values used here, so the frame is 2 +
    // 16 + 3 = 21 bytes: the len=21 that the failure cases expect.
    return Frame({0x05, 0x08, 0x0F, 0x00, tns, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2C, 0x05, 0x07, 0x00, 0x02});
}

// A read reply of one word from station 5 to 8.
Bytes WordReply(uint8_t tns, uint8_t status = 0, int bcc = -1)
{
    // A status reply carries no data and is 6 bytes long; a good reply adds the two data bytes 34
    // 12, which ReadWord assembles into 0x1234.
    if (status != 0)
        return Frame({0x08, 0x05, 0x4F, status, tns, 0x00}, bcc);
    return Frame({0x08, 0x05, 0x4F, 0x00, tns, 0x00, 0x34, 0x12}, bcc);
}

// Lines of a trace text, each without its "kt=1 t=<micros> " head, which is
// checked on the way: every line has it, and time never goes back.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    unsigned long long last = 0;
    while (std::getline(in, line)) {
        unsigned long long t = 0;
        int used = 0;
        // %n stores how many characters the head took, including the space after the time; if the
        // head is missing, used stays 0 and the whole line is kept.
        EXPECT_EQ(std::sscanf(line.c_str(), "kt=1 t=%llu %n", &t, &used), 1) << line;
        // Times may repeat but must not fall.
        EXPECT_GE(t, last) << line;
        last = t;
        out.push_back(line.substr(static_cast<size_t>(used)));
    }
    // The last line must end with a newline; an empty trace is allowed and yields no lines.
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    return out;
}

// Fixture that drives KovMain on one ChannelBlock against the fake serial line, answering each
// frame from a script.
class Trace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears the fake platform and the host's collected messages; the tests call SetUp again
        // between cases, so this also serves as a mid-test reset.
        fake::Reset();
        HostMessages().clear();
        // Each frame the driver sends gets the next scripted answer; an empty
        // answer is silence.
        fake::SetPeer([this](const Bytes &written) {
            // ACK and NAK pairs the driver sends are ignored, so the script advances once per
            // frame, not once per write.
            if (written.size() < 2 || written[0] != 0x10 || written[1] != 0x02)
                return;
            // Once the script is used up, further frames meet silence, but next_ still counts
            // them.
            if (next_ < answers_.size())
                fake::ArriveBytes(answers_[next_]);
            ++next_;
        });
    }

    // Replaces the script and starts again at its first answer; the peer closure reads answers_
    // and next_ through this.
    void Answer(std::vector<Bytes> answers)
    {
        answers_ = std::move(answers);
        next_ = 0;
    }

    int32_t Command(int32_t code, void *params)
    {
        DriverRequest r{};
        r.channel = &channel_;
        r.command = code;
        r.channelNumber = 77; // no station file: own station 8
        r.params = params;
        return KovMain(&r);
    }

    int32_t Open(const char *port = "COM1")
    {
        OpenParams p{};
        std::snprintf(p.portName, sizeof p.portName, "%s", port);
        p.enable = 1;
        p.timeout = 20;
        p.line = LineParams{9600, 8, 0, 0};
        return Command(KOV_CMD_OPEN_CHANNEL, &p);
    }

    // Reads N7:0 at station 5 as a block of one word.
    int32_t ReadWord(uint16_t *value)
    {
        uint8_t data[2] = {0, 0};
        IoRequest io{};
        io.station = 5;
        io.fileType = 'N';
        // Element 0 in the low 16 bits and file 7 at bit 16, giving 0x30070000; the trace reports
        // it as file=7 element=0.
        io.packedAddress = 0 | 7u << 16 | 3u << 28;
        io.bitNumber = KOV_NO_BIT;
        io.count = 1;
        io.data = data;
        const int32_t result = Command(KOV_CMD_READ_BLOCK, &io);
        *value = static_cast<uint16_t>(data[0] | data[1] << 8);
        return result;
    }

    std::vector<std::string> TraceLines() { return Lines(fake::TraceFile(kTracePath)); }

    // One block shared by every command in a test, so driver state kept in it, such as the tns,
    // carries from one read to the next.
    ChannelBlock channel_{};
    std::vector<Bytes> answers_;
    // Index of the next answer, counting every frame seen, including those past the end of the
    // script.
    size_t next_ = 0;
};

// Seven frames get the seven answers in order. The first read fails five ways and gives up; the
// second read recovers on its second attempt, with the tns continuing at 6 while the attempt
// numbers start again at 1.
TEST_F(Trace, KnownExchangeLineByLine)
{
    fake::SetEnv("KOVLYN_TRACE", kTracePath);
    ASSERT_EQ(Open(), KOV_OK);
    // The message of WordReply(3) sums to 0xA5, so its true check is 0x100 - 0xA5 = 0x5B; sending
    // 0x5C makes the check fail.
    const Bytes badBcc = WordReply(3, 0, 0x5C);       // its block check is 0x5B
    const Bytes staleTns = WordReply(3);               // answers attempt 4
    // 0x10 is DLE, so Frame doubles the status byte; the driver must undouble it before it can
    // report seen=0x10.
    const Bytes status = WordReply(5, 0x10);           // STS 0x10 is doubled on the line
    // After the ACK, only DLE STX and two message bytes arrive; the driver times out waiting for
    // more and traces the 4 bytes as a partial.
    const Bytes cut = {0x10, 0x02, 0x08, 0x05};        // then silence
    Answer({kNak, {}, Cat(kAck, badBcc), Cat(kAck, staleTns), Cat(kAck, status), Cat(kAck, cut),
            Cat(kAck, WordReply(7))});

    uint16_t value = 0;
    // The read's result is the last attempt's result, 1, which the expected "ev=done result=1
    // attempts=5" line also shows.
    EXPECT_EQ(ReadWord(&value), 1);
    EXPECT_EQ(ReadWord(&value), KOV_OK);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(Command(KOV_CMD_CLOSE_CHANNEL, nullptr), KOV_OK);

    const std::string ack = "ev=tx what=ack len=2 hex=10 06";
    const std::string rxAck = "ev=rx what=ack len=2 hex=10 06";
    auto attempt = [](int n, int tns) {
        return "ev=attempt n=" + std::to_string(n) + " tns=" + std::to_string(tns) +
               " op=read station=5 type=N file=7 element=0 count=1";
    };
    auto frame = [](const char *dir, const Bytes &bytes) {
        return std::string("ev=") + dir + " what=frame len=" + std::to_string(bytes.size()) + " hex=" + Hex(bytes);
    };
    auto end = [](int n, int tns, int result) {
        return "ev=attempt-end n=" + std::to_string(n) + " tns=" + std::to_string(tns) +
               " result=" + std::to_string(result);
    };
    // Expected lines in order, without the time head and, except for the first line, without
    // "port=COM1 ". Every received frame and every attempt end is followed by an ACK sent by the
    // driver.
    const std::vector<std::string> expected = {
        "port=COM1 ev=open cmd=1 result=ok baud=9600 data=8 stop=0 parity=0 flags=8 timeout=20 own=8 "
        "utc=2026-12-12T20:20:00.000000Z",
        // A NAK.
        attempt(1, 1), frame("tx", ReadRequest(1)), "ev=rx what=nak len=2 hex=10 15", end(1, 1, 2), ack,
        // Silence instead of a response.
        attempt(2, 2), frame("tx", ReadRequest(2)), "ev=timeout wait=response want=2 got=0 us=200000",
        end(2, 2, 2), ack,
        // A bad block check.
        attempt(3, 3), frame("tx", ReadRequest(3)), rxAck, frame("rx", badBcc), ack,
        "ev=check-failed check=bcc seen=0x5C expected=0x5B", end(3, 3, 1), ack,
        // The reply of the attempt before.
        attempt(4, 4), frame("tx", ReadRequest(4)), rxAck, frame("rx", staleTns), ack,
        "ev=check-failed check=tns seen=3 expected=4", end(4, 4, 1), ack,
        // A status reply.
        attempt(5, 5), frame("tx", ReadRequest(5)), rxAck, frame("rx", status), ack,
        "ev=check-failed check=status seen=0x10 expected=0x00", end(5, 5, 1), ack,
        "ev=done result=1 attempts=5",
        // A reply cut short, then a good one.
        attempt(1, 6), frame("tx", ReadRequest(6)), rxAck, "ev=timeout wait=reply want=1 got=0 us=200000",
        "ev=rx what=partial len=4 hex=10 02 08 05", end(1, 6, 2), ack,
        attempt(2, 7), frame("tx", ReadRequest(7)), rxAck, frame("rx", WordReply(7)), ack, end(2, 7, 0),
        "ev=done result=0 attempts=2",
        "ev=close cmd=11 result=ok",
    };
    std::vector<std::string> lines = TraceLines();
    // Index 0 is skipped, so the open line is compared whole, port field included; every later
    // line must start with the 10-character "port=COM1 " that is cut off here.
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].rfind("port=COM1 ", 0), 0u) << lines[i];
        lines[i] = lines[i].substr(10);
    }
    // An exact count fails on any missing or extra line before the line-by-line comparison reports
    // the first mismatch, numbered from 1.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    EXPECT_EQ(fake::OpenSinks(), 0u) << "the close ends the channel's trace";
}

// One way for a transfer to fail, and the trace line that must name it.
struct FailureCase {
    const char *what;
    std::function<void()> arrange;
    std::string line; // expected somewhere in the trace, after the "port=COM1 "
};

// Each case starts from a fresh fake, a zeroed channel and tracing on, arranges its fault, opens
// the channel and reads one word only if the open succeeds. A case passes when some trace line
// starts with the expected text, so the expected text can stop short, as in the overflow case.
TEST_F(Trace, FailuresNameTheirCause)
{
    // Each case zeroes the channel, so its first request carries tns 1 and is exactly this 21-byte
    // frame.
    const Bytes request1 = ReadRequest(1);
    const FailureCase cases[] = {
        {"the device is missing", [] { fake::SetMissing("COM1"); fake::SetErrorCode(2); },
         "ev=open cmd=1 result=failed status=1 oserr=2 baud=9600 data=8 stop=0 parity=0 flags=8 timeout=20 own=8 "
         "utc=2026-12-12T20:20:00.000000Z"},
        {"not a serial device", [] { fake::SetNotSerial("COM1"); fake::SetErrorCode(25); },
         "ev=open cmd=1 result=failed status=4 oserr=25"},
        {"the line settings are refused", [] { fake::FailCall("SetLineState", 1); fake::SetErrorCode(22); },
         "ev=open cmd=1 result=failed status=5 oserr=22"},
        {"the device went away on a write", [] { fake::FailCall("Write", 1); fake::SetErrorCode(5); },
         "ev=io-error op=write what=frame oserr=5 len=21 hex=" + Hex(request1)},
        {"the device went away on a read", [] { fake::FailCall("Read", 1); fake::SetErrorCode(19); },
         "ev=io-error op=read wait=response want=2 got=0 oserr=19"},
        {"a short write", [] { fake::ShortWrite(1, 5); },
         "ev=tx-short what=frame written=5 len=21 hex=" + Hex(request1)},
        {"another station answers",
         [this] { Answer({Cat(kAck, Frame({0x08, 0x06, 0x4F, 0x00, 0x01, 0x00, 0x34, 0x12}))}); },
         "ev=check-failed check=station seen=0x06 expected=0x05"},
        {"a reply of the wrong length", [this] { Answer({Cat(kAck, Frame({0x08, 0x05, 0x4F, 0x00, 0x01, 0x00}))}); },
         "ev=check-failed check=length seen=6 expected=8"},
        {"an extended status", [this] { Answer({Cat(kAck, Frame({0x08, 0x05, 0x4F, 0xF0, 0x01, 0x00, 0x0A}))}); },
         "ev=check-failed check=status seen=0xF0 expected=0x00 ext=0x0A"},
        {"an enquiry instead of an acknowledgement", [this] { Answer({{0x10, 0x05}}); },
         "ev=rx what=enq len=2 hex=10 05"},
        {"other bytes taken as the acknowledgement", [this] { Answer({Cat({0x00, 0x00}, WordReply(1))}); },
         "ev=rx what=other len=2 hex=00 00"},
        {"a stray pair before the reply", [this] { Answer({Cat(Cat(kAck, {0x41, 0x42}), WordReply(1))}); },
         "ev=rx what=skip len=2 hex=41 42"},
        {"a babbling line", [this] { Answer({Cat(kAck, Bytes(400, 0x41))}); }, "ev=no-reply-start pairs=150"},
        {"a reply that never ends", [this] { Answer({Cat(Cat(kAck, {0x10, 0x02}), Bytes(400, 0x41))}); },
         "ev=rx what=overflow len=302 hex=10 02 41 41 41 "},
    };
    // The expected lines also bound the buffering: a babbling line is given up after 150 pairs
    // (300 bytes), and a reply that never ends overflows at 302 bytes, DLE STX plus 300.
    for (const FailureCase &c : cases) {
        // gtest runs SetUp only once per test, so each case resets the fake and reinstalls the
        // peer itself.
        SetUp();
        // A zeroed channel restarts the tns at 1 and leaves no port from the previous case.
        channel_ = ChannelBlock{};
        fake::SetEnv("KOVLYN_TRACE", kTracePath);
        c.arrange();
        // A failed open leaves only its open line as evidence; nothing is read after it.
        if (Open() == KOV_OK) {
            uint16_t value = 0;
            ReadWord(&value);
        }
        const std::string text = fake::TraceFile(kTracePath);
        bool found = false;
        for (const std::string &line : Lines(text))
            found = found || line.rfind("port=COM1 " + c.line, 0) == 0;
        EXPECT_TRUE(found) << c.what << "\nwanted: " << c.line << "\ntrace:\n" << text;
    }
}

// The trace variable is read when a channel opens: setting it later has no effect until command 13
// reopens, and command 15 decides again from the variable as it stands at that moment.
TEST_F(Trace, TheVariableCountsWhenTheChannelOpens)
{
    // Opened without the variable: nothing is traced, even once it is set.
    ASSERT_EQ(Open(), KOV_OK);
    fake::SetEnv("KOVLYN_TRACE", kTracePath);
    // One answer per read for the three reads below; the tns runs 1, 2, 3 across the close, reopen
    // and reconfigure.
    Answer({Cat(kAck, WordReply(1)), Cat(kAck, WordReply(2)), Cat(kAck, WordReply(3))});
    uint16_t value = 0;
    EXPECT_EQ(ReadWord(&value), KOV_OK);
    EXPECT_EQ(fake::TraceFile(kTracePath), "");

    // Command 13 opens again and finds it.
    ASSERT_EQ(Command(KOV_CMD_CLOSE_PORT, nullptr), KOV_OK);
    ASSERT_EQ(Command(KOV_CMD_REOPEN_PORT, nullptr), KOV_OK);
    EXPECT_EQ(ReadWord(&value), KOV_OK);
    std::vector<std::string> lines = TraceLines();
    ASSERT_GE(lines.size(), 2u);
    // Only a prefix is compared, because the line goes on with fields of the fake clock.
    EXPECT_EQ(lines[0].rfind("port=COM1 ev=open cmd=13 result=ok baud=9600 data=8 stop=0 parity=0 flags=8 "
                             "timeout=100 own=8 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines.back(), "port=COM1 ev=done result=0 attempts=1");

    // Command 15 without the variable ends the trace; the sink is let go.
    fake::UnsetEnv("KOVLYN_TRACE");
    PortParams params{};
    std::snprintf(params.portName, sizeof params.portName, "COM2");
    ASSERT_EQ(Command(KOV_CMD_RECONFIGURE, &params), KOV_OK);
    // Reconfiguring without the variable releases the file's sink.
    EXPECT_EQ(fake::OpenSinks(), 0u);
    EXPECT_EQ(ReadWord(&value), KOV_OK);
    // An unchanged line count shows that the read after the reconfigure wrote nothing.
    EXPECT_EQ(TraceLines().size(), lines.size());

    // "stderr" names standard error; a port name is one token whatever it holds.
    fake::SetEnv("KOVLYN_TRACE", "stderr");
    // %% gives a single %, so the name is "my port=%". The trace writes space, = and % as %20, %3D
    // and %25, so the name cannot split the port field.
    std::snprintf(params.portName, sizeof params.portName, "my port=%%");
    // The reconfigure may fail with this name; any result other than -1 still writes an open line,
    // which is what is checked.
    ASSERT_NE(Command(KOV_CMD_RECONFIGURE, &params), -1);
    const std::vector<std::string> err = Lines(fake::TraceFile("stderr"));
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].rfind("port=my%20port%3D%25 ev=open cmd=15 ", 0), 0u) << err[0];
}

// A trace file that cannot be opened must not fail the open: the read still works and no sink is
// held.
TEST_F(Trace, AFileThatWillNotOpenLeavesTheChannelUntraced)
{
    fake::SetEnv("KOVLYN_TRACE", "/nowhere/trace.log");
    fake::SetUnwritable("/nowhere/trace.log");
    ASSERT_EQ(Open(), KOV_OK);
    Answer({Cat(kAck, WordReply(1))});
    uint16_t value = 0;
    EXPECT_EQ(ReadWord(&value), KOV_OK);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(fake::OpenSinks(), 0u);
}

// --- the trace changes nothing --------------------------------------------

struct RunResult {
    // Each call is flattened to one string (name, handle, two counts, bytes, failure mark) so
    // whole runs compare with EXPECT_EQ.
    std::vector<std::string> calls; // every platform call with its bytes and counts
    std::vector<int32_t> results;
    std::vector<std::string> messages;
    std::vector<uint8_t> data;
    int16_t tns = 0;
};

struct Scenario {
    const char *what;
    std::function<void(Trace *)> arrange;
};

// Arrange is public because the scenario lambdas hold a Trace pointer, and the protected Answer
// cannot be called through a pointer to the base class.
class TraceOnOff : public Trace {
public:
    void Arrange(std::vector<Bytes> answers) { Answer(std::move(answers)); }

protected:
    // Runs the same command sequence whether or not tracing is on: open, read three words, write
    // them back, write bit 4, purge input, close. It then gathers everything the driver affected.
    RunResult RunOnce(const Scenario &s, bool traced)
    {
        SetUp();
        channel_ = ChannelBlock{};
        if (traced)
            fake::SetEnv("KOVLYN_TRACE", kTracePath);
        s.arrange(this);
        RunResult run;
        run.results.push_back(Open());
        // The preset bytes include 0x10 and 10 03, which need DLE doubling when written; what the
        // block write sends also depends on what the read left in the buffer.
        uint8_t words[6] = {0x10, 0x10, 0x03, 0x00, 0xFF, 0xFF};
        IoRequest io{};
        io.station = 5;
        io.fileType = 'N';
        io.packedAddress = 0 | 7u << 16 | 3u << 28;
        io.bitNumber = KOV_NO_BIT;
        io.count = 3;
        io.data = words;
        run.results.push_back(Command(KOV_CMD_READ_BLOCK, &io));
        run.results.push_back(Command(KOV_CMD_WRITE_BLOCK, &io));
        io.bitNumber = 4;
        run.results.push_back(Command(KOV_CMD_WRITE_VALUE, &io));
        run.results.push_back(Command(KOV_CMD_PURGE_INPUT, nullptr));
        run.results.push_back(Command(KOV_CMD_CLOSE_CHANNEL, nullptr));
        for (const fake::Call &c : fake::Calls())
            run.calls.push_back(c.name + " " + std::to_string(c.handle) + " " + std::to_string(c.a) + " " +
                                std::to_string(c.b) + " " + Hex(c.bytes) + (c.ok ? "" : " failed"));
        run.messages = HostTexts();
        run.data.assign(words, words + sizeof words);
        run.tns = channel_.tns;
        // A traced run must produce some trace, so the comparison really pits traced against
        // untraced.
        if (traced)
            EXPECT_NE(fake::TraceFile(kTracePath), "") << s.what;
        return run;
    }
};

// Each scenario runs untraced and then traced; results, platform calls, host messages, buffer and
// final tns must all match.
TEST_F(TraceOnOff, SameWireResultsAndMessages)
{
    const auto reply = [](uint8_t tns, Bytes data) {
        return Cat(kAck, Frame(Cat({0x08, 0x05, 0x4F, 0x00, tns, 0x00}, data)));
    };
    const Scenario scenarios[] = {
        {"nothing answers", [&](Trace *) {}},
        {"faults on the line",
         [&](Trace *t) {
             // NAK, silence, a status reply, a data reply with bytes that need doubling, a reply
             // with the stale tns 4, a cut reply, then replies with the tns values 6, 7 and 8.
             static_cast<TraceOnOff *>(t)->Arrange({kNak, {}, Cat(kAck, WordReply(3, 0x10)),
                                                    reply(4, {0x01, 0x00, 0x10, 0x10, 0x03, 0x00}),
                                                    reply(4, {}), Cat(kAck, {0x10, 0x02, 0x08}), reply(6, {}),
                                                    Cat(kAck, WordReply(7, 0xF0)), reply(8, {})});
         }},
        {"the device goes away", [&](Trace *) { fake::FailAlways("Read"); }},
        {"writes fail", [&](Trace *) { fake::FailCall("Write", 2); fake::ShortWrite(4, 3); }},
        {"the port does not open", [&](Trace *) { fake::SetMissing("COM1"); }},
        {"a babbling line", [&](Trace *t) { static_cast<TraceOnOff *>(t)->Arrange({Cat(kAck, Bytes(400, 0x41))}); }},
    };
    for (const Scenario &s : scenarios) {
        const RunResult off = RunOnce(s, false);
        const RunResult on = RunOnce(s, true);
        EXPECT_EQ(on.results, off.results) << s.what;
        EXPECT_EQ(on.calls, off.calls) << s.what;
        EXPECT_EQ(on.messages, off.messages) << s.what;
        EXPECT_EQ(on.data, off.data) << s.what;
        EXPECT_EQ(on.tns, off.tns) << s.what;
    }
}

} // namespace
