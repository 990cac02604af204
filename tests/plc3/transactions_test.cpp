// The transfer commands through KovMain, with a controller scripted on the
// fake serial line: retries, reply checks, status reporting, splits and what
// the host finds in its buffer and its IoRequest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "df1/link.h"
#include "entry/host_log.h"
#include "plc3/float.h"
#include "support/fake_platform.h"

// The driver's messages, captured in place of the host's err.
namespace {
// Drives KovMain with the transfer commands against a controller scripted on the fake serial line.
// It checks the bytes written, the retries, the logged lines, and what ends up in the host buffer
// and the IoRequest. The HostLog overloads feed gLog through Capture. The Transfers fixture
// installs a peer callback that skips bare DLE ACK writes, unframes and records each request, and
// queues the answer of the scripted controller, if one is set, as arriving bytes. Helpers build
// framed replies with doubled DLEs and a block check, and reply headers that mirror the request. A
// Memory model serves the split reads and writes.
std::vector<std::string> gLog;
// vsnprintf truncates anything longer than 255 characters. Each call adds exactly one entry, which
// is how the tests count lines per attempt.
void Capture(const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    gLog.push_back(text);
}
} // namespace

namespace kov {
// The text is passed through "%s", so a percent sign in it is printed rather than read as a
// format.
void HostLog(const char *format) { Capture("%s", format); }
void HostLog(const char *format, const char *first, const char *second) { Capture(format, first, second); }
void HostLog(const char *format, unsigned value) { Capture(format, value); }
} // namespace kov

namespace {

using Bytes = std::vector<uint8_t>;
using fake::Script;

// The frame is DLE STX, the message with each 0x10 doubled, DLE ETX, then the block check computed
// over the undoubled message.
Script Frame(const Bytes &message)
{
    Script out = {0x10, 0x02};
    for (uint8_t b : message) {
        out.push_back(b);
        if (b == 0x10)
            out.push_back(0x10);
    }
    out.push_back(0x10);
    out.push_back(0x03);
    out.push_back(kov::ComputeBcc(message.data(), int32_t(message.size())));
    return out;
}

// The message inside a frame the driver wrote, with its BCC checked.
Bytes Unframe(const Bytes &frame)
{
    // The minimum is DLE STX, DLE ETX and the check byte.
    EXPECT_GE(frame.size(), 5u);
    EXPECT_EQ(frame[0], 0x10);
    EXPECT_EQ(frame[1], 0x02);
    Bytes message;
    size_t i = 2;
    for (; i + 1 < frame.size(); ++i) {
        // A DLE followed by ETX ends the message. Any other byte after a DLE, including a second
        // DLE, is kept once.
        if (frame[i] == 0x10) {
            ++i;
            if (frame[i] == 0x03)
                break;
        }
        message.push_back(frame[i]);
    }
    // This holds only if the loop stopped at DLE ETX with exactly the check byte left after it, so
    // trailing bytes or a missing end fail here.
    EXPECT_EQ(i + 2, frame.size());
    EXPECT_EQ(frame.back(), kov::ComputeBcc(message.data(), int32_t(message.size())));
    return message;
}

// The transaction number sits in bytes 4 and 5, lowest first.
uint16_t Tns(const Bytes &message) { return uint16_t(message[4] | message[5] << 8); }

// A reply header answering a request.
Bytes Header(const Bytes &request, uint8_t status = 0)
{
    // Swaps the first two bytes, sets 0x40 in byte 2 and echoes the transaction number. The result
    // is six bytes with the status at index 3.
    return {request[1], request[0], uint8_t(request[2] | 0x40), status, request[4], request[5]};
}

// DLE ACK, then a reply frame of header and data.
Script Acked(const Bytes &header, const Bytes &data = {})
{
    Bytes reply = header;
    reply.insert(reply.end(), data.begin(), data.end());
    // The DLE ACK for the request arrives first, then the reply frame.
    Script s = {0x10, 0x06};
    Script f = Frame(reply);
    s.insert(s.end(), f.begin(), f.end());
    return s;
}

bool IsAck(const Bytes &w) { return w == Bytes{0x10, 0x06}; }

// The controller: sees each request message, says what goes on the line.
using Answer = std::function<Script(const Bytes &request, int nth)>;

class Transfers : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::Reset();
        gLog.clear();
        requests.clear();
        channel = ChannelBlock{};
        channel.port = 0x100;
        channel.ownStation = 8;
        channel.tns = 0;
        io = IoRequest{};
        io.station = 5;
        io.fileType = 'N';
        io.packedAddress = 0x30070000; // N7:0
        io.bitNumber = KOV_NO_BIT;
        io.count = 1;
        // The 0xEE fill marks every byte the driver has not written, which is what Untouched
        // checks.
        std::memset(buffer, 0xEE, sizeof buffer);
        io.data = buffer;
        Answer_ = nullptr;
        // Each driver write reaches this callback. A write of just DLE ACK is the driver
        // acknowledging a reply, so it is neither recorded nor answered.
        fake::SetPeer([this](const std::vector<uint8_t> &written) {
            if (IsAck(written))
                return;
            requests.push_back(Unframe(written));
            // With no answer set, the controller stays silent. The retry and bit-read failure
            // tests rely on this.
            if (Answer_)
                fake::Arrive(Answer_(requests.back(), int(requests.size())));
        });
    }

    void Controller(Answer answer) { Answer_ = std::move(answer); }

    // Every call uses the fixture's channel and io, so channel.tns carries over between calls in
    // one test.
    int32_t Call(int command)
    {
        DriverRequest request{};
        request.channel = &channel;
        request.command = command;
        request.params = &io;
        return KovMain(&request);
    }

    std::vector<Bytes> Frames() const
    {
        std::vector<Bytes> out;
        for (const Bytes &w : fake::Writes())
            if (!IsAck(w))
                out.push_back(w);
        return out;
    }
    size_t Acks() const
    {
        size_t n = 0;
        for (const Bytes &w : fake::Writes())
            n += IsAck(w);
        return n;
    }
    std::vector<uint16_t> TnsSent() const
    {
        std::vector<uint16_t> out;
        for (const Bytes &r : requests)
            out.push_back(Tns(r));
        return out;
    }
    // Words in the buffer are read lowest byte first.
    uint16_t Word(size_t offset) const { return uint16_t(buffer[offset] | buffer[offset + 1] << 8); }
    void SetWord(size_t offset, uint16_t v)
    {
        buffer[offset] = uint8_t(v);
        buffer[offset + 1] = uint8_t(v >> 8);
    }
    // The default upper bound is the 1024-byte size of buffer.
    bool Untouched(size_t from = 0, size_t to = sizeof(uint8_t[1024])) const
    {
        for (size_t i = from; i < to; ++i)
            if (buffer[i] != 0xEE)
                return false;
        return true;
    }

    ChannelBlock channel{};
    IoRequest io{};
    uint8_t buffer[1024];
    std::vector<Bytes> requests;
    Answer Answer_;
};

