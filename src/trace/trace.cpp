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

namespace kov {

std::atomic<int32_t> g_tracedChannels{0};

namespace {

constexpr char kTraceVariable[] = "KOVLYN_TRACE";
constexpr char kStandardError[] = "stderr";
constexpr int kSlots = 32;
constexpr uint32_t kPathSize = 260;
// A port name field of 12 bytes (a host may leave out the NUL), each
// escaped as %XX at worst.
constexpr uint32_t kPortSize = 3 * 12 + 1;
// Long enough for the largest frame (555 bytes) as hex and every field.
constexpr uint32_t kLineSize = 2048;

struct Slot {
    std::atomic<const ChannelBlock *> owner;
    KovHandle sink;
    bool ownsSink;
    char port[kPortSize];
};

Slot g_slots[kSlots];

Slot *FindSlot(const ChannelBlock *channel)
{
    for (Slot &slot : g_slots)
        if (slot.owner.load(std::memory_order_acquire) == channel)
            return &slot;
    return nullptr;
}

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

void ReleaseSlot(Slot *slot)
{
    CloseSink(slot);
    slot->owner.store(nullptr, std::memory_order_release);
    g_tracedChannels.fetch_sub(1, std::memory_order_relaxed);
}

// One line, built on the stack and written with one append. Text that does
// not fit is dropped; Hex() keeps room for the line's end.
class Line {
public:
    Line(const Slot *slot, const char *event)
    {
        Text("kt=1 t=");
        Unsigned(PlatformMonotonicMicros());
        Text(" port=");
        Text(slot->port);
        Text(" ev=");
        Text(event);
    }

    void Text(const char *text)
    {
        while (*text != '\0' && length_ < kLineSize - 1)
            text_[length_++] = *text++;
    }

    void Char(char c)
    {
        if (length_ < kLineSize - 1)
            text_[length_++] = c;
    }

    void Unsigned(uint64_t value)
    {
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0)
            Char(digits[--n]);
    }

    void Signed(int64_t value)
    {
        if (value < 0) {
            Char('-');
            Unsigned(static_cast<uint64_t>(-(value + 1)) + 1);
        } else {
            Unsigned(static_cast<uint64_t>(value));
        }
    }

