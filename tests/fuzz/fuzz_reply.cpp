// The reply path under any line: a transfer command through KovMain, the
// scripted line answering each request frame with whatever the input says,
// through the reply-start search, the reply reader and both reply checks.
//
// Input: a header of 5 bytes (command and file type, count, bit, transaction
// number), then one chunk per request frame: a kind byte, a length byte and
// that many bytes. Kinds: raw line bytes; a reply the harness frames around
// the bytes (right header and transaction number, optionally a status, a
// wrong transaction number or a wrong block check); the same with exactly the
// data length the request asks for; silence.
//
// Checked: the result is 0, 1 or 2; nothing outside the records and the value
// buffer changes; a failed read leaves the buffer as it was; a read that
// succeeds on a reply the harness framed holds that reply's data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "df1/link.h"
#include "fuzz_check.h"
#include "kovlyn/kovlyn.h"
#include "plc3/float.h"
#include "support/fake_platform.h"

extern "C" __attribute__((visibility("default"))) void err(int, const char *, ...) {}

namespace {

using Bytes = std::vector<uint8_t>;

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
};

// What the peer last put on the line when it framed a reply itself.
struct Framed {
    bool valid = false;
    Bytes data;
};

Input g_chunks{nullptr, 0};
Framed g_last;

Bytes Unstuff(const std::vector<uint8_t> &frame)
{
    Bytes m;
    for (size_t i = 2; i + 1 < frame.size(); ++i) {
        if (frame[i] == 0x10) {
            if (frame[i + 1] == 0x03)
                break;
            ++i;
        }
        m.push_back(frame[i]);
    }
    return m;
}

