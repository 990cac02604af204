// Serial port module: open and configure a device, set its read timeout,
// purge pending input, exact-length reads and writes. The only code in the
// driver that reaches the platform, through platform.h.
#ifndef KOVLYN_SERIAL_SERIAL_H
#define KOVLYN_SERIAL_SERIAL_H

#include <stdint.h>

#include "kovlyn/kovlyn.h"

namespace kov {

// Status codes of this module (3 and 6 are not used).
enum SerialStatus : int32_t {
    kSerialOk = 0,
    kSerialOpenFailed = 1,   // open or timeouts failed; purge's draining read failed
    kSerialShortWrite = 2,
    kSerialNoLineState = 4,  // not a serial device
    kSerialSetLineFailed = 5,
    kSerialIoFailed = 7,     // close, write or read failed, or a read brought nothing
};

// Read timeout that a fresh open establishes, in hundredths of a second.
constexpr uint32_t kDefaultReadTimeout = 100;

int32_t SerialOpen(const char *name, const LineParams *line, uint16_t lineFlags, KovHandle *outHandle);
int32_t SerialClose(KovHandle handle);
// True when the handle is a port this module opened and still holds.
bool SerialHolds(KovHandle handle);
// Returns the previous timeout in hundredths, or 0 when the timeouts could not be read or written.
int32_t SerialSetReadTimeout(KovHandle handle, uint32_t hundredths);
int32_t SerialPurge(KovHandle handle);
int32_t SerialSendBreak(uint32_t milliseconds, KovHandle handle);
int32_t SerialWrite(KovHandle handle, const void *buffer, uint32_t count, uint32_t *outWritten);
int32_t SerialRead(KovHandle handle, void *buffer, uint32_t count, uint32_t *outReceived);
int32_t SerialDelay(uint32_t milliseconds);

// Milliseconds from an arbitrary start; never goes back.
uint64_t SerialNowMs();
// The total read timeout the port reads with now, in milliseconds (the
// default of a fresh open when it cannot be read).
uint32_t SerialReadTimeoutMs(KovHandle handle);
// Bits one character takes on the line: start bit, data bits, parity bit,
// stop bits (one and a half counted as two): 10 for 8N1, 12 at most.
uint32_t SerialBitsPerByte(const LineParams *line);
// Time that `bytes` characters take on the line, in milliseconds, rounded up.
uint32_t SerialWireTimeMs(const LineParams *line, uint32_t bytes);

// Slack on top of the wire time of every write, for the platform's queues,
// a USB adapter's latency and the scheduler.
constexpr uint32_t kWriteMarginMs = 500;

// As SerialOpen, SerialWrite and SerialRead, for the wire trace: *osError
// receives the OS error code when a platform call failed, and 0 otherwise
// (a read that timed out, a short write, a device that is not serial).
// A failing platform call that gave no code reports kUnknownOsError.
constexpr uint32_t kUnknownOsError = 0xFFFFFFFFu;
int32_t SerialOpenDetailed(const char *name, const LineParams *line, uint16_t lineFlags, KovHandle *outHandle,
                           uint32_t *osError);
int32_t SerialWriteDetailed(KovHandle handle, const void *buffer, uint32_t count, uint32_t *outWritten,
                            uint32_t *osError);
int32_t SerialReadDetailed(KovHandle handle, void *buffer, uint32_t count, uint32_t *outReceived,
                           uint32_t *osError);

} // namespace kov

#endif
