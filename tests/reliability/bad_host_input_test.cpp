// Every command through KovMain with the edge values a careless host passes:
// counts, bit numbers, file types and stations out of range, port names that
// fill their field, NULL pointers, unknown command codes. Each call must give
// a clear result, and guard bytes around every record the host hands over
// must stay as they were. The line is scripted: a peer that answers every
// request correctly, so that a transfer which goes out really stores values.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "channel/host_err.h"
#include "df1/link.h"
#include "support/fake_platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Calls KovMain with every command code and with edge values in its parameter records, against a
// scripted peer that answers every request correctly. Each check compares the return code with the
// one its case expects. The call must also leave 16 bytes of 0xA5 around every record and around
// the value buffer unchanged. Records holds the guarded structures and the flags that setups set.
// ParamsFor picks the record a command receives, and Cases lists explicit cases plus transfer rows
// that each expand to commands 5, 6, 7 and 10. For every case the test resets the fake platform,
// opens a channel the way a host does, applies the case's setup and then checks the result, the
// guards and the count of open handles.
constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kGuard = 16;

// A record with guard bytes on both sides.
template <typename T>
struct Guarded {
    uint8_t before[kGuard];
    T value;
    uint8_t after[kGuard];
    // Fills the whole record, guards included, with the guard byte, then zeroes the value. Every
    // field a setup does not set therefore starts at zero.
    Guarded()
    {
        std::memset(this, kGuardByte, sizeof *this);
        std::memset(&value, 0, sizeof value);
    }
    // Checks both guard areas byte by byte. Any write past either end of `value` makes this false.
    bool Intact() const
    {
        for (size_t i = 0; i < kGuard; ++i)
            if (before[i] != kGuardByte || after[i] != kGuardByte)
                return false;
        return true;
    }
};

// The message inside a frame the driver wrote.
Bytes Unframe(const Bytes &frame)
{
    // Starts after DLE STX and stops at DLE ETX. After copying a 0x10 it skips the next byte,
    // which turns a doubled DLE into one. For example, {0x10, 0x02, 0x05, 0x10, 0x10, 0x10, 0x03,
    // bcc} gives {0x05, 0x10}.
    Bytes message;
    for (size_t i = 2; i + 1 < frame.size(); ++i) {
        if (frame[i] == 0x10 && frame[i + 1] == 0x03)
            break;
        message.push_back(frame[i]);
        if (frame[i] == 0x10)
            ++i;
    }
    return message;
}

Bytes Framed(const Bytes &message)
{
    // Doubles each 0x10 in the message and closes with DLE ETX and a block check computed over the
    // unstuffed message. {0x05, 0x10} becomes {0x10, 0x02, 0x05, 0x10, 0x10, 0x10, 0x03, bcc}.
    Bytes out = {0x10, 0x02};
    for (uint8_t b : message) {
        out.push_back(b);
        if (b == 0x10)
            out.push_back(0x10);
    }
    out.insert(out.end(), {0x10, 0x03, kov::ComputeBcc(message.data(), int32_t(message.size()))});
    return out;
}

// A controller that answers every request: a read with as many data bytes
// as its size byte asks for, a write with its bare reply.
void CorrectPeer(const Bytes &written)
{
    // Writes shorter than 3 bytes or not starting with DLE STX, such as the driver's own DLE ACK,
    // get no answer.
    if (written.size() < 3 || written[0] != 0x10 || written[1] != 0x02)
        return;
    const Bytes request = Unframe(written);
    // Swaps the first two message bytes, sets 0x40 in the command byte, uses status 0 and echoes
    // bytes 4 and 5. The echoed bytes go through Framed, so any 0x10 among them is doubled.
    Bytes reply = {request[1], request[0], static_cast<uint8_t>(request[2] | 0x40), 0x00, request[4], request[5]};
    if (request[6] == 0x01) // word range read: the size byte is last
        reply.insert(reply.end(), request.back(), 0x10);
    // The DLE ACK for the request comes first, then the framed reply.
    fake::Script line = {0x10, 0x06};
    for (uint8_t b : Framed(reply))
        line.push_back(b);
    fake::Arrive(line);
}

