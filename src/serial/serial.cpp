// Serial port module: the eight operations, written once against platform.h.
#include "serial/serial.h"

#include <string.h>

#include "serial/platform.h"

namespace kov {
namespace {

constexpr uint32_t kQueueSize = 1200;
constexpr uint32_t kPurgeTimeout = 5; // hundredths: each draining read waits 50 ms
constexpr uint32_t kPurgeChunk = 512;
// A line that delivers a full chunk within every 50 ms (continuous input above
// about 100 kbit/s) would otherwise keep the purge, and the host, busy forever.
constexpr uint32_t kMaxPurgeChunks = 64;
constexpr uint32_t kMaxReadRequest = 0xFFFF;
// Largest total read timeout we ask for; it keeps hundredths * 10 from
// wrapping (a wrap to 0 would mean no timeout at all).
constexpr uint32_t kMaxTimeoutMs = 0xFFFFFFFEu;

uint8_t DtrControlFor(uint16_t lineFlags)
{
    if (lineFlags & 0x0101)
        return kDtrEnable;
    if (lineFlags & 0x8000)
        return kDtrHandshake;
    return kDtrDisable;
}

uint8_t RtsControlFor(uint16_t lineFlags)
{
    if (lineFlags & 0x0202)
        return kRtsEnable;
    if (lineFlags & 0x1000)
        return kRtsHandshake;
    if (lineFlags & 0x2000)
        return kRtsToggle;
    return kRtsDisable;
}

uint32_t TimeoutMs(uint32_t hundredths)
{
    // 0 would leave reads with no timeout at all, so a pulled cable would
    // hang the host's thread: it means the default instead.
    if (hundredths == 0)
        hundredths = kDefaultReadTimeout;
    const uint64_t ms = static_cast<uint64_t>(hundredths) * 10u;
    return ms > kMaxTimeoutMs ? kMaxTimeoutMs : static_cast<uint32_t>(ms);
}

// Every write gets a timeout: its wire time plus a margin. A peer that stops
// reading, a hung USB adapter or flow control that never releases then fails
// the write instead of holding the host's thread.
uint32_t WriteMultiplierMs(const LineParams *line) { return SerialWireTimeMs(line, 1); }

// The error of the platform call that just failed, never 0.
uint32_t FailureCode()
{
    const uint32_t code = PlatformLastError();
    return code != 0 ? code : kUnknownOsError;
}

// A failed open must not leave the device held, nor a stale handle behind.
// The close must not hide why the open failed.
int32_t CloseAndFail(KovHandle handle, KovHandle *outHandle, int32_t status, uint32_t *osError)
{
    if (osError != nullptr)
        *osError = FailureCode();
    PlatformClose(handle);
    *outHandle = 0;
    return status;
}

} // namespace

int32_t SerialOpen(const char *name, const LineParams *line, uint16_t lineFlags, KovHandle *outHandle)
{
    return SerialOpenDetailed(name, line, lineFlags, outHandle, nullptr);
}

int32_t SerialOpenDetailed(const char *name, const LineParams *line, uint16_t lineFlags, KovHandle *outHandle,
                           uint32_t *osError)
{
    if (osError != nullptr)
        *osError = 0;
    KovHandle handle = 0;
    if (!PlatformOpen(name, &handle)) {
        if (osError != nullptr)
            *osError = FailureCode();
        *outHandle = 0;
        return kSerialOpenFailed;
    }
    *outHandle = handle;

    // The null device is used as opened: it has no line to configure.
    if (strcmp(name, "NUL") == 0)
        return kSerialOk;

    PlatformLineState state;
    memset(&state, 0, sizeof state);
    if (!PlatformGetLineState(handle, &state))
        return CloseAndFail(handle, outHandle, kSerialNoLineState, osError);

    PlatformTimeouts timeouts;
    timeouts.readInterval = 0;
    timeouts.readTotalMultiplier = 0;
    timeouts.readTotalConstant = kDefaultReadTimeout * 10;
    timeouts.writeTotalMultiplier = WriteMultiplierMs(line);
    timeouts.writeTotalConstant = kWriteMarginMs;
    if (!PlatformSetTimeouts(handle, &timeouts))
        return CloseAndFail(handle, outHandle, kSerialOpenFailed, osError);

    state.baudRate = line->baud;
    state.fBinary = 1;
    state.fParity = 1;
    state.fOutxCtsFlow = 0;
    state.fOutxDsrFlow = 0;
    state.dtrControl = DtrControlFor(lineFlags);
    state.fDsrSensitivity = 0;
    state.fOutX = 0;
    state.fInX = 0;
    state.fErrorChar = 0;
    state.fNull = 0;
    state.rtsControl = RtsControlFor(lineFlags);
    state.fAbortOnError = 0;
    state.byteSize = static_cast<uint8_t>(line->dataBits);
    state.parity = static_cast<uint8_t>(line->parity);
    state.stopBits = static_cast<uint8_t>(line->stopBits);
    state.errorChar = 0xFC;
    if (!PlatformSetLineState(handle, &state))
        return CloseAndFail(handle, outHandle, kSerialSetLineFailed, osError);

    PlatformSetQueueSizes(handle, kQueueSize, kQueueSize);
    return kSerialOk;
}

int32_t SerialClose(KovHandle handle)
{
    return PlatformClose(handle) ? kSerialOk : kSerialIoFailed;
}

bool SerialHolds(KovHandle handle) { return handle != 0 && PlatformIsOpen(handle); }

int32_t SerialSetReadTimeout(KovHandle handle, uint32_t hundredths)
{
    PlatformTimeouts timeouts;
    if (!PlatformGetTimeouts(handle, &timeouts))
        return 0;
    const uint32_t previous = timeouts.readTotalConstant;
    const uint32_t wanted = TimeoutMs(hundredths);
    if (wanted != previous) {
        timeouts.readTotalConstant = wanted;
        if (!PlatformSetTimeouts(handle, &timeouts))
            return 0;
    }
    return static_cast<int32_t>(previous / 10);
}

int32_t SerialPurge(KovHandle handle)
{
    uint32_t waiting = 0;
    if (PlatformInputCount(handle, &waiting) && waiting == 0)
        return kSerialOk;

    const int32_t previous = SerialSetReadTimeout(handle, kPurgeTimeout);

    // Each read waits up to 50 ms for a full chunk, so input still arriving
    // is drained as well; a short or failed read ends it.
    uint8_t sink[kPurgeChunk];
    bool readOk;
    uint32_t got;
    uint32_t chunks = 0;
    do {
        got = 0;
        readOk = PlatformRead(handle, sink, kPurgeChunk, &got);
    } while (readOk && got == kPurgeChunk && ++chunks < kMaxPurgeChunks);

    // 0 means the old timeout is unknown (or below 10 ms): it stays at 50 ms.
    if (previous != 0)
        SerialSetReadTimeout(handle, static_cast<uint32_t>(previous));
    return readOk ? kSerialOk : kSerialOpenFailed;
}

int32_t SerialSendBreak(uint32_t milliseconds, KovHandle handle)
{
    PlatformSetBreak(handle, true);
    PlatformSleep(milliseconds);
    PlatformSetBreak(handle, false);
    return kSerialOk;
}

int32_t SerialWrite(KovHandle handle, const void *buffer, uint32_t count, uint32_t *outWritten)
{
    return SerialWriteDetailed(handle, buffer, count, outWritten, nullptr);
}

int32_t SerialWriteDetailed(KovHandle handle, const void *buffer, uint32_t count, uint32_t *outWritten,
                            uint32_t *osError)
{
    // 0 is no port: nothing to write to, whatever the platform would make of it.
    if (handle == 0) {
        if (osError != nullptr)
            *osError = 0;
        return kSerialIoFailed;
    }
    uint32_t written = 0;
    if (!PlatformWrite(handle, buffer, count, &written)) {
        if (osError != nullptr)
            *osError = FailureCode();
        return kSerialIoFailed;
    }
    if (osError != nullptr)
        *osError = 0;
    if (outWritten != nullptr)
        *outWritten = written;
    return written == count ? kSerialOk : kSerialShortWrite;
}

int32_t SerialRead(KovHandle handle, void *buffer, uint32_t count, uint32_t *outReceived)
{
    return SerialReadDetailed(handle, buffer, count, outReceived, nullptr);
}

int32_t SerialReadDetailed(KovHandle handle, void *buffer, uint32_t count, uint32_t *outReceived, uint32_t *osError)
{
    if (osError != nullptr)
        *osError = 0;
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    uint32_t total = 0;
    if (outReceived != nullptr)
        *outReceived = 0;
    if (handle == 0)
        return kSerialIoFailed;
    // The first request goes out even for 0 bytes; it brings nothing and so fails.
    do {
        uint32_t request = count - total;
        if (request > kMaxReadRequest)
            request = kMaxReadRequest;
        uint32_t got = 0;
        if (!PlatformRead(handle, bytes + total, request, &got)) {
            if (osError != nullptr)
                *osError = FailureCode();
            return kSerialIoFailed;
        }
        if (got == 0)
            return kSerialIoFailed;
        total += got;
        if (outReceived != nullptr)
            *outReceived = total;
    } while (total < count);
    return kSerialOk;
}

int32_t SerialDelay(uint32_t milliseconds)
{
    PlatformSleep(milliseconds);
    return kSerialOk;
}

uint64_t SerialNowMs() { return PlatformNowMs(); }

uint32_t SerialReadTimeoutMs(KovHandle handle)
{
    PlatformTimeouts timeouts;
    if (!PlatformGetTimeouts(handle, &timeouts) || timeouts.readTotalConstant == 0)
        return kDefaultReadTimeout * 10;
    return timeouts.readTotalConstant;
}

uint32_t SerialBitsPerByte(const LineParams *line)
{
    const uint32_t dataBits = (line->dataBits & 0xFF) >= 5 && (line->dataBits & 0xFF) <= 8 ? line->dataBits & 0xFF : 8;
    const uint32_t parityBit = (line->parity & 0xFF) != 0 ? 1 : 0;
    const uint32_t stopBits = (line->stopBits & 0xFF) == 0 ? 1 : 2;
    return 1 + dataBits + parityBit + stopBits;
}

uint32_t SerialWireTimeMs(const LineParams *line, uint32_t bytes)
{
    // A rate below the slowest standard one (or none at all) counts as that
    // one, so the time is never underestimated.
    constexpr uint32_t kSlowestBaud = 50;
    const uint32_t baud = line->baud < kSlowestBaud ? kSlowestBaud : line->baud;
    const uint64_t bits = static_cast<uint64_t>(bytes) * SerialBitsPerByte(line) * 1000u;
    return static_cast<uint32_t>((bits + baud - 1) / baud);
}

} // namespace kov
