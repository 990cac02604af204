// Figures, not a test: the driver's own CPU time per transfer, with the wire
// trace off and on. The line is an in-process loopback that answers every
// request frame at once with DLE ACK and a good one-word reply, and pauses
// take no time, so what is measured is the driver's path alone: framing,
// the handshake, the checks, and the trace hooks.
//
//   trace_bench [TRANSFERS]                      trace off
//   KOVLYN_TRACE=/tmp/t.log trace_bench          trace on, into a file
//
// It builds against trees without the trace as well (for a "before" figure).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "kovlyn/kovlyn.h"
#include "serial/platform.h"

#if __has_include("serial/platform_trace.h")
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "serial/platform_trace.h"
// Lets the kov namespace below also define the trace hooks when the tree has them.
#define KOVLYN_BENCH_HAS_TRACE 1
#endif

// An exported err that does nothing, so any call to it in this program prints nothing.
extern "C" __attribute__((visibility("default"))) void err(int, const char *, ...) {}

namespace {

// The loopback's input: Answer queues the bytes, and PlatformRead consumes them from g_inputAt up
// to g_inputLength.
uint8_t g_input[600];
uint32_t g_inputLength = 0;
uint32_t g_inputAt = 0;

void Queue(const uint8_t *bytes, uint32_t count)
{
    // Has no bound check; its only caller resets the buffer first and queues at most 32 bytes.
    memcpy(g_input + g_inputLength, bytes, count);
    g_inputLength += count;
}

// Answers a request frame: DLE ACK, then a reply of one word with the
// request's transaction number.
void Answer(const uint8_t *frame, uint32_t count)
{
    uint8_t message[300];
    uint32_t n = 0;
    // Unstuffs the message between DLE STX and the last three bytes (DLE ETX BCC). A 0x10 skips
    // the next byte, its doubled partner, so 10 10 in the frame gives one 10.
    for (uint32_t i = 2; i + 3 < count; ++i) {
        message[n++] = frame[i];
        if (frame[i] == 0x10)
            ++i;
    }
    // Swaps the request's first two bytes and copies bytes 4 and 5. The data word 0x1234 is stored
    // low byte first, which main checks as data[0] == 0x34.
    const uint8_t reply[] = {message[1], message[0], 0x4F, 0x00, message[4], message[5], 0x34, 0x12};
    // DLE ACK and the reply's DLE STX are queued together, so the driver reads the ack and the
    // reply back to back.
    uint8_t out[32] = {0x10, 0x06, 0x10, 0x02};
    uint32_t o = 4;
    uint8_t sum = 0;
    for (uint8_t b : reply) {
        out[o++] = b;
        // A 0x10 in the data is doubled on the wire. The sum is taken over the unstuffed bytes.
        if (b == 0x10)
            out[o++] = 0x10;
        sum = static_cast<uint8_t>(sum + b);
    }
    out[o++] = 0x10;
    out[o++] = 0x03;
    // Two's complement of the sum, so the bytes plus the check add to 0 mod 256. For example, sum
    // 0x5A gives 0xA6; sum 0 gives 256, which truncates to 0.
    out[o++] = static_cast<uint8_t>(0x100 - sum);
    // Unread input is dropped, so each request starts on an empty buffer.
    g_inputLength = g_inputAt = 0;
    Queue(out, o);
}

double Seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

} // namespace