// Holds every record the host can pass, each with guards. The setup of a case changes fields and
// flags here, and the test turns the flags into null pointers only after setup has run.
struct Records {
    Guarded<DriverRequest> request;
    Guarded<ChannelBlock> channel;
    Guarded<OpenParams> open;
    Guarded<PortParams> port;
    Guarded<PointDefinition> point;
    Guarded<IoRequest> io;
    Guarded<DriverInfo> info;
    std::vector<uint8_t> data; // kGuard, the value buffer, kGuard
    size_t dataSize = 0;
    // Default address text handed to commands 3 and 4. Setups may replace it or set it to null.
    const char *text = "05N0070012";
    bool dataNull = false;
    bool paramsNull = false;
    bool channelNull = false;

    // The value buffer of `bytes` bytes, guarded.
    void Data(size_t bytes)
    {
        // Makes a buffer of `bytes` plus 32, with guard bytes at both ends and zeros in between.
        // For example, Data(8) gives 40 bytes with the values at offsets 16 to 23.
        dataSize = bytes;
        data.assign(bytes + 2 * kGuard, kGuardByte);
        std::memset(data.data() + kGuard, 0, bytes);
    }
    bool DataIntact() const
    {
        for (size_t i = 0; i < kGuard; ++i)
            if (data[i] != kGuardByte || data[kGuard + dataSize + i] != kGuardByte)
                return false;
        return true;
    }
    // Also sizes the value buffer. The packed address depends only on whether the file type is
    // 'T'.
    void Io(int32_t count, int32_t fileType = 'N', int32_t bit = KOV_NO_BIT, int32_t station = 5)
    {
        io.value.station = station;
        io.value.fileType = fileType;
        io.value.packedAddress = fileType == 'T' ? 0x00040000 : 0x30070000;
        io.value.bitNumber = bit;
        io.value.count = count;
        const size_t width = fileType == 'F' ? 4 : 2;
        // For count > 0 the buffer holds count values of 2 or 4 bytes plus 2 more, so Io(3) gives
        // 8 bytes and Io(120, 'F') gives 482. For count ≤ 0 it holds one value plus 2 bytes, that
        // is 4 bytes, or 6 for 'F'.
        Data(count > 0 ? static_cast<size_t>(count) * width + 2 : 2 + width);
    }
    // Clears 12 bytes, then writes `length` letters from 'A'. With length 12 none of the 12 bytes
    // stays zero, so the name has no terminating NUL.
    static void Name(char *field, size_t length)
    {
        std::memset(field, 0, 12);
        for (size_t i = 0; i < length; ++i)
            field[i] = static_cast<char>('A' + i);
    }
};

// `result` is the exact value KovMain must return for `command` after `setup` has run.
struct Case {
    const char *what;
    int32_t command;
    std::function<void(Records &)> setup;
    int32_t result;
};

// Maps a command code to the record it receives. Commands 2, 11, 12, 13 and any unlisted code get
// nullptr, and paramsNull makes every command get nullptr.
void *ParamsFor(int32_t command, Records &r)
{
    if (r.paramsNull)
        return nullptr;
    switch (command) {
    case 1: return &r.open.value;
    case 3:
    case 4: return &r.point.value;
    case 5:
    case 6:
    case 7:
    case 10: return &r.io.value;
    case 14: return &r.info.value;
    case 15: return &r.port.value;
    default: return nullptr;
    }
}

// Setup for cases that need only the defaults the test fills in.
const auto kNothing = [](Records &) {};