    void Digits(uint32_t value, int width)
    {
        char digits[10];
        for (int i = width - 1; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        for (int i = 0; i < width; ++i)
            Char(digits[i]);
    }

    void HexByte(uint8_t b)
    {
        static const char kHex[] = "0123456789ABCDEF";
        Char(kHex[b >> 4]);
        Char(kHex[b & 0xF]);
    }

    // " key=value" with a decimal value.
    void Field(const char *key, uint64_t value)
    {
        Char(' ');
        Text(key);
        Char('=');
        Unsigned(value);
    }

    void Field(const char *key, const char *value)
    {
        Char(' ');
        Text(key);
        Char('=');
        Text(value);
    }

    // " key=0xNN": protocol bytes in hexadecimal, as the controller's
    // documentation and the driver's status messages show them.
    void ByteField(const char *key, uint32_t value)
    {
        Char(' ');
        Text(key);
        Text("=0x");
        HexByte(static_cast<uint8_t>(value));
    }

    // " len=N [shown=M] hex=B B ...", always the end of the line.
    void Hex(const uint8_t *bytes, int32_t count)
    {
        if (count < 0)
            count = 0;
        Field("len", static_cast<uint64_t>(count));
        // "shown=NNNN hex=" and the newline must fit after the bytes.
        const uint32_t room = kLineSize - 1 - length_;
        const uint32_t fits = room > 20 ? (room - 20) / 3 : 0;
        const uint32_t shown = static_cast<uint32_t>(count) < fits ? static_cast<uint32_t>(count) : fits;
        if (shown < static_cast<uint32_t>(count))
            Field("shown", shown);
        Text(" hex=");
        for (uint32_t i = 0; i < shown; ++i) {
            if (i != 0)
                Char(' ');
            HexByte(bytes[i]);
        }
    }

    void Emit(const Slot *slot)
    {
        text_[length_++] = '\n';
        PlatformTraceWrite(slot->sink, text_, length_);
    }

private:
    char text_[kLineSize];
    uint32_t length_ = 0;
};

// Writes the port name so that it is one token: bytes outside 0x21..0x7E,
// '%' and '=' become %XX.
void EscapeName(const char *name, uint32_t size, char *out)
{
    static const char kHex[] = "0123456789ABCDEF";
    uint32_t o = 0;
    for (uint32_t i = 0; i < size && name[i] != '\0'; ++i) {
        const uint8_t c = static_cast<uint8_t>(name[i]);
        if (c > 0x20 && c < 0x7F && c != '%' && c != '=') {
            out[o++] = static_cast<char>(c);
        } else {
            out[o++] = '%';
            out[o++] = kHex[c >> 4];
            out[o++] = kHex[c & 0xF];
        }
    }
    if (o == 0) {
        out[o++] = '%';
        out[o++] = '0';
        out[o++] = '0';
    }
    out[o] = '\0';
}

// 2026-12-12T20:35:02.123456Z from microseconds since 1970.
void UtcField(Line &line, uint64_t micros)
{
    const uint64_t seconds = micros / 1000000u;
    const int64_t days = static_cast<int64_t>(seconds / 86400u);
    const uint32_t inDay = static_cast<uint32_t>(seconds % 86400u);
    // Civil date from a day count, by 400-year eras starting on 1 March.
    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    line.Text(" utc=");
    line.Digits(static_cast<uint32_t>(year), 4);
    line.Char('-');
    line.Digits(static_cast<uint32_t>(month), 2);
    line.Char('-');
    line.Digits(static_cast<uint32_t>(day), 2);
    line.Char('T');
    line.Digits(inDay / 3600, 2);
    line.Char(':');
    line.Digits(inDay / 60 % 60, 2);
    line.Char(':');
    line.Digits(inDay % 60, 2);
    line.Char('.');
    line.Digits(static_cast<uint32_t>(micros % 1000000u), 6);
    line.Char('Z');
}

// Points the slot at the sink KOVLYN_TRACE names; false when it cannot.
bool OpenSink(Slot *slot, const char *path)
{
    CloseSink(slot);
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

void TraceOpen(const ChannelBlock *channel, int32_t command, const PortSettings *settings, uint32_t timeout,
               int32_t status, uint32_t osError)
{
    char path[kPathSize];
    const bool wanted = PlatformGetEnv(kTraceVariable, path, sizeof path);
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
    EscapeName(settings->name, sizeof settings->name, slot->port);

    Line line(slot, "open");
    line.Field("cmd", static_cast<uint64_t>(command));
    line.Field("result", status == 0 ? "ok" : "failed");
    if (status != 0) {
        line.Text(" status=");
        line.Signed(status);
        line.Field("oserr", osError);
    }
    line.Field("baud", settings->line.baud);
    line.Field("data", settings->line.dataBits & 0xFFu);
    line.Field("stop", settings->line.stopBits & 0xFFu);
    line.Field("parity", settings->line.parity & 0xFFu);
    line.Field("flags", settings->lineFlags);
    line.Field("timeout", timeout);
    line.Field("own", static_cast<uint64_t>(channel->ownStation & 0xFF));
    UtcField(line, PlatformWallMicros());
    line.Emit(slot);
    // A channel whose port did not open has nothing more to trace.
    if (status != 0)
        ReleaseSlot(slot);
}

void TraceCloseSlow(const ChannelBlock *channel, int32_t command, bool closed)
{
    Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    Line line(slot, "close");
    line.Field("cmd", static_cast<uint64_t>(command));
    line.Field("result", closed ? "ok" : "failed");
    line.Emit(slot);
    if (closed)
        ReleaseSlot(slot);
}

void TraceSentSlow(const ChannelBlock *channel, TraceSend what, const uint8_t *bytes, int32_t count, int32_t status,
                   uint32_t written, uint32_t osError)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    const bool failed = osError != 0;
    const bool whole = !failed && status == 0 && written == static_cast<uint32_t>(count);
    Line line(slot, failed ? "io-error" : whole ? "tx" : "tx-short");
    if (failed)
        line.Field("op", "write");
    line.Field("what", SendName(what));
    if (failed)
        line.Field("oserr", osError);
    else if (!whole)
        line.Field("written", written);
    line.Hex(bytes, count);
    line.Emit(slot);
}

uint64_t TraceClockSlow() { return PlatformMonotonicMicros(); }

void TraceReadFailedSlow(const ChannelBlock *channel, TraceWait wait, int32_t count, uint32_t received,
                         uint64_t started, uint32_t osError)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    const bool failed = osError != 0;
    Line line(slot, failed ? "io-error" : "timeout");
    if (failed)
        line.Field("op", "read");
    line.Field("wait", WaitName(wait));
    line.Field("want", static_cast<uint64_t>(count < 0 ? 0 : count));
    line.Field("got", received);
    if (failed) {
        line.Field("oserr", osError);
    } else {
        const uint64_t now = PlatformMonotonicMicros();
        line.Field("us", started != 0 && now > started ? now - started : 0);
    }
    line.Emit(slot);
}

void TraceReceivedSlow(const ChannelBlock *channel, TraceRx what, const uint8_t *bytes, int32_t count)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    Line line(slot, "rx");
    line.Field("what", RxName(what));
    line.Hex(bytes, count);
    line.Emit(slot);
}

