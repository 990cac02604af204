// The wire trace; see trace.h and docs/wire-trace.md.
//
// The ChannelBlock is the host's fixed record, so a traced channel's sink
// and port name live in a small table keyed by the ChannelBlock's address.
// A slot is claimed with an atomic compare-exchange and then used only by
// the thread that runs its channel (calls on one channel never overlap);
// g_tracedChannels counts the claimed slots so that, while it is 0, no hook
// looks at the table at all.
#include "trace/trace.h"

#include <string.h>

#include "serial/platform_trace.h"
#include "trace/line.h"

namespace kov {

std::atomic<int32_t> g_tracedChannels{0};

namespace {

constexpr char kTraceVariable[] = "KOVLYN_TRACE";
constexpr char kStandardError[] = "stderr";
// At most this many channels are traced at once.
constexpr int kSlots = 32;
constexpr uint32_t kPathSize = 260;

// A slot is free while owner is null. Only a sink opened from a path is marked ownsSink, so
// standard error is never closed by this table.
struct Slot {
    std::atomic<const ChannelBlock *> owner;
    KovHandle sink;
    bool ownsSink;
    char port[kTracePortSize];
};

Slot g_slots[kSlots];

// Linear scan of all slots; null means the channel is not traced. The acquire load sees the owner
// published by the claim in ClaimSlot.
Slot *FindSlot(const ChannelBlock *channel)
{
    for (Slot &slot : g_slots)
        if (slot.owner.load(std::memory_order_acquire) == channel)
            return &slot;
    return nullptr;
}

// The compare-exchange from null lets only one thread win a free slot. The fields are reset only
// after the win, and the count is raised only after a claim succeeds. Null is returned when every
// slot is taken.
Slot *ClaimSlot(const ChannelBlock *channel)
{
    for (Slot &slot : g_slots) {
        const ChannelBlock *expected = nullptr;
        if (slot.owner.compare_exchange_strong(expected, channel, std::memory_order_acq_rel)) {
            slot.sink = 0;
            slot.ownsSink = false;
            slot.port[0] = '\0';
            g_tracedChannels.fetch_add(1, std::memory_order_relaxed);
            return &slot;
        }
    }
    return nullptr;
}

void CloseSink(Slot *slot)
{
    if (slot->ownsSink && slot->sink != 0)
        PlatformTraceClose(slot->sink);
    slot->sink = 0;
    slot->ownsSink = false;
}

// The sink is closed before owner is cleared, so the slot cannot be claimed again while its old
// sink is still held.
void ReleaseSlot(Slot *slot)
{
    CloseSink(slot);
    slot->owner.store(nullptr, std::memory_order_release);
    g_tracedChannels.fetch_sub(1, std::memory_order_relaxed);
}

// Points the slot at the sink KOVLYN_TRACE names; false when it cannot.
bool OpenSink(Slot *slot, const char *path)
{
    // The first step drops any sink the slot already had, since an open on a traced channel reuses
    // its slot.
    CloseSink(slot);
    // The word "stderr" selects the process's standard error, shared and not owned, rather than a
    // file of that name.
    if (strcmp(path, kStandardError) == 0) {
        slot->sink = PlatformTraceStandardError();
        return slot->sink != 0;
    }
    uint32_t osError = 0;
    KovHandle sink = 0;
    if (!PlatformTraceOpen(path, &sink, &osError))
        return false;
    slot->sink = sink;
    slot->ownsSink = true;
    return true;
}

// Each of these maps an enum to the word written in the line; any value not listed falls to the
// default word.
const char *SendName(TraceSend what)
{
    switch (what) {
    case TraceSend::kFrame: return "frame";
    case TraceSend::kAck: return "ack";
    default: return "other";
    }
}

const char *WaitName(TraceWait wait)
{
    switch (wait) {
    case TraceWait::kResponse: return "response";
    case TraceWait::kReplyStart: return "reply-start";
    case TraceWait::kReply: return "reply";
    case TraceWait::kBcc: return "bcc";
    default: return "other";
    }
}

const char *RxName(TraceRx what)
{
    switch (what) {
    case TraceRx::kAck: return "ack";
    case TraceRx::kNak: return "nak";
    case TraceRx::kEnq: return "enq";
    case TraceRx::kOther: return "other";
    case TraceRx::kSkip: return "skip";
    case TraceRx::kFrame: return "frame";
    case TraceRx::kPartial: return "partial";
    default: return "overflow";
    }
}

const char *CheckName(TraceCheck check)
{
    switch (check) {
    case TraceCheck::kStation: return "station";
    case TraceCheck::kStatus: return "status";
    case TraceCheck::kLength: return "length";
    case TraceCheck::kTns: return "tns";
    default: return "bcc";
    }
}

const char *OpName(TraceOp op)
{
    switch (op) {
    case TraceOp::kRead: return "read";
    case TraceOp::kWrite: return "write";
    default: return "bit-write";
    }
}

} // namespace

// The variable is read again at each open, so a channel can start or stop being traced between
// opens. If the variable is unset, an existing slot is released. Otherwise the slot is found or
// claimed, its sink is opened, and the escaped port name is stored. The open line is then written,
// and the slot is let go again if the port failed to open.
void TraceOpen(const ChannelBlock *channel, int32_t command, const PortSettings *settings, uint32_t timeout,
               int32_t status, uint32_t osError)
{
    char path[kPathSize];
    const bool wanted = PlatformGetEnv(kTraceVariable, path, sizeof path);
    // The scan is skipped when TraceOn() reports no traced channel.
    Slot *slot = TraceOn() ? FindSlot(channel) : nullptr;
    if (!wanted) {
        if (slot != nullptr)
            ReleaseSlot(slot);
        return;
    }
    if (slot == nullptr)
        slot = ClaimSlot(channel);
    // A full table leaves this channel untraced; the others go on.
    if (slot == nullptr)
        return;
    if (!OpenSink(slot, path)) {
        ReleaseSlot(slot);
        return;
    }
    // slot->port is sized for a 12-byte name field escaped at worst.
    EscapeTraceName(settings->name, sizeof settings->name, slot->port);

    TraceLine line(slot->port, "open");
    line.Field("cmd", static_cast<uint64_t>(command));
    // status and oserr appear only on failure, where osError can say why.
    line.Field("result", status == 0 ? "ok" : "failed");
    if (status != 0) {
        line.SignedField("status", status);
        line.Field("oserr", osError);
    }
    line.Field("baud", settings->line.baud);
    // Only the low byte of each line setting is written.
    line.Field("data", settings->line.dataBits & 0xFFu);
    line.Field("stop", settings->line.stopBits & 0xFFu);
    line.Field("parity", settings->line.parity & 0xFFu);
    line.Field("flags", settings->lineFlags);
    line.Field("timeout", timeout);
    line.Field("own", static_cast<uint64_t>(channel->ownStation & 0xFF));
    // This open line is the only one here that carries wall-clock time. The t= values of later
    // lines are monotonic and can be related to it.
    line.UtcField("utc", PlatformWallMicros());
    line.Emit(slot->sink);
    // A channel whose port did not open has nothing more to trace.
    if (status != 0)
        ReleaseSlot(slot);
}

// A close that failed keeps the slot, so later lines on the channel are still traced.
void TraceCloseSlow(const ChannelBlock *channel, int32_t command, bool closed)
{
    Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    TraceLine line(slot->port, "close");
    line.Field("cmd", static_cast<uint64_t>(command));
    line.Field("result", closed ? "ok" : "failed");
    line.Emit(slot->sink);
    if (closed)
        ReleaseSlot(slot);
}

void TraceSentSlow(const ChannelBlock *channel, TraceSend what, const uint8_t *bytes, int32_t count, int32_t status,
                   uint32_t written, uint32_t osError)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    // An OS error makes it io-error. Otherwise a zero status with every byte written makes it tx.
    // Anything else is tx-short: count 20 with written 12 gives tx-short written=12.
    const bool failed = osError != 0;
    const bool whole = !failed && status == 0 && written == static_cast<uint32_t>(count);
    TraceLine line(slot->port, failed ? "io-error" : whole ? "tx" : "tx-short");
    if (failed)
        line.Field("op", "write");
    line.Field("what", SendName(what));
    if (failed)
        line.Field("oserr", osError);
    else if (!whole)
        line.Field("written", written);
    line.Hex(bytes, count);
    line.Emit(slot->sink);
}

