// The transfer commands 5, 6, 7 and 10; see transactions.h.
#include "plc3/transactions.h"

#include <string.h>

#include "df1/link.h"
#include "entry/handlers.h"
#include "entry/host_log.h"
#include "plc3/float.h"
#include "plc3/messages.h"
#include "trace/trace.h"

namespace kov {
namespace {

// Reply header: DST, SRC, CMD, STS, TNS.
constexpr int32_t kReplyHeader = 6;
constexpr uint8_t kExtendedStatus = 0xF0;

using Attempt = int32_t (*)(ChannelBlock *channel, const IoRequest *io);

bool IsFloat(const IoRequest *io) { return io->fileType == 'F'; }

int32_t ElementBytes(const IoRequest *io) { return IsFloat(io) ? 4 : 2; }

uint16_t LoadWord(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void StoreWord(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint8_t *Bytes(void *p) { return static_cast<uint8_t *>(p); }

// Retry loop: every attempt gets the next transaction number; every failed
// attempt, the last one too, is followed by DLE ACK.
int32_t RunTransaction(ChannelBlock *channel, const IoRequest *io, Attempt attempt, TraceOp op)
{
    int32_t result = 2;
    for (int32_t tries = 0; tries < kAttempts; ++tries) {
        channel->tns = static_cast<int16_t>(static_cast<uint16_t>(channel->tns) + 1u);
        TraceAttempt(channel, op, io, tries + 1);
        result = attempt(channel, io);
        TraceAttemptEnd(channel, tries + 1, result);
        if (result == 0) {
            TraceDone(channel, 0, tries + 1);
            return 0;
        }
        SendAck(channel);
    }
    TraceDone(channel, result, kAttempts);
    return result;
}

// Station, status, frame length and transaction number, in that order.
// expectedMessage is the reply message length the request calls for.
int32_t CheckReplyHeader(const ChannelBlock *channel, const uint8_t *reply, int32_t stored, const uint8_t *message,
                         int32_t expectedMessage)
{
    // Without SRC and STS there is nothing to judge the reply by.
    const int32_t received = stored - 3;
    if (received < 4) {
        TraceCheckFailed(channel, TraceCheck::kLength, static_cast<uint32_t>(received < 0 ? 0 : received),
                         static_cast<uint32_t>(expectedMessage));
        return 1;
    }
    if (reply[1] != message[0]) {
        TraceCheckFailed(channel, TraceCheck::kStation, reply[1], message[0]);
        return 1;
    }
    if (reply[3] != 0) {
        TraceCheckFailed(channel, TraceCheck::kStatus, reply[3], 0, reply[6]);
        return ReportStatus(reply);
    }
    // DLE ETX must sit where the request puts it, so that nothing of an
    // earlier reply can pass for data.
    if (received != expectedMessage) {
        TraceCheckFailed(channel, TraceCheck::kLength, static_cast<uint32_t>(received),
                         static_cast<uint32_t>(expectedMessage));
        return 1;
    }
    const uint16_t tns = LoadWord(reply + 4);
    if (tns != static_cast<uint16_t>(channel->tns)) {
        TraceCheckFailed(channel, TraceCheck::kTns, tns, static_cast<uint16_t>(channel->tns));
        return 1;
    }
    return 0;
}

// Where a request of a split block starts: `offset` words (or values) after
// the block's first element. Timer and counter structures are three words
// each, addressed by structure and sub-element. False when the element number
// would leave the range the address encodes.
bool AdvanceAddress(const IoRequest *io, int32_t offset, uint32_t *packed)
{
    const uint32_t element = io->packedAddress & 0xFFFF;
    const uint32_t file = (io->packedAddress >> 16) & 0xFFF;
    uint32_t sub = io->packedAddress >> 28;
    uint32_t next = element + static_cast<uint32_t>(offset);
    if (io->fileType == 'T' || io->fileType == 'C') {
        const uint32_t word = element * 3 + sub + static_cast<uint32_t>(offset);
        next = word / 3;
        sub = word % 3;
    }
    if (next > 0x7FFF)
        return false;
    *packed = sub << 28 | file << 16 | next;
    return true;
}

// Runs a block transfer as one request, or as several when it carries more
// than one request's worth of data. A split read hands its values over only
// when every request succeeded; a split write stops at the first failure.
int32_t RunBlock(ChannelBlock *channel, IoRequest *io, Attempt attempt, bool isRead)
{
    if (io->count < 0 || !LookUpFileType(io->fileType, nullptr, nullptr))
        return 1;
    if (io->count > 0 && io->data == nullptr)
        return 1;
    const int32_t width = ElementBytes(io);
    const int64_t total = static_cast<int64_t>(io->count) * width;
    if (total <= kMaxRequestDataBytes)
        return RunTransaction(channel, io, attempt, isRead ? TraceOp::kRead : TraceOp::kWrite);

    const int32_t perRequest = kMaxRequestDataBytes / width;
    uint32_t lastPacked = 0;
    if (!AdvanceAddress(io, (io->count - 1) / perRequest * perRequest, &lastPacked))
        return 1;
    if (isRead && total > kMaxSplitReadBytes)
        return 1;

    uint8_t staging[kMaxSplitReadBytes];
    uint8_t *base = isRead ? staging : Bytes(io->data);
    for (int32_t first = 0; first < io->count; first += perRequest) {
        IoRequest part = *io;
        AdvanceAddress(io, first, &part.packedAddress);
        part.count = io->count - first < perRequest ? io->count - first : perRequest;
        part.data = base + first * width;
        const int32_t result = RunTransaction(channel, &part, attempt, isRead ? TraceOp::kRead : TraceOp::kWrite);
        if (result != 0)
            return result;
    }
    if (isRead)
        memcpy(io->data, staging, static_cast<size_t>(total));
    return 0;
}

// The channel and transfer block of a request, or false when either is missing.
bool Unpack(DriverRequest *request, ChannelBlock **channel, IoRequest **io)
{
    if (request == nullptr || request->channel == nullptr || request->params == nullptr)
        return false;
    *channel = request->channel;
    *io = static_cast<IoRequest *>(request->params);
    return true;
}

bool IsBitNumber(int32_t bitNumber) { return bitNumber >= 0 && bitNumber <= 15; }

// Sends a request and collects its reply: 0, or the link's 2.
int32_t Exchange(ChannelBlock *channel, const uint8_t *message, int32_t length, uint8_t *reply, int32_t *stored)
{
    const int32_t sent = SendFrame(channel, message, length);
    if (sent != 0)
        return sent;
    return ReceiveReply(channel, reply, stored);
}

} // namespace

int32_t ReportStatus(const uint8_t *reply)
{
    const uint8_t status = reply[3];
    HostLog("RIREDI : Status Error: STS = %X", status);
    if (status >= 1 && status <= 8)
        return 2;
    if (status == kExtendedStatus)
        HostLog("RIREDI : EXT Status Error: STS = %X", reply[6]);
    return 1;
}

int32_t CheckWriteReply(const ChannelBlock *channel, const uint8_t *reply, int32_t stored, const uint8_t *message)
{
    const int32_t header = CheckReplyHeader(channel, reply, stored, message, kReplyHeader);
    if (header != 0)
        return header;
    const uint8_t bcc = ComputeBcc(reply, kReplyHeader);
    if (bcc != reply[kReplyHeader + 2]) {
        TraceCheckFailed(channel, TraceCheck::kBcc, reply[kReplyHeader + 2], bcc);
        return 2;
    }
    return 0;
}

int32_t CheckReadReply(const ChannelBlock *channel, const uint8_t *reply, int32_t stored, const uint8_t *message,
                       int32_t length)
{
    const int32_t header = CheckReplyHeader(channel, reply, stored, message, length - 2);
    if (header != 0)
        return header;
    const uint8_t bcc = ComputeBcc(reply, length - 2);
    if (bcc != reply[length]) {
        TraceCheckFailed(channel, TraceCheck::kBcc, reply[length], bcc);
        return 1;
    }
    return 0;
}

int32_t WriteBlockAttempt(ChannelBlock *channel, const IoRequest *io)
{
    const int32_t d = io->count * ElementBytes(io);
    if (io->count < 0 || d > kMaxRequestDataBytes)
        return 1;
    uint8_t message[kMaxMessageLength];
    const int32_t n = BuildWordRangeWrite(channel, io, message);
    uint8_t *out = message + 11 + n;
    const uint8_t *values = static_cast<const uint8_t *>(io->data);
    for (int32_t i = 0; i < io->count; ++i) {
        if (IsFloat(io)) {
            EncodePlc3Float(out + 4 * i, values + 4 * i);
        } else {
            out[2 * i] = values[2 * i];
            out[2 * i + 1] = values[2 * i + 1];
        }
    }
    uint8_t reply[kReplyBufferSize];
    int32_t stored = 0;
    const int32_t link = Exchange(channel, message, 11 + n + d, reply, &stored);
    if (link != 0)
        return link;
    return CheckWriteReply(channel, reply, stored, message);
}

int32_t WriteBitAttempt(ChannelBlock *channel, const IoRequest *io)
{
    uint8_t message[7 + kMaxAddressLength + 4];
    const int32_t n = BuildBitWrite(channel, io, message);
    const uint16_t bit = static_cast<uint16_t>(1u << (io->bitNumber & 0xFF));
    const bool set = LoadWord(static_cast<const uint8_t *>(io->data) + 2) == 1;
    StoreWord(message + 7 + n, set ? bit : 0);
    StoreWord(message + 9 + n, set ? 0 : bit);
    uint8_t reply[kReplyBufferSize];
    int32_t stored = 0;
    const int32_t link = Exchange(channel, message, 11 + n, reply, &stored);
    if (link != 0)
        return link;
    return CheckWriteReply(channel, reply, stored, message);
}

int32_t ReadBlockAttempt(ChannelBlock *channel, const IoRequest *io)
{
    const int32_t m = io->count * ElementBytes(io);
    if (io->count < 0 || m > kMaxRequestDataBytes)
        return 1;
    uint8_t message[12 + kMaxAddressLength];
    const int32_t n = BuildWordRangeRead(channel, io, message);
    uint8_t reply[kReplyBufferSize];
    int32_t stored = 0;
    const int32_t link = Exchange(channel, message, 11 + n, reply, &stored);
    if (link != 0)
        return link;
    const int32_t checked = CheckReadReply(channel, reply, stored, message, m + 8);
    if (checked != 0)
        return checked;
    uint8_t *values = Bytes(io->data);
    for (int32_t i = 0; i < io->count; ++i) {
        if (IsFloat(io)) {
            DecodePlc3Float(values + 4 * i, reply + kReplyHeader + 4 * i);
        } else {
            values[2 * i] = reply[kReplyHeader + 2 * i];
            values[2 * i + 1] = reply[kReplyHeader + 2 * i + 1];
        }
    }
    return 0;
}

int32_t ReadBlock(DriverRequest *request)
{
    ChannelBlock *channel = nullptr;
    IoRequest *io = nullptr;
    if (!Unpack(request, &channel, &io))
        return 1;
    return RunBlock(channel, io, ReadBlockAttempt, true);
}

int32_t WriteBlock(DriverRequest *request)
{
    ChannelBlock *channel = nullptr;
    IoRequest *io = nullptr;
    if (!Unpack(request, &channel, &io))
        return 1;
    return RunBlock(channel, io, WriteBlockAttempt, false);
}

int32_t ReadValue(DriverRequest *request)
{
    ChannelBlock *channel = nullptr;
    IoRequest *io = nullptr;
    if (!Unpack(request, &channel, &io))
        return 1;
    io->count = 1;
    const bool whole = io->bitNumber == KOV_NO_BIT;
    if (io->data == nullptr || (!whole && !IsBitNumber(io->bitNumber)))
        return 1;
    // The value sits at byte 2 of the host's buffer.
    io->data = Bytes(io->data) + 2;
    const int32_t result = ReadBlock(request);
    // The bit is taken out of a word that was actually read, never out of
    // whatever the host's buffer held before.
    if (result == 0 && !whole) {
        uint8_t *word = Bytes(io->data);
        StoreWord(word, static_cast<uint16_t>((LoadWord(word) >> io->bitNumber) & 1u));
    }
    io->data = Bytes(io->data) - 2;
    return result;
}

int32_t WriteValue(DriverRequest *request)
{
    ChannelBlock *channel = nullptr;
    IoRequest *io = nullptr;
    if (!Unpack(request, &channel, &io))
        return 1;
    if (io->bitNumber == KOV_NO_BIT) {
        io->count = 1;
        if (io->data == nullptr)
            return 1;
        // Hosts find data two bytes further on after a whole-value write.
        io->data = Bytes(io->data) + 2;
        return WriteBlock(request);
    }
    if (io->data == nullptr || !IsBitNumber(io->bitNumber) || !LookUpFileType(io->fileType, nullptr, nullptr))
        return 1;
    return RunTransaction(channel, io, WriteBitAttempt, TraceOp::kBitWrite);
}

} // namespace kov