std::vector<Case> Cases()
{
    std::vector<Case> cases = {
        // Command 1: names that fill their field, no parameters, odd values.
        {"1 name of 11 characters", 1, [](Records &r) { Records::Name(r.open.value.portName, 11); }, 0},
        {"1 name of 12 characters, no NUL", 1, [](Records &r) { Records::Name(r.open.value.portName, 12); }, 0},
        {"1 without parameters", 1, [](Records &r) { r.paramsNull = true; }, 2},
        {"1 without a channel", 1, [](Records &r) { r.channelNull = true; }, 2},
        {"1 timeout 0xFFFFFFFF", 1, [](Records &r) { r.open.value.timeout = 0xFFFFFFFFu; }, 0},
        {"1 enable 0", 1, [](Records &r) { r.open.value.enable = 0; }, 0},
        // Command 2.
        {"2 without a channel", 2, [](Records &r) { r.channelNull = true; }, 0},
        {"2 on a closed channel", 2, [](Records &r) { r.channel.value.port = 0; }, 0},
        // Commands 3 and 4.
        {"3 without parameters", 3, [](Records &r) { r.paramsNull = true; }, 1},
        {"3 without a text", 3, [](Records &r) { r.text = nullptr; }, 1},
        {"3 kind 0xFFFFFFFF", 3, [](Records &r) { r.point.value.kind = 0xFFFFFFFFu; }, 0},
        {"3 text of 14 characters", 3, [](Records &r) { r.text = "05N0070012   x"; }, 1},
        {"3 bit 16", 3, [](Records &r) { r.text = "05N007001216"; r.point.value.kind = KOV_KIND_BIT; }, 1},
        {"4 count 0", 4, [](Records &r) { r.point.value.count = 0; }, 0},
        {"4 count 120", 4, [](Records &r) { r.point.value.count = 120; }, 0},
        {"4 count 121", 4, [](Records &r) { r.point.value.count = 121; }, 1},
        {"4 count -1", 4, [](Records &r) { r.point.value.count = -1; }, 0},
        {"4 count INT_MIN", 4, [](Records &r) { r.point.value.count = INT_MIN; }, 0},
        {"4 without parameters", 4, [](Records &r) { r.paramsNull = true; }, 1},
        // Commands 11 to 15.
        {"11 without a channel", 11, [](Records &r) { r.channelNull = true; }, 2},
        {"12 without a channel", 12, [](Records &r) { r.channelNull = true; }, 2},
        {"13 without a channel", 13, [](Records &r) { r.channelNull = true; }, 2},
        {"13 on a record never opened", 13, [](Records &r) { r.channel.value = ChannelBlock{}; fake::SetMissing(""); }, 2},
        {"14 without parameters", 14, [](Records &r) { r.paramsNull = true; }, 2},
        {"14 without a channel", 14, [](Records &r) { r.channelNull = true; }, 0},
        {"15 name of 11 characters", 15, [](Records &r) { Records::Name(r.port.value.portName, 11); }, 0},
        {"15 name of 12 characters, no NUL", 15, [](Records &r) { Records::Name(r.port.value.portName, 12); }, 0},
        {"15 without parameters", 15, [](Records &r) { r.paramsNull = true; }, 2},
        {"15 without a channel", 15, [](Records &r) { r.channelNull = true; }, 2},
    };
    // Transfers: counts, bit numbers, file types, stations, NULL pointers.
    struct Transfer {
        const char *what;
        std::function<void(Records &)> setup;
        int32_t result5, result6, result7, result10;
    };
    // Each row gives separate expected results for commands 5, 6, 7 and 10, because the same input
    // can be refused by some of them and accepted by others.
    const Transfer transfers[] = {
        {"count 0", [](Records &r) { r.Io(0); }, 0, 0, 0, 0},
        {"count 120", [](Records &r) { r.Io(120); }, 0, 0, 0, 0},
        {"count 121", [](Records &r) { r.Io(121); }, 0, 0, 0, 0},
        {"count -1", [](Records &r) { r.Io(-1); }, 0, 1, 0, 1},
        {"count INT_MAX", [](Records &r) { r.Io(1); r.io.value.count = INT_MAX; }, 0, 1, 0, 1},
        {"120 floats", [](Records &r) { r.Io(120, 'F'); }, 0, 0, 0, 0},
        {"121 floats", [](Records &r) { r.Io(121, 'F'); }, 0, 0, 0, 0},
        {"121 timer words", [](Records &r) { r.Io(121, 'T'); }, 0, 0, 0, 0},
        {"bit 16", [](Records &r) { r.Io(1, 'N', 16); }, 1, 0, 1, 0},
        {"bit 254", [](Records &r) { r.Io(1, 'N', 254); }, 1, 0, 1, 0},
        {"bit -1", [](Records &r) { r.Io(1, 'N', -1); }, 1, 0, 1, 0},
        {"bit 15", [](Records &r) { r.Io(1, 'N', 15); }, 0, 0, 0, 0},
        {"file type 0", [](Records &r) { r.Io(1, 0); }, 1, 1, 1, 1},
        {"file type Z", [](Records &r) { r.Io(1, 'Z'); }, 1, 1, 1, 1},
        {"file type f", [](Records &r) { r.Io(1, 'f'); }, 1, 1, 1, 1},
        {"file type 0 on a bit", [](Records &r) { r.Io(1, 0, 3); }, 1, 1, 1, 1},
        {"station -1", [](Records &r) { r.Io(1, 'N', KOV_NO_BIT, -1); }, 0, 0, 0, 0},
        {"station 64", [](Records &r) { r.Io(1, 'N', KOV_NO_BIT, 64); }, 0, 0, 0, 0},
        {"station 255", [](Records &r) { r.Io(1, 'N', KOV_NO_BIT, 255); }, 0, 0, 0, 0},
        {"no value buffer", [](Records &r) { r.Io(3); r.dataNull = true; }, 1, 1, 1, 1},
        {"no value buffer, count 0", [](Records &r) { r.Io(0); r.dataNull = true; }, 1, 0, 1, 0},
        {"no value buffer, a bit", [](Records &r) { r.Io(1, 'N', 3); r.dataNull = true; }, 1, 1, 1, 1},
        {"without parameters", [](Records &r) { r.paramsNull = true; }, 1, 1, 1, 1},
        {"without a channel", [](Records &r) { r.Io(1); r.channelNull = true; }, 1, 1, 1, 1},
        {"on a closed channel", [](Records &r) { r.Io(1); r.channel.value.port = 0; }, 2, 2, 2, 2},
    };
    // Expands each row into four cases with the same setup: 25 rows give 100 cases.
    for (const Transfer &t : transfers) {
        const int32_t results[4] = {t.result5, t.result6, t.result7, t.result10};
        const int32_t commands[4] = {5, 6, 7, 10};
        for (int i = 0; i < 4; ++i)
            cases.push_back({t.what, commands[i], t.setup, results[i]});
    }
    // Codes next to the valid ones and at the int32 limits, each expected to return 2.
    for (int32_t code : {0, 8, 9, 16, -1, INT_MAX, INT_MIN})
        cases.push_back({"unknown command", code, kNothing, 2});
    return cases;
}