uint64_t TraceClockSlow() { return PlatformMonotonicMicros(); }

void TraceReadFailedSlow(const ChannelBlock *channel, TraceWait wait, int32_t count, uint32_t received,
                         uint64_t started, uint32_t osError)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    // A nonzero osError marks a failed platform read. Otherwise the read simply timed out, and its
    // elapsed time is given instead.
    const bool failed = osError != 0;
    TraceLine line(slot->port, failed ? "io-error" : "timeout");
    if (failed)
        line.Field("op", "read");
    line.Field("wait", WaitName(wait));
    // A negative count is written as 0.
    line.Field("want", static_cast<uint64_t>(count < 0 ? 0 : count));
    line.Field("got", received);
    if (failed) {
        line.Field("oserr", osError);
    } else {
        const uint64_t now = PlatformMonotonicMicros();
        // If started is 0 or the clock has not moved past it, the elapsed time is 0.
        line.Field("us", started != 0 && now > started ? now - started : 0);
    }
    line.Emit(slot->sink);
}

void TraceReceivedSlow(const ChannelBlock *channel, TraceRx what, const uint8_t *bytes, int32_t count)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    TraceLine line(slot->port, "rx");
    line.Field("what", RxName(what));
    line.Hex(bytes, count);
    line.Emit(slot->sink);
}

