// DF1 framing and handshake; see link.h.
#include "df1/link.h"

#include "serial/serial.h"
#include "trace/trace.h"

namespace kov {
namespace {

// Purges pending input, then writes; the trace says what the bytes were.
inline int32_t WriteFor(ChannelBlock *channel, const uint8_t *bytes, int32_t count, TraceSend what)
{
    if (count < 0)
        return 0;
    SerialPurge(channel->port);
    uint32_t written = 0;
    uint32_t osError = 0;
    const int32_t status =
        SerialWriteDetailed(channel->port, bytes, static_cast<uint32_t>(count), &written, &osError);
    TraceSent(channel, what, bytes, count, status, written, osError);
    return status == kSerialOk && written == static_cast<uint32_t>(count) ? 1 : 0;
}

// Reads exactly count bytes; the trace says what a failed read waited for.
// A read of the reply is refused once the reply's time is up (the deadline);
// one begun before that may still wait out its own timeout.
inline int32_t ReadFor(ChannelBlock *channel, uint8_t *buffer, int32_t count, TraceWait wait, uint64_t deadline)
{
    if (count < 0)
        return 0;
    const uint64_t started = TraceClock();
    if (SerialNowMs() >= deadline) {
        TraceReadFailed(channel, wait, count, 0, started, 0);
        return 0;
    }
    uint32_t received = 0;
    uint32_t osError = 0;
    const int32_t status =
        SerialReadDetailed(channel->port, buffer, static_cast<uint32_t>(count), &received, &osError);
    if (status == kSerialOk && received == static_cast<uint32_t>(count))
        return 1;
    TraceReadFailed(channel, wait, count, received, started, osError);
    return 0;
}

// The reply frame as it came over the line, for the trace: the bytes past
// the buffer are counted, not kept.
struct WireCopy {
    uint8_t bytes[2 * kReplyBufferSize + 4];
    int32_t length;

    void Add(const uint8_t *from, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i) {
            if (length < static_cast<int32_t>(sizeof bytes))
                bytes[length] = from[i];
            ++length;
        }
    }
    int32_t Kept() const { return length < static_cast<int32_t>(sizeof bytes) ? length : sizeof bytes; }
};

uint64_t ReplyDeadline(const ChannelBlock *channel) { return SerialNowMs() + ReplyAllowanceMs(channel); }

// The search of AwaitReplyStart; pair receives the pair that ended it.
int32_t FindReplyStart(ChannelBlock *channel, uint8_t *pair, uint64_t deadline)
{
    if (ReadFor(channel, pair, 2, TraceWait::kResponse, deadline) != 1)
        return 2;
    // Only a refusal counts; any other two bytes stand for the acknowledgement.
    if (pair[0] == kDle && (pair[1] == kNak || pair[1] == kEnq)) {
        TraceReceived(channel, pair[1] == kNak ? TraceRx::kNak : TraceRx::kEnq, pair, 2);
        return 2;
    }
    TraceReceived(channel, pair[0] == kDle && pair[1] == kAck ? TraceRx::kAck : TraceRx::kOther, pair, 2);
    // A line that keeps sending without ever starting a reply (noise, a wrong
    // baud rate) must not hold the host's thread: after as many pairs as a
    // whole reply buffer holds, or when the reply's time is up, the attempt fails.
    for (int32_t pairs = 0; pairs < kMaxPairsBeforeReply; ++pairs) {
        if (ReadFor(channel, pair, 2, TraceWait::kReplyStart, deadline) != 1)
            return 2;
        if (pair[0] == kDle || pair[1] == kStx)
            return 0;
        TraceReceived(channel, TraceRx::kSkip, pair, 2);
    }
    TraceNoReplyStart(channel, kMaxPairsBeforeReply);
    return 2;
}

// CollectReply's result for a frame longer than the reply buffer.
constexpr int32_t kReplyOverflow = -2;

// Collects the frame after its start; wire receives every byte read.
// 0, 2 on a failed read, or kReplyOverflow.
int32_t CollectReply(ChannelBlock *channel, uint8_t *reply, int32_t *stored, WireCopy *wire, uint64_t deadline)
{
    int32_t i = 0;
    for (;;) {
        // A line that never closes the frame must not run past the buffer.
        if (i >= kReplyBufferSize)
            return kReplyOverflow;
        if (ReadFor(channel, reply + i, 1, TraceWait::kReply, deadline) != 1)
            return 2;
        wire->Add(reply + i, 1);
        if (reply[i] != kDle) {
            ++i;
            continue;
        }
        if (i + 1 >= kReplyBufferSize)
            return kReplyOverflow;
        if (ReadFor(channel, reply + i + 1, 1, TraceWait::kReply, deadline) != 1)
            return 2;
        wire->Add(reply + i + 1, 1);
        if (reply[i + 1] == kEtx) {
            i += 2;
            break;
        }
        // DLE DLE keeps one 0x10 (the next byte goes over the second); DLE and
        // any other byte keep both.
        i += reply[i + 1] == kDle ? 1 : 2;
    }
    if (i >= kReplyBufferSize)
        return kReplyOverflow;
    if (ReadFor(channel, reply + i, 1, TraceWait::kBcc, deadline) != 1)
        return 2;
    wire->Add(reply + i, 1);
    if (stored != nullptr)
        *stored = i + 1;
    return 0;
}

} // namespace