namespace kov {

bool PlatformOpen(const char *, KovHandle *outHandle)
{
    *outHandle = 1;
    return true;
}
bool PlatformClose(KovHandle) { return true; }
bool PlatformGetLineState(KovHandle, PlatformLineState *state)
{
    memset(state, 0, sizeof *state);
    return true;
}
bool PlatformSetLineState(KovHandle, const PlatformLineState *) { return true; }
PlatformTimeouts g_timeouts;
bool PlatformGetTimeouts(KovHandle, PlatformTimeouts *t)
{
    *t = g_timeouts;
    return true;
}
bool PlatformSetTimeouts(KovHandle, const PlatformTimeouts *t)
{
    // Stored and handed back; nothing in the loopback uses them.
    g_timeouts = *t;
    return true;
}
bool PlatformSetQueueSizes(KovHandle, uint32_t, uint32_t) { return true; }
bool PlatformInputCount(KovHandle, uint32_t *waiting)
{
    *waiting = g_inputLength - g_inputAt;
    return true;
}
bool PlatformRead(KovHandle, void *buffer, uint32_t count, uint32_t *received)
{
    // Never waits: it returns at most what is queued, and 0 bytes when nothing is.
    const uint32_t n = std::min(count, g_inputLength - g_inputAt);
    memcpy(buffer, g_input + g_inputAt, n);
    g_inputAt += n;
    *received = n;
    return true;
}
bool PlatformWrite(KovHandle, const void *buffer, uint32_t count, uint32_t *written)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    // Only writes of more than 4 bytes that start with DLE STX get an answer. Every other write is
    // reported as fully written and dropped.
    if (count > 4 && bytes[0] == 0x10 && bytes[1] == 0x02)
        Answer(bytes, count);
    *written = count;
    return true;
}
bool PlatformSetBreak(KovHandle, bool) { return true; }
void PlatformSleep(uint32_t) {}
bool PlatformIsOpen(KovHandle handle) { return handle == 1; }
uint64_t PlatformNowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

#ifdef KOVLYN_BENCH_HAS_TRACE
uint32_t PlatformLastError() { return static_cast<uint32_t>(errno); }
bool PlatformGetEnv(const char *name, char *value, uint32_t size)
{
    const char *v = getenv(name);
    // False when the variable is unset, empty, or too long to fit with its terminator in size.
    if (v == nullptr || *v == '\0' || strlen(v) >= size)
        return false;
    strcpy(value, v);
    return true;
}
uint64_t PlatformMonotonicMicros()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
// Trace timestamps use the monotonic clock here too.
uint64_t PlatformWallMicros() { return PlatformMonotonicMicros(); }
bool PlatformTraceOpen(const char *path, KovHandle *sink, uint32_t *osError)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *osError = static_cast<uint32_t>(errno);
        return false;
    }
    *sink = static_cast<KovHandle>(fd) + 1;
    return true;
}
KovHandle PlatformTraceStandardError() { return 3; }
bool PlatformTraceWrite(KovHandle sink, const char *text, uint32_t length)
{
    // A short write counts as a failure.
    return write(static_cast<int>(sink) - 1, text, length) == static_cast<ssize_t>(length);
}
void PlatformTraceClose(KovHandle sink) { close(static_cast<int>(sink) - 1); }
#endif

} // namespace kov

int main(int argc, char **argv)
{
    const long transfers = argc > 1 ? atol(argv[1]) : 200000;
    ChannelBlock channel{};
    DriverRequest request{};
    request.channel = &channel;
    request.channelNumber = 99;
    OpenParams open{};
    strcpy(open.portName, "LOOP");
    open.enable = 1;
    open.timeout = 100;
    open.line = LineParams{9600, 8, 0, 0};
    request.command = KOV_CMD_OPEN_CHANNEL;
    request.params = &open;
    if (KovMain(&request) != KOV_OK) {
        fprintf(stderr, "trace_bench: open failed\n");
        return 1;
    }
    uint8_t data[2];
    IoRequest io{};
    io.station = 5;
    io.fileType = 'N';
    // Evaluates to 0x30070000, the packed address line_bench's word cases use.
    io.packedAddress = 7u << 16 | 3u << 28;
    io.bitNumber = KOV_NO_BIT;
    io.count = 1;
    io.data = data;
    request.command = KOV_CMD_READ_BLOCK;
    request.params = &io;

    double best = 1e9;
    // The fastest of five rounds is reported per transfer, so one round slowed by other activity
    // does not raise the figure.
    for (int round = 0; round < 5; ++round) {
        const double start = Seconds();
        for (long i = 0; i < transfers; ++i)
            if (KovMain(&request) != KOV_OK || data[0] != 0x34) {
                fprintf(stderr, "trace_bench: transfer %ld failed\n", i);
                return 1;
            }
        best = std::min(best, (Seconds() - start) / static_cast<double>(transfers));
    }
    // The label only shows whether KOVLYN_TRACE is set and non-empty.
    const char *trace = getenv("KOVLYN_TRACE");
    printf("trace %-3s  %ld transfers x 5 rounds, best round: %.0f ns per transfer\n",
           trace != nullptr && *trace != '\0' ? "on" : "off", transfers, best * 1e9);
    return 0;
}