void TraceNoReplyStartSlow(const ChannelBlock *channel, int32_t pairs)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    TraceLine line(slot->port, "no-reply-start");
    line.Field("pairs", static_cast<uint64_t>(pairs));
    line.Emit(slot->sink);
}

void TraceAttemptSlow(const ChannelBlock *channel, TraceOp op, const IoRequest *io, int32_t attempt)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    TraceLine line(slot->port, "attempt");
    line.Field("n", static_cast<uint64_t>(attempt));
    // Only the low 16 bits of tns are written.
    line.Field("tns", static_cast<uint16_t>(channel->tns));
    line.Field("op", OpName(op));
    line.Field("station", static_cast<uint64_t>(io->station & 0xFF));
    char type[4];
    // The one-byte file type is escaped like a port name; three characters plus NUL fit in type.
    EscapeTraceName(reinterpret_cast<const char *>(&io->fileType), 1, type);
    line.Field("type", type);
    // packedAddress holds the file in bits 16..27, the element in bits 0..15 and, for T and C, a
    // sub-element in bits 28..31. For example, 0x20070005 gives file 7, element 5, sub 2.
    line.Field("file", (io->packedAddress >> 16) & 0xFFF);
    line.Field("element", io->packedAddress & 0xFFFF);
    if (io->fileType == 'T' || io->fileType == 'C')
        line.Field("sub", io->packedAddress >> 28);
    // A bit write names its bit number; reads and writes name an element count, with a negative
    // count written as 0.
    if (op == TraceOp::kBitWrite)
        line.Field("bit", static_cast<uint64_t>(io->bitNumber & 0xFF));
    else
        line.Field("count", static_cast<uint64_t>(io->count < 0 ? 0 : io->count));
    line.Emit(slot->sink);
}

void TraceAttemptEndSlow(const ChannelBlock *channel, int32_t attempt, int32_t result)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    TraceLine line(slot->port, "attempt-end");
    line.Field("n", static_cast<uint64_t>(attempt));
    line.Field("tns", static_cast<uint16_t>(channel->tns));
    line.Field("result", static_cast<uint64_t>(result));
    line.Emit(slot->sink);
}

void TraceCheckFailedSlow(const ChannelBlock *channel, TraceCheck check, uint32_t seen, uint32_t expected,
                          uint32_t extra)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    TraceLine line(slot->port, "check-failed");
    line.Field("check", CheckName(check));
    // Length and tns are counts, shown in decimal; the other checks compare protocol bytes, shown
    // as 0xNN.
    if (check == TraceCheck::kLength || check == TraceCheck::kTns) {
        line.Field("seen", seen);
        line.Field("expected", expected);
    } else {
        line.ByteField("seen", seen);
        line.ByteField("expected", expected);
    }
    // extra is written only when the seen status byte is 0xF0.
    if (check == TraceCheck::kStatus && seen == 0xF0)
        line.ByteField("ext", extra);
    line.Emit(slot->sink);
}

void TraceDoneSlow(const ChannelBlock *channel, int32_t result, int32_t attempts)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    TraceLine line(slot->port, "done");
    line.Field("result", static_cast<uint64_t>(result));
    line.Field("attempts", static_cast<uint64_t>(attempts));
    line.Emit(slot->sink);
}

} // namespace kov