uint32_t ReplyAllowanceMs(const ChannelBlock *channel)
{
    const uint64_t ms = 2ull * SerialReadTimeoutMs(channel->port) +
                        SerialWireTimeMs(&channel->settings.line, kLongestReplyWireBytes) + kReplyMarginMs;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

uint8_t ComputeBcc(const uint8_t *bytes, int32_t length)
{
    uint8_t sum = 0;
    for (int32_t i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

int32_t DoubleDles(uint8_t *destination, const uint8_t *source, int32_t length)
{
    int32_t added = 0;
    for (int32_t i = 0; i < length; ++i) {
        destination[i + added] = source[i];
        if (source[i] == kDle) {
            destination[i + added + 1] = kDle;
            ++added;
        }
    }
    return added;
}

int32_t LinkWrite(ChannelBlock *channel, const uint8_t *bytes, int32_t count)
{
    return WriteFor(channel, bytes, count, TraceSend::kOther);
}

int32_t LinkRead(ChannelBlock *channel, uint8_t *buffer, int32_t count)
{
    return ReadFor(channel, buffer, count, TraceWait::kOther, UINT64_MAX);
}

int32_t SendFrame(ChannelBlock *channel, const uint8_t *message, int32_t length)
{
    if (length < 0 || length > kMaxMessageLength)
        return 2;
    uint8_t frame[kFrameBufferSize];
    frame[0] = kDle;
    frame[1] = kStx;
    const int32_t d = DoubleDles(frame + 2, message, length);
    frame[length + d + 2] = kDle;
    frame[length + d + 3] = kEtx;
    // The BCC covers the message as built, each DLE once, and is never doubled.
    frame[length + d + 4] = ComputeBcc(message, length);
    return WriteFor(channel, frame, length + d + 5, TraceSend::kFrame) == 1 ? 0 : 2;
}

int32_t SendAck(ChannelBlock *channel)
{
    SerialDelay(1);
    const uint8_t ack[2] = {kDle, kAck};
    return WriteFor(channel, ack, 2, TraceSend::kAck);
}

int32_t AwaitReplyStart(ChannelBlock *channel)
{
    uint8_t pair[2];
    return FindReplyStart(channel, pair, ReplyDeadline(channel));
}

int32_t ReceiveReply(ChannelBlock *channel, uint8_t *reply, int32_t *stored)
{
    const uint64_t deadline = ReplyDeadline(channel);
    WireCopy wire;
    wire.length = 0;
    const int32_t start = FindReplyStart(channel, wire.bytes, deadline);
    if (start != 0)
        return start;
    wire.length = 2;
    const int32_t collected = CollectReply(channel, reply, stored, &wire, deadline);
    if (collected != 0) {
        TraceReceived(channel, collected == kReplyOverflow ? TraceRx::kOverflow : TraceRx::kPartial, wire.bytes, wire.Kept());
        return 2;
    }
    TraceReceived(channel, TraceRx::kFrame, wire.bytes, wire.Kept());
    return SendAck(channel) == 1 ? 0 : 2;
}

} // namespace kov