void Peer(const std::vector<uint8_t> &written)
{
    if (written.size() < 2 || written[0] != 0x10 || written[1] != 0x02)
        return; // DLE ACK of the driver
    const Bytes request = Unstuff(written);
    const uint8_t kind = g_chunks.Byte();
    size_t length = g_chunks.Byte();
    Bytes chunk;
    for (size_t i = 0; i < length && g_chunks.n; ++i)
        chunk.push_back(g_chunks.Byte());
    g_last.valid = false;
    fake::Script line;
    switch (kind & 3) {
    case 0:
        line.assign(chunk.begin(), chunk.end());
        break;
    case 1:
    case 2: {
        if (request.size() < 7)
            break;
        Bytes data = chunk;
        if ((kind & 3) == 2) {
            const size_t wanted = request[6] == 1 ? request.back() : 0;
            data.resize(wanted);
            for (size_t i = chunk.size(); i < wanted; ++i)
                data[i] = uint8_t(i * 37 + kind);
        }
        const uint8_t sts = (kind & 4) && !chunk.empty() ? chunk[0] : 0;
        Bytes m = {request[1], request[0], uint8_t(request[2] | 0x40), sts, request[4], request[5]};
        if (kind & 16)
            m[4] ^= 0x01;
        m.insert(m.end(), data.begin(), data.end());
        uint8_t bcc = kov::ComputeBcc(m.data(), int32_t(m.size()));
        if (kind & 8)
            bcc ^= 0x40;
        line = {0x10, 0x06, 0x10, 0x02};
        for (uint8_t b : m) {
            line.push_back(b);
            if (b == 0x10)
                line.push_back(0x10);
        }
        line.insert(line.end(), {0x10, 0x03, bcc});
        g_last.valid = sts == 0 && !(kind & 24);
        g_last.data = data;
        break;
    }
    default:
        break;
    }
    line.push_back(fake::kSilence);
    fake::Arrive(line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    static const int32_t kCommands[] = {KOV_CMD_READ_VALUE, KOV_CMD_READ_BLOCK, KOV_CMD_WRITE_VALUE,
                                        KOV_CMD_WRITE_BLOCK};
    static const char kTypes[] = "NBFTCIOADSHZ";
    const uint8_t b0 = in.Byte();
    const int32_t command = kCommands[b0 % 4];
    const char type = kTypes[(b0 / 4) % (sizeof kTypes - 1)];
    const int32_t count = in.Byte() + (b0 & 0x80 ? 100 : 0);
    const uint8_t b2 = in.Byte();
    const int32_t bit = b2 < 0x80 ? b2 % 17 : KOV_NO_BIT; // 16 is no bit number
    const uint16_t tns = uint16_t(in.Byte() | in.Byte() << 8);
    g_chunks = in;
    g_last = Framed{};

    fake::Reset();
    fake::SetPeer(Peer);
    KovHandle handle = 0;
    kov::PlatformOpen("COM1", &handle);

    fuzz::Guarded<ChannelBlock> channel;
    channel.value = ChannelBlock{};
    channel.value.port = handle;
    channel.value.timeout = 100;
    channel.value.ownStation = 8;
    channel.value.tns = int16_t(tns);
    fuzz::Guarded<IoRequest> io;
    io.value = IoRequest{};
    io.value.station = 5;
    io.value.fileType = type;
    io.value.packedAddress = 0x30070000u | (b2 & 0x1F);
    if (type == 'T' || type == 'C')
        io.value.packedAddress = 0x00040000u | uint32_t(b2 % 3) << 28;
    io.value.bitNumber = bit;
    io.value.count = count;

    // The host's buffer with guards; values for writes come from the header.
    const bool isRead = command == KOV_CMD_READ_VALUE || command == KOV_CMD_READ_BLOCK;
    const bool block = command == KOV_CMD_READ_BLOCK || command == KOV_CMD_WRITE_BLOCK;
    const size_t bytes = block ? size_t(count) * 4 : 6;
    Bytes memory(32 + bytes + 32, fuzz::kGuardByte);
    for (size_t i = 0; i < bytes; ++i)
        memory[32 + i] = uint8_t(i * 13 + b0);
    const Bytes before = memory;
    io.value.data = memory.data() + 32;
    const IoRequest ioBefore = io.value;

    DriverRequest request{};
    request.channel = &channel.value;
    request.command = command;
    request.params = &io.value;
    const int32_t result = KovMain(&request);

    FUZZ_CHECK(fuzz::IsResult(result), "result outside 0..2");
    FUZZ_CHECK(channel.Intact() && io.Intact(), "bytes around the records changed");
    for (size_t i = 0; i < 32; ++i)
        FUZZ_CHECK(memory[i] == fuzz::kGuardByte && memory[32 + bytes + i] == fuzz::kGuardByte,
                   "bytes around the value buffer changed");
    // A whole-value write leaves the data pointer two bytes on, as hosts expect.
    const bool movesData = command == KOV_CMD_WRITE_VALUE && bit == KOV_NO_BIT;
    FUZZ_CHECK(io.value.data == static_cast<uint8_t *>(ioBefore.data) + (movesData ? 2 : 0) &&
                   io.value.station == ioBefore.station &&
                   io.value.fileType == ioBefore.fileType && io.value.packedAddress == ioBefore.packedAddress,
               "the transfer record changed");
    if (isRead && result != 0)
        FUZZ_CHECK(memory == before, "a failed read changed the host's buffer");
    if (isRead && result == 0 && g_last.valid) {
        // The last reply on the line carried the values (one request: no split).
        const uint8_t *values = memory.data() + 32 + (block ? 0 : 2);
        const size_t width = type == 'F' ? 4 : 2;
        const size_t n = block ? size_t(count) : 1;
        if (n * width == g_last.data.size()) {
            for (size_t i = 0; i < n; ++i) {
                uint8_t expected[4];
                if (width == 4) {
                    kov::DecodePlc3Float(expected, g_last.data.data() + 4 * i);
                } else {
                    expected[0] = g_last.data[2 * i];
                    expected[1] = g_last.data[2 * i + 1];
                }
                if (!block && bit < 16) {
                    const unsigned word = expected[0] | expected[1] << 8;
                    expected[0] = uint8_t((word >> bit) & 1);
                    expected[1] = 0;
                }
                for (size_t k = 0; k < width; ++k)
                    FUZZ_CHECK(values[width * i + k] == expected[k], "a value differs from the reply's data");
            }
        }
    }
    return 0;
}