TEST(BadHostInput, EveryCommandGivesAClearResultAndWritesOnlyItsRecords)
{
    for (const Case &c : Cases()) {
        SCOPED_TRACE(std::string(c.what) + ", command " + std::to_string(c.command));
        // Resetting the fake platform before every case keeps open handles and scripted input from
        // leaking into the next one.
        fake::Reset();
        fake::SetPeer(CorrectPeer);
        Records r;
        // Gives cases whose setup never calls Io a guarded 8-byte buffer, so DataIntact has guards
        // to check.
        r.Data(8);
        // An open channel, opened the way a host does it.
        {
            // Opened with a separate, unguarded OpenParams on COM1, so the guarded open record
            // stays free for command 1 itself.
            OpenParams open{};
            std::strcpy(open.portName, "COM1");
            open.enable = 1;
            open.timeout = 20;
            open.line = {9600, 8, 0, 0};
            DriverRequest q{};
            q.channel = &r.channel.value;
            q.command = KOV_CMD_OPEN_CHANNEL;
            q.channelNumber = 99;
            q.params = &open;
            ASSERT_EQ(KovMain(&q), 0);
        }
        // Defaults that make the later call valid unless the case's setup changes them. COM2
        // differs from the COM1 already open on the channel.
        std::strcpy(r.open.value.portName, "COM2");
        r.open.value.enable = 1;
        r.open.value.line = {9600, 8, 0, 0};
        std::strcpy(r.port.value.portName, "COM2");
        r.point.value.count = 1;
        c.setup(r);
        // Assigned after setup, so a setup that replaces or nulls `text` takes effect.
        r.point.value.addressText = r.text;
        // Points past the leading guard, so an overrun in either direction lands in the guard
        // bytes.
        r.io.value.data = r.dataNull ? nullptr : r.data.data() + kGuard;
        r.request.value.channel = r.channelNull ? nullptr : &r.channel.value;
        r.request.value.command = c.command;
        r.request.value.channelNumber = 99;
        r.request.value.params = ParamsFor(c.command, r);

        EXPECT_EQ(KovMain(&r.request.value), c.result);
        EXPECT_TRUE(r.request.Intact());
        EXPECT_TRUE(r.channel.Intact());
        EXPECT_TRUE(r.open.Intact());
        EXPECT_TRUE(r.port.Intact());
        EXPECT_TRUE(r.point.Intact());
        EXPECT_TRUE(r.io.Intact());
        EXPECT_TRUE(r.info.Intact());
        EXPECT_TRUE(r.DataIntact());
        // Whatever happened, the channel holds no more than one open handle.
        EXPECT_LE(fake::OpenHandles().size(), 1u);
    }
    // With no request at all, KovMain must still return 2.
    EXPECT_EQ(KovMain(nullptr), 2);
}

} // namespace
