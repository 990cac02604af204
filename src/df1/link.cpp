// DF1 framing and handshake; see link.h.
#include "df1/link.h"

#include "serial/serial.h"

namespace kov {
namespace {

// One read of the reply, refused once the reply's time is up. A read begun
// before that may still wait out its own timeout.
int32_t ReadBefore(ChannelBlock *channel, uint8_t *buffer, int32_t count, uint64_t deadline)
{
    if (SerialNowMs() >= deadline)
        return 0;
    return LinkRead(channel, buffer, count);
}

int32_t AwaitReplyStartBy(ChannelBlock *channel, uint64_t deadline)
{
    uint8_t pair[2];
    if (ReadBefore(channel, pair, 2, deadline) != 1)
        return 2;
    // Only a refusal counts; any other two bytes stand for the acknowledgement.
    if (pair[0] == kDle && (pair[1] == kNak || pair[1] == kEnq))
        return 2;
    // A line that keeps sending without ever starting a reply (noise, a wrong
    // baud rate) must not hold the host's thread: after as many pairs as a
    // whole reply buffer holds, or when the reply's time is up, the attempt fails.
    for (int32_t pairs = 0; pairs < kMaxPairsBeforeReply; ++pairs) {
        if (ReadBefore(channel, pair, 2, deadline) != 1)
            return 2;
        if (pair[0] == kDle || pair[1] == kStx)
            return 0;
    }
    return 2;
}

uint64_t ReplyDeadline(const ChannelBlock *channel) { return SerialNowMs() + ReplyAllowanceMs(channel); }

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
    if (count < 0)
        return 0;
    SerialPurge(channel->port);
    uint32_t written = 0;
    const int32_t status = SerialWrite(channel->port, bytes, static_cast<uint32_t>(count), &written);
    return status == kSerialOk && written == static_cast<uint32_t>(count) ? 1 : 0;
}

int32_t LinkRead(ChannelBlock *channel, uint8_t *buffer, int32_t count)
{
    if (count < 0)
        return 0;
    uint32_t received = 0;
    const int32_t status = SerialRead(channel->port, buffer, static_cast<uint32_t>(count), &received);
    return status == kSerialOk && received == static_cast<uint32_t>(count) ? 1 : 0;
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
    return LinkWrite(channel, frame, length + d + 5) == 1 ? 0 : 2;
}

int32_t SendAck(ChannelBlock *channel)
{
    SerialDelay(1);
    const uint8_t ack[2] = {kDle, kAck};
    return LinkWrite(channel, ack, 2);
}

int32_t AwaitReplyStart(ChannelBlock *channel) { return AwaitReplyStartBy(channel, ReplyDeadline(channel)); }

int32_t ReceiveReply(ChannelBlock *channel, uint8_t *reply, int32_t *stored)
{
    const uint64_t deadline = ReplyDeadline(channel);
    const int32_t start = AwaitReplyStartBy(channel, deadline);
    if (start != 0)
        return start;
    int32_t i = 0;
    for (;;) {
        // A line that never closes the frame must not run past the buffer.
        if (i >= kReplyBufferSize)
            return 2;
        if (ReadBefore(channel, reply + i, 1, deadline) != 1)
            return 2;
        if (reply[i] != kDle) {
            ++i;
            continue;
        }
        if (i + 1 >= kReplyBufferSize)
            return 2;
        if (ReadBefore(channel, reply + i + 1, 1, deadline) != 1)
            return 2;
        if (reply[i + 1] == kEtx) {
            i += 2;
            break;
        }
        // DLE DLE keeps one 0x10 (the next byte goes over the second); DLE and
        // any other byte keep both.
        i += reply[i + 1] == kDle ? 1 : 2;
    }
    if (i >= kReplyBufferSize)
        return 2;
    if (ReadBefore(channel, reply + i, 1, deadline) != 1)
        return 2;
    if (stored != nullptr)
        *stored = i + 1;
    return SendAck(channel) == 1 ? 0 : 2;
}

} // namespace kov
