// The wire trace: when KOVLYN_TRACE names a file (or "stderr") at the time a
// channel opens, every link event of that channel is appended to it as one
// line (docs/wire-trace.md). Each hook is one call at the place the event
// happens; while no channel is traced it costs one load and one branch.
#ifndef KOVLYN_TRACE_TRACE_H
#define KOVLYN_TRACE_TRACE_H

#include <stdint.h>

#include <atomic>

#include "kovlyn/kovlyn.h"

namespace kov {

// What a write carried.
enum class TraceSend : uint8_t { kFrame, kAck, kOther };

// What a read waited for.
enum class TraceWait : uint8_t { kResponse, kReplyStart, kReply, kBcc, kOther };

// What arrived.
enum class TraceRx : uint8_t {
    kAck,      // the response DLE ACK
    kNak,      // the response DLE NAK
    kEnq,      // the response DLE ENQ
    kOther,    // any other response, taken as the acknowledgement
    kSkip,     // a pair dropped while looking for the reply start
    kFrame,    // a whole reply frame, DLE STX to the block check
    kPartial,  // a reply frame cut short
    kOverflow, // a reply frame longer than the reply buffer
};

// Which reply check failed.
enum class TraceCheck : uint8_t { kStation, kStatus, kLength, kTns, kBcc };

// The kind of request an attempt sends.
enum class TraceOp : uint8_t { kRead, kWrite, kBitWrite };

// Number of channels being traced now; 0 makes every hook return at once.
extern std::atomic<int32_t> g_tracedChannels;

inline bool TraceOn() { return g_tracedChannels.load(std::memory_order_relaxed) != 0; }

// --- channel commands (always called; they decide whether a channel is traced)
// After commands 1, 13 and 15 tried to open the port: starts, keeps or stops
// the channel's trace by KOVLYN_TRACE as it is now, and writes the open line.
// status is the SerialStatus of the open (0 when it opened), or -1 when the
// port the channel held would not close first; timeout is the port's read
// timeout in hundredths.
void TraceOpen(const ChannelBlock *channel, int32_t command, const PortSettings *settings, uint32_t timeout,
               int32_t status, uint32_t osError);
// After commands 11 and 12: a channel whose port closed stops tracing.
void TraceCloseSlow(const ChannelBlock *channel, int32_t command, bool closed);
inline void TraceClose(const ChannelBlock *channel, int32_t command, bool closed)
{
    if (TraceOn())
        TraceCloseSlow(channel, command, closed);
}

// --- link events
void TraceSentSlow(const ChannelBlock *channel, TraceSend what, const uint8_t *bytes, int32_t count, int32_t status,
                   uint32_t written, uint32_t osError);
inline void TraceSent(const ChannelBlock *channel, TraceSend what, const uint8_t *bytes, int32_t count,
                      int32_t status, uint32_t written, uint32_t osError)
{
    if (TraceOn())
        TraceSentSlow(channel, what, bytes, count, status, written, osError);
}

// The clock to time a read by: 0 while nothing is traced.
uint64_t TraceClockSlow();
inline uint64_t TraceClock() { return TraceOn() ? TraceClockSlow() : 0; }

// A read that brought fewer bytes than asked: a timeout, or an I/O error when
// osError is not 0. started is TraceClock() before the read.
void TraceReadFailedSlow(const ChannelBlock *channel, TraceWait wait, int32_t count, uint32_t received,
                         uint64_t started, uint32_t osError);
inline void TraceReadFailed(const ChannelBlock *channel, TraceWait wait, int32_t count, uint32_t received,
                            uint64_t started, uint32_t osError)
{
    if (TraceOn())
        TraceReadFailedSlow(channel, wait, count, received, started, osError);
}

void TraceReceivedSlow(const ChannelBlock *channel, TraceRx what, const uint8_t *bytes, int32_t count);
inline void TraceReceived(const ChannelBlock *channel, TraceRx what, const uint8_t *bytes, int32_t count)
{
    if (TraceOn())
        TraceReceivedSlow(channel, what, bytes, count);
}

// The reply-start search gave up after this many pairs.
void TraceNoReplyStartSlow(const ChannelBlock *channel, int32_t pairs);
inline void TraceNoReplyStart(const ChannelBlock *channel, int32_t pairs)
{
    if (TraceOn())
        TraceNoReplyStartSlow(channel, pairs);
}

// --- transaction events
void TraceAttemptSlow(const ChannelBlock *channel, TraceOp op, const IoRequest *io, int32_t attempt);
inline void TraceAttempt(const ChannelBlock *channel, TraceOp op, const IoRequest *io, int32_t attempt)
{
    if (TraceOn())
        TraceAttemptSlow(channel, op, io, attempt);
}

void TraceAttemptEndSlow(const ChannelBlock *channel, int32_t attempt, int32_t result);
inline void TraceAttemptEnd(const ChannelBlock *channel, int32_t attempt, int32_t result)
{
    if (TraceOn())
        TraceAttemptEndSlow(channel, attempt, result);
}

// A failed reply check with the value seen and the value expected; extra is
// the extended status byte for a status of 0xF0, else unused.
void TraceCheckFailedSlow(const ChannelBlock *channel, TraceCheck check, uint32_t seen, uint32_t expected,
                          uint32_t extra);
inline void TraceCheckFailed(const ChannelBlock *channel, TraceCheck check, uint32_t seen, uint32_t expected,
                             uint32_t extra = 0)
{
    if (TraceOn())
        TraceCheckFailedSlow(channel, check, seen, expected, extra);
}

void TraceDoneSlow(const ChannelBlock *channel, int32_t result, int32_t attempts);
inline void TraceDone(const ChannelBlock *channel, int32_t result, int32_t attempts)
{
    if (TraceOn())
        TraceDoneSlow(channel, result, attempts);
}

} // namespace kov

#endif