TEST_F(Transfers, WholeExchangeByteForByte)
{
    io.count = 2;
    // After the first write, this delivers DLE ACK and then a reply frame whose data 34 12 10 10
    // 00 holds a doubled DLE. The second word therefore arrives as 0x0010.
    fake::OnWrite(1, {0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01, 0x00, 0x34, 0x12, 0x10, 0x10, 0x00, 0x10,
                      0x03, 0x4D});
    ASSERT_EQ(Call(6), 0);
    // The request carries tns 1, one past the channel's 0, and a size byte of 4 for two words. The
    // driver then writes one DLE ACK for the reply.
    EXPECT_EQ(fake::Writes(), (std::vector<Bytes>{{0x10, 0x02, 0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                                                   0x02, 0x00, 0x2C, 0x05, 0x07, 0x00, 0x04, 0x10, 0x03, 0xA4},
                                                  {0x10, 0x06}}));
    EXPECT_EQ(fake::Sleeps(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(Word(0), 0x1234);
    EXPECT_EQ(Word(2), 0x0010);
    EXPECT_TRUE(Untouched(4, 64));
    EXPECT_EQ(channel.tns, 1);
    EXPECT_TRUE(gLog.empty());
}

TEST_F(Transfers, SilentControllerGetsFiveAttemptsWithFreshNumbers)
{
    for (int command : {5, 6, 7, 10}) {
        SetUp();
        // Starting at 0xFFFD, the five attempts take 0xFFFE, 0xFFFF, 0, 1 and 2. Each attempt
        // advances the number before sending, wrapping from 0xFFFF to 0.
        channel.tns = int16_t(0xFFFD);
        // With a bit set, command 7 sends the bit write message seen in WriteBitSetsOnlyForOne.
        // The others run without a bit.
        io.bitNumber = command == 7 ? 4 : KOV_NO_BIT;
        EXPECT_EQ(Call(command), 2) << command;
        EXPECT_EQ(TnsSent(), (std::vector<uint16_t>{0xFFFE, 0xFFFF, 0x0000, 0x0001, 0x0002})) << command;
        EXPECT_EQ(uint16_t(channel.tns), 2) << command;
        // One DLE ACK after every failed attempt, the last one included.
        EXPECT_EQ(Acks(), 5u) << command;
        EXPECT_EQ(fake::Sleeps(), std::vector<uint32_t>(5, 1)) << command;
        EXPECT_EQ(fake::Writes().back(), (Bytes{0x10, 0x06})) << command;
    }
}

TEST_F(Transfers, TransactionNumberWrapsToZero)
{
    // -1 is 0xFFFF in the int16_t field, so the one request carries 0 and the channel reads back
    // 0.
    channel.tns = -1;
    Controller([](const Bytes &r, int) { return Acked(Header(r), {0x21, 0x43}); });
    ASSERT_EQ(Call(6), 0);
    EXPECT_EQ(TnsSent(), (std::vector<uint16_t>{0}));
    EXPECT_EQ(channel.tns, 0);
    EXPECT_EQ(Word(0), 0x4321);
}

struct StatusCase {
    const char *what;
    uint8_t status;
    int32_t result;
    std::vector<std::string> lines; // per attempt
};

TEST_F(Transfers, StatusBytesAreLoggedAndJudged)
{
    // Statuses 0x10, 9 and 0xF0 give result 1, while 1, 5 and 8 give 2. Every case is still tried
    // five times and logs its lines once per attempt. For 0xF0 the byte after the header, 2A, is
    // logged as a second line.
    const StatusCase cases[] = {
        {"0x10", 0x10, 1, {"RIREDI : Status Error: STS = 10"}},
        {"5", 0x05, 2, {"RIREDI : Status Error: STS = 5"}},
        {"1", 0x01, 2, {"RIREDI : Status Error: STS = 1"}},
        {"8", 0x08, 2, {"RIREDI : Status Error: STS = 8"}},
        {"9", 0x09, 1, {"RIREDI : Status Error: STS = 9"}},
        {"0xF0", 0xF0, 1, {"RIREDI : Status Error: STS = F0", "RIREDI : EXT Status Error: STS = 2A"}},
    };
    for (const StatusCase &c : cases)
        for (int command : {6, 10, 7}) {
            SetUp();
            // For command 7, bit 0 selects the bit write.
            io.bitNumber = command == 7 ? 0 : KOV_NO_BIT;
            // An error reply carries no data, only the extended status byte.
            Controller([&](const Bytes &r, int) { return Acked(Header(r, c.status), {0x2A}); });
            EXPECT_EQ(Call(command), c.result) << c.what << " command " << command;
            std::vector<std::string> expected;
            for (int i = 0; i < 5; ++i)
                expected.insert(expected.end(), c.lines.begin(), c.lines.end());
            EXPECT_EQ(gLog, expected) << c.what << " command " << command;
            EXPECT_EQ(requests.size(), 5u);
            // No attempt ends in success, so nothing may reach the buffer.
            EXPECT_TRUE(Untouched());
        }
}

TEST_F(Transfers, StatusErrorThenSuccess)
{
    Controller([](const Bytes &r, int nth) {
        return nth == 1 ? Acked(Header(r, 0x10)) : Acked(Header(r), {0x11, 0x22});
    });
    ASSERT_EQ(Call(6), 0);
    EXPECT_EQ(gLog, (std::vector<std::string>{"RIREDI : Status Error: STS = 10"}));
    // The retry advances to the next number, 2.
    EXPECT_EQ(TnsSent(), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(Acks(), 3u); // one per reply frame, one after the failed attempt
    EXPECT_EQ(Word(0), 0x2211);
}

// Replies that fail a check: each attempt is rejected, nothing reaches the host.
struct RejectCase {
    const char *what;
    int command;
    std::function<Script(const Bytes &)> reply;
    int32_t result;
    // Log lines expected per attempt. The test expects five times this many.
    size_t lines;
    bool wholeFrame = true; // the driver acknowledged the reply frame itself
};

// Takes the vector by value and returns the changed copy, so a header can be altered inside an
// expression.
Bytes WithByte(Bytes b, size_t i, uint8_t v)
{
    b[i] = v;
    return b;
}

TEST_F(Transfers, RepliesThatFailTheirChecks)
{
    // Wrong station, stale number, wrong length and a bad check on a read give result 1 with
    // nothing logged. NAK, ENQ, a reply cut short and a bad check on an otherwise good write reply
    // give 2. A status error is still logged and decides the result even when the number or the
    // check is wrong.
    const RejectCase cases[] = {
        {"read from another station", 6, [](const Bytes &r) { return Acked(WithByte(Header(r), 1, 6), {1, 2, 3, 4}); }, 1, 0},
        {"other station, whatever the status", 6,
         [](const Bytes &r) { return Acked(WithByte(Header(r, 0x10), 1, 6)); }, 1, 0},
        {"stale transaction number", 6,
         [](const Bytes &r) { return Acked(WithByte(Header(r), 4, uint8_t(r[4] - 1)), {1, 2, 3, 4}); }, 1, 0},
        {"write reply stale transaction number", 10,
         [](const Bytes &r) { return Acked(WithByte(Header(r), 4, uint8_t(r[4] + 1))); }, 1, 0},
        {"status judged even with a wrong transaction number", 6,
         [](const Bytes &r) { return Acked(WithByte(Header(r, 0x03), 4, uint8_t(r[4] + 7))); }, 2, 1},
        {"read reply with a wrong BCC", 6,
         [](const Bytes &r) {
             Script s = Acked(Header(r), {1, 2, 3, 4});
             // Flipping the low bit of the final byte breaks only the block check.
             s.back() ^= 0x01;
             return s;
         },
         1, 0},
        {"write reply with a wrong BCC", 10,
         [](const Bytes &r) {
             Script s = Acked(Header(r));
             s.back() ^= 0x01;
             return s;
         },
         2, 0},
        {"status judged even with a wrong BCC", 10,
         [](const Bytes &r) {
             Script s = Acked(Header(r, 0x10));
             s.back() ^= 0x01;
             return s;
         },
         1, 1},
        // The frame must end where the request says.
        {"read reply one byte short", 6, [](const Bytes &r) { return Acked(Header(r), {1, 2, 3}); }, 1, 0},
        {"read reply with no data", 6, [](const Bytes &r) { return Acked(Header(r)); }, 1, 0},
        {"read reply one byte long", 6, [](const Bytes &r) { return Acked(Header(r), {1, 2, 3, 4, 5}); }, 1, 0},
        {"read reply too long, its byte at the BCC place matching", 6,
         [](const Bytes &r) {
             // Two words asked for; the frame carries three more bytes, the
             // last of which is the block check of the header and two words.
             Bytes first = Header(r);
             first.insert(first.end(), {1, 2, 3, 4});
             // The check byte over the header and four data bytes lands where a reply of the
             // requested size would have its check. The reply must still be rejected for being too
             // long.
             const uint8_t bcc = kov::ComputeBcc(first.data(), int32_t(first.size()));
             return Acked(Header(r), {1, 2, 3, 4, 0x20, 0x30, bcc});
         },
         1, 0},
        {"read reply with DLE ETX inside its data", 6,
         [](const Bytes &r) {
             // The doubled DLE and the 03 after it look like the end when stored.
             return Acked(Header(r), {1, 2, 3, 4, 0x10, 0x03, 0x55});
         },
         1, 0},
        {"write reply with extra bytes", 10, [](const Bytes &r) { return Acked(Header(r), {0}); }, 1, 0},
        {"reply shorter than station and status", 6,
         [](const Bytes &r) { return Acked(Bytes{r[1], r[0], 0x4F}); }, 1, 0},
        {"write reply without transaction number", 10,
         [](const Bytes &r) { return Acked(Bytes{r[1], r[0], 0x4F, 0x00}); }, 1, 0},
        {"NAK", 6, [](const Bytes &) { return Script{0x10, 0x15}; }, 2, 0, false},
        {"ENQ", 10, [](const Bytes &) { return Script{0x10, 0x05}; }, 2, 0, false},
        {"reply cut short", 6,
         [](const Bytes &r) {
             Script s = Acked(Header(r), {1, 2, 3, 4});
             // Dropping DLE, ETX and the check leaves a frame with no end, so the driver never
             // acknowledges it as a whole reply.
             s.resize(s.size() - 3);
             return s;
         },
         2, 0, false},
    };
    for (const RejectCase &c : cases) {
        SetUp();
        io.count = 2;
        Controller([&](const Bytes &r, int) { return c.reply(r); });
        // A marker word at offset 2, with the 0xEE fill around it, shows that not even part of a
        // rejected reply is stored.
        SetWord(2, 0x0404);
        EXPECT_EQ(Call(c.command), c.result) << c.what;
        EXPECT_EQ(requests.size(), 5u) << c.what;
        // Every attempt ends with DLE ACK; a whole reply frame got one before.
        EXPECT_EQ(Acks(), c.wholeFrame ? 10u : 5u) << c.what;
        EXPECT_EQ(fake::Writes().back(), (Bytes{0x10, 0x06})) << c.what;
        EXPECT_EQ(gLog.size(), 5 * c.lines) << c.what;
        EXPECT_TRUE(Untouched(0, 2)) << c.what;
        EXPECT_EQ(Word(2), 0x0404) << c.what;
        EXPECT_TRUE(Untouched(4)) << c.what;
    }
}

TEST_F(Transfers, FailedAttemptThenGoodOneStoresOnlyTheGoodValues)
{
    io.count = 2;
    Controller([](const Bytes &r, int nth) {
        // First a reply one word short, then a proper one.
        return nth == 1 ? Acked(Header(r), {0x99, 0x99}) : Acked(Header(r), {0x01, 0x00, 0x02, 0x00});
    });
    ASSERT_EQ(Call(6), 0);
    // The 0x99 bytes of the short first reply never reach the buffer.
    EXPECT_EQ(Word(0), 1);
    EXPECT_EQ(Word(2), 2);
    EXPECT_EQ(TnsSent(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(Transfers, LinkFailuresAreRetried)
{
    fake::FailCall("Write", 1); // the first frame does not go out
    Controller([](const Bytes &r, int) { return Acked(Header(r), {7, 0}); });
    ASSERT_EQ(Call(6), 0);
    // The attempt whose write failed still used a transaction number, so the channel ends at 2.
    EXPECT_EQ(channel.tns, 2);
    EXPECT_EQ(Word(0), 7);
    EXPECT_EQ(requests.size(), 1u); // the peer saw only the second
}

TEST_F(Transfers, FloatBlockReadKeepsOrderAndZeros)
{
    io.fileType = 'F';
    io.packedAddress = 0x30080000;
    io.count = 3;
    Controller([](const Bytes &r, int) {
        // The three controller floats are 1.0, a zero with the sign bit set and 3.14159274, as in
        // the float tests.
        return Acked(Header(r), {0x80, 0x40, 0x00, 0x00, /**/ 0x00, 0x80, 0x00, 0x00, /**/ 0x49, 0x41, 0xDB, 0x0F});
    });
    ASSERT_EQ(Call(6), 0);
    ASSERT_EQ(requests.size(), 1u);
    // 12 is three floats of 4 bytes each.
    EXPECT_EQ(requests[0].back(), 12); // size byte
    float values[3];
    std::memcpy(values, buffer, sizeof values);
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], 0.0f);
    // The sign of the zero survives decoding into the host buffer.
    EXPECT_TRUE(std::signbit(values[1]));
    EXPECT_EQ(values[2], 3.14159274f);
    EXPECT_TRUE(Untouched(12));
}

TEST_F(Transfers, FloatBlockWriteSendsControllerFloats)
{
    io.fileType = 'F';
    io.packedAddress = 0x30080002;
    io.count = 3;
    const float values[3] = {-2.5f, 0.0f, -0.0f};
    std::memcpy(buffer, values, sizeof values);
    Controller([](const Bytes &r, int) { return Acked(Header(r)); });
    ASSERT_EQ(Call(10), 0);
    ASSERT_EQ(requests.size(), 1u);
    // -2.5 goes out as 20 C1 00 00, as in the float table, and both 0.0 and -0.0 go out as four
    // zero bytes. The address ends with element 2, taken from 0x30080002.
    EXPECT_EQ(requests[0], (Bytes{0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x2C, 0x06, 0x08,
                                  0x02, 0x20, 0xC1, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Transfers, ZeroCountStillExchanges)
{
    io.count = 0;
    // A null data pointer is passed. With count 0 both exchanges still succeed.
    io.data = nullptr;
    Controller([](const Bytes &r, int) { return Acked(Header(r)); });
    EXPECT_EQ(Call(6), 0);
    EXPECT_EQ(Call(10), 0);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].back(), 0);      // size byte
    EXPECT_EQ(requests[1].size(), 15u);    // no data
    EXPECT_EQ(requests[1][9], 0);          // total transaction
}

// Parameters that cannot make a sound request: refused before anything is sent.
TEST_F(Transfers, BadParametersAreRefusedBeforeSending)
{
    // Each case must return 1 with nothing written, tns still 0 and the buffer untouched. The
    // cases are negative counts, letters with no address, bit numbers outside 0 to 15, 257 floats,
    // and 0x10000 words from N7:0.
    const struct {
        const char *what;
        int command;
        int32_t fileType;
        int32_t count;
        int32_t bitNumber;
    } cases[] = {
        {"negative count read", 6, 'N', -1, KOV_NO_BIT},
        {"negative count write", 10, 'N', -5, KOV_NO_BIT},
        {"letter without address read", 6, 'E', 1, KOV_NO_BIT},
        {"letter without address write", 10, 'Q', 1, KOV_NO_BIT},
        {"lower case", 6, 'n', 1, KOV_NO_BIT},
        {"F in a wider value", 6, 0x146, 1, KOV_NO_BIT},
        {"value read, no address", 5, 'Z', 1, KOV_NO_BIT},
        {"value write, no address", 7, 'G', 1, KOV_NO_BIT},
        {"bit write, no address", 7, 'M', 1, 3},
        {"bit write, bit 16", 7, 'N', 1, 16},
        {"bit write, bit -1", 7, 'N', 1, -1},
        {"bit write, bit 254", 7, 'N', 1, 254},
        {"bit write, bit 0x1FF", 7, 'N', 1, 0x1FF},
        {"bit read, bit 16", 5, 'N', 1, 16},
        {"split read larger than the driver gathers", 6, 'F', 257, KOV_NO_BIT},
        {"split past the last element", 10, 'N', 0x10000, KOV_NO_BIT},
    };
    for (const auto &c : cases) {
        SetUp();
        io.fileType = c.fileType;
        io.count = c.count;
        io.bitNumber = c.bitNumber;
        EXPECT_EQ(Call(c.command), 1) << c.what;
        EXPECT_TRUE(fake::Writes().empty()) << c.what;
        EXPECT_EQ(channel.tns, 0) << c.what;
        EXPECT_TRUE(Untouched()) << c.what;
    }
}

TEST_F(Transfers, ReadValueOfABit)
{
    io.bitNumber = 3;
    Controller([](const Bytes &r, int) { return Acked(Header(r), {0x08, 0x00}); });
    ASSERT_EQ(Call(5), 0);
    // Bit 3 of 0x0008 is set, so the word at offset 2 becomes 1.
    EXPECT_EQ(Word(2), 1);
    EXPECT_TRUE(Untouched(0, 2)); // bytes 0 and 1 are the host's
    EXPECT_EQ(io.data, buffer);
    EXPECT_EQ(io.count, 1);
    // One word is asked for on the line, whatever count the host gave.
    EXPECT_EQ(requests[0][9], 1);

    SetUp();
    io.bitNumber = 15;
    // A count of 9 is also reset to 1. Bit 15 of 0x7FFF is clear, which gives 0.
    io.count = 9;
    Controller([](const Bytes &r, int) { return Acked(Header(r), {0xFF, 0x7F}); });
    ASSERT_EQ(Call(5), 0);
    EXPECT_EQ(Word(2), 0);
    EXPECT_EQ(io.count, 1);
}

TEST_F(Transfers, FailedBitReadLeavesTheHostWordAlone)
{
    io.bitNumber = 3;
    SetWord(2, 0x0008);
    // The controller is silent, so all five attempts fail with 2, and the 0x0008 already at offset
    // 2 stays.
    EXPECT_EQ(Call(5), 2);
    EXPECT_EQ(Word(2), 0x0008);
    EXPECT_EQ(io.data, buffer);
    EXPECT_EQ(io.count, 1);
}

TEST_F(Transfers, ReadValueOfWordAndFloat)
{
    // The count of 40 is ignored. One word is read into offset 2, and io.count becomes 1.
    io.count = 40;
    Controller([](const Bytes &r, int) { return Acked(Header(r), {0xCD, 0xAB}); });
    ASSERT_EQ(Call(5), 0);
    EXPECT_EQ(Word(2), 0xABCD);
    EXPECT_TRUE(Untouched(0, 2));
    EXPECT_TRUE(Untouched(4));
    EXPECT_EQ(io.data, buffer);
    EXPECT_EQ(io.count, 1);

    SetUp();
    io.fileType = 'F';
    // C8 43 00 00 is the controller form of 100.0 from the float table, stored as 4 bytes at
    // offset 2.
    Controller([](const Bytes &r, int) { return Acked(Header(r), {0xC8, 0x43, 0x00, 0x00}); });
    ASSERT_EQ(Call(5), 0);
    float v;
    std::memcpy(&v, buffer + 2, 4);
    EXPECT_EQ(v, 100.0f);
    EXPECT_TRUE(Untouched(0, 2));
    EXPECT_TRUE(Untouched(6));
}

TEST_F(Transfers, WriteValueOfAWholeWordMovesData)
{
    io.count = 17;
    SetWord(2, 0x1234);
    Controller([](const Bytes &r, int) { return Acked(Header(r)); });
    ASSERT_EQ(Call(7), 0);
    // The word at offset 2 goes out as 34 12 with a total count of 1, despite io.count being 17.
    EXPECT_EQ(requests[0], (Bytes{0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x2C, 0x05, 0x07,
                                  0x00, 0x34, 0x12}));
    EXPECT_EQ(io.count, 1);
    // io.data is left pointing at offset 2 after both the success and the failure below.
    EXPECT_EQ(io.data, buffer + 2);
    // Also after a failure.
    SetUp();
    EXPECT_EQ(Call(7), 2);
    EXPECT_EQ(io.data, buffer + 2);
}

TEST_F(Transfers, WriteBitSetsOnlyForOne)
{
    // Only the value 1 sets the bit; 0, 2 and 0x0101 all clear it. The first mask pair carries
    // 0x2000 (bit 13) to set, and the second pair carries it to clear.
    const struct {
        uint16_t value;
        Bytes masks;
    } cases[] = {
        {1, {0x00, 0x20, 0x00, 0x00}},
        {0, {0x00, 0x00, 0x00, 0x20}},
        {2, {0x00, 0x00, 0x00, 0x20}},
        {0x0101, {0x00, 0x00, 0x00, 0x20}},
    };
    for (const auto &c : cases) {
        SetUp();
        channel.tns = 257;
        io.fileType = 'B';
        io.packedAddress = 0x3003000A;
        io.bitNumber = 13;
        io.count = 77;
        SetWord(2, c.value);
        Controller([](const Bytes &r, int) { return Acked(Header(r)); });
        ASSERT_EQ(Call(7), 0) << c.value;
        Bytes expected = {0x05, 0x08, 0x0F, 0x00, 0x02, 0x01, 0x02, 0x2C, 0x08, 0x03, 0x0A};
        expected.insert(expected.end(), c.masks.begin(), c.masks.end());
        EXPECT_EQ(requests[0], expected) << c.value;
        // Unlike the whole-word write, the bit write leaves io.count and io.data as the host gave
        // them.
        EXPECT_EQ(io.count, 77);
        EXPECT_EQ(io.data, buffer);
    }
}

// The controller's memory for the split tests: word addresses as the
// requests give them.
struct Memory {
    std::map<uint32_t, uint8_t> bytes; // byte index of an F or N file
    int failFrom = 0;                  // requests from this one on get status 0x10

    // Reads the request at fixed offsets: the count at 9 and 10, the letter code at 12, and the
    // element at 14 or, after FF, at 15 and 16. When byte 6 is 1, it checks the size byte and
    // returns the data. Anything else is stored as a write.
    Script Serve(const Bytes &r, int nth)
    {
        // A failFrom of 0 disables failures.
        if (failFrom != 0 && nth >= failFrom)
            return Acked(Header(r, 0x10));
        // These tests use addresses with one-byte files and three-byte elements.
        const uint32_t count = uint32_t(r[9] | r[10] << 8);
        uint32_t element = r[14];
        size_t at = 15;
        if (r[14] == 0xFF) {
            element = uint32_t(r[15] | r[16] << 8);
            at = 17;
        }
        const uint32_t width = r[12] == 6 ? 4 : 2;
        // The element times the width gives a byte index, so N7:427 starts at byte 854.
        const uint32_t first = element * width;
        if (r[6] == 1) {
            EXPECT_EQ(r[at], uint8_t(count * width));
            Bytes data;
            for (uint32_t i = 0; i < count * width; ++i)
                data.push_back(bytes[first + i]);
            return Acked(Header(r), data);
        }
        EXPECT_EQ(r.size() - at, count * width);
        for (uint32_t i = 0; i < count * width; ++i)
            bytes[first + i] = r[at + i];
        return Acked(Header(r));
    }
};

TEST_F(Transfers, LargeFloatBlockReadIsSplit)
{
    Memory plc;
    for (uint32_t i = 0; i < 480; ++i)
        plc.bytes[i] = uint8_t(i * 13 + 0x80);
    for (uint32_t i = 0; i < 120; ++i)
        plc.bytes[4 * i + 1] = uint8_t(0x40 | (i & 0x3F)); // keep exponents normal
    Controller([&](const Bytes &r, int nth) { return plc.Serve(r, nth); });
    io.fileType = 'F';
    io.packedAddress = 0x30080000;
    io.count = 120;
    ASSERT_EQ(Call(6), 0);
    ASSERT_EQ(requests.size(), 2u);
    // 120 floats go as 63 then 57. 63 is the largest float count whose size byte fits, 252, since
    // 64 would make 256.
    EXPECT_EQ(requests[0][9], 63);
    EXPECT_EQ(requests[1][9], 57);
    EXPECT_EQ(requests[1][14], 63); // second request starts at element 63
    EXPECT_EQ(TnsSent(), (std::vector<uint16_t>{1, 2}));
    // The expected values are decoded from the very bytes the model served, in the same order.
    for (uint32_t i = 0; i < 120; ++i) {
        uint8_t plcBytes[4] = {plc.bytes[4 * i], plc.bytes[4 * i + 1], plc.bytes[4 * i + 2], plc.bytes[4 * i + 3]};
        uint8_t expected[4];
        kov::DecodePlc3Float(expected, plcBytes);
        ASSERT_EQ(std::memcmp(buffer + 4 * i, expected, 4), 0) << i;
    }
    EXPECT_TRUE(Untouched(480));
}

TEST_F(Transfers, SplitReadStoresNothingUnlessAllSucceed)
{
    Memory plc;
    plc.failFrom = 2;
    Controller([&](const Bytes &r, int nth) { return plc.Serve(r, nth); });
    io.fileType = 'F';
    io.packedAddress = 0x30080000;
    io.count = 100;
    // The first part arrived, but the second failed all five attempts. The result is 1 and even
    // the first part's data is not stored.
    EXPECT_EQ(Call(6), 1);
    EXPECT_EQ(requests.size(), 6u); // one good request, then five attempts at the second
    EXPECT_EQ(TnsSent(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(Untouched());
}

TEST_F(Transfers, SplitWriteStopsAtTheFirstFailure)
{
    Memory plc;
    plc.failFrom = 1;
    Controller([&](const Bytes &r, int nth) { return plc.Serve(r, nth); });
    io.fileType = 'F';
    io.packedAddress = 0x30080000;
    io.count = 120;
    EXPECT_EQ(Call(10), 1);
    // All five attempts go to the first 63 floats, and the rest is never sent.
    EXPECT_EQ(requests.size(), 5u);
    for (const Bytes &r : requests)
        EXPECT_EQ(r[9], 63);
}

TEST_F(Transfers, LargeWordBlocksSplitAt127)
{
    Memory plc;
    Controller([&](const Bytes &r, int nth) { return plc.Serve(r, nth); });
    io.packedAddress = 0x30070000 | 300; // N7:300
    io.count = 300;
    for (int i = 0; i < 300; ++i)
        SetWord(2 * size_t(i), uint16_t(0x1000 + i));
    ASSERT_EQ(Call(10), 0);
    ASSERT_EQ(requests.size(), 3u);
    // 300 words from N7:300 go as 127, 127 and 46, starting at 300, 427 and 554. 127 words fill
    // the largest size byte of 254.
    const uint16_t counts[] = {127, 127, 46};
    const uint16_t starts[] = {300, 427, 554};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i][9], counts[i]);
        EXPECT_EQ(uint16_t(requests[i][15] | requests[i][16] << 8), starts[i]);
    }
    // The data went where it belongs, 0x10 bytes included (doubled on the line).
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(plc.bytes[2 * (300 + i) + 1], 0x10 + (i >> 8)) << i;

    // Reading the same range back into a cleared buffer checks the split reads against what the
    // split write stored. channel.tns carries on from the write.
    std::memset(buffer, 0xEE, sizeof buffer);
    requests.clear();
    ASSERT_EQ(Call(6), 0);
    EXPECT_EQ(requests.size(), 3u);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(Word(2 * size_t(i)), 0x1000 + i) << i;
}

TEST_F(Transfers, SplitTimerBlockContinuesThroughStructures)
{
    Controller([](const Bytes &r, int) { return Acked(Header(r)); });
    io.fileType = 'T';
    io.packedAddress = 0x20040001; // T4:1.2
    io.count = 130;
    // 130 words go as 127 then 3, and the second address is worked out across the three-word
    // structures.
    ASSERT_EQ(Call(10), 0);
    ASSERT_EQ(requests.size(), 2u);
    // Word 1 * 3 + 2 + 127 = 132 of the file: structure 44, word 0.
    EXPECT_EQ(Bytes(requests[1].begin() + 11, requests[1].begin() + 16), (Bytes{0x3C, 0x03, 0x04, 44, 0}));
    EXPECT_EQ(requests[1][9], 3);
}

} // namespace