void TraceNoReplyStartSlow(const ChannelBlock *channel, int32_t pairs)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    Line line(slot, "no-reply-start");
    line.Field("pairs", static_cast<uint64_t>(pairs));
    line.Emit(slot);
}

void TraceAttemptSlow(const ChannelBlock *channel, TraceOp op, const IoRequest *io, int32_t attempt)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    Line line(slot, "attempt");
    line.Field("n", static_cast<uint64_t>(attempt));
    line.Field("tns", static_cast<uint16_t>(channel->tns));
    line.Field("op", OpName(op));
    line.Field("station", static_cast<uint64_t>(io->station & 0xFF));
    char type[4];
    EscapeName(reinterpret_cast<const char *>(&io->fileType), 1, type);
    line.Field("type", type);
    line.Field("file", (io->packedAddress >> 16) & 0xFFF);
    line.Field("element", io->packedAddress & 0xFFFF);
    if (io->fileType == 'T' || io->fileType == 'C')
        line.Field("sub", io->packedAddress >> 28);
    if (op == TraceOp::kBitWrite)
        line.Field("bit", static_cast<uint64_t>(io->bitNumber & 0xFF));
    else
        line.Field("count", static_cast<uint64_t>(io->count < 0 ? 0 : io->count));
    line.Emit(slot);
}

void TraceAttemptEndSlow(const ChannelBlock *channel, int32_t attempt, int32_t result)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    Line line(slot, "attempt-end");
    line.Field("n", static_cast<uint64_t>(attempt));
    line.Field("tns", static_cast<uint16_t>(channel->tns));
    line.Field("result", static_cast<uint64_t>(result));
    line.Emit(slot);
}

void TraceCheckFailedSlow(const ChannelBlock *channel, TraceCheck check, uint32_t seen, uint32_t expected,
                          uint32_t extra)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    Line line(slot, "check-failed");
    line.Field("check", CheckName(check));
    if (check == TraceCheck::kLength || check == TraceCheck::kTns) {
        line.Field("seen", seen);
        line.Field("expected", expected);
    } else {
        line.ByteField("seen", seen);
        line.ByteField("expected", expected);
    }
    if (check == TraceCheck::kStatus && seen == 0xF0)
        line.ByteField("ext", extra);
    line.Emit(slot);
}

void TraceDoneSlow(const ChannelBlock *channel, int32_t result, int32_t attempts)
{
    const Slot *slot = FindSlot(channel);
    if (slot == nullptr)
        return;
    Line line(slot, "done");
    line.Field("result", static_cast<uint64_t>(result));
    line.Field("attempts", static_cast<uint64_t>(attempts));
    line.Emit(slot);
}

} // namespace kov
