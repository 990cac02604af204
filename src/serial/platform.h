// The thin platform layer under the serial port module: exactly the calls the
// module makes, with the same function names on every platform. One file per
// platform implements it (platform_win32.cpp, platform_posix.cpp) and the tests
// link a scripted fake instead (tests/support/fake_platform.cpp).
//
// Every function returns true on success, like the Win32 calls it mirrors.
#ifndef KOVLYN_SERIAL_PLATFORM_H
#define KOVLYN_SERIAL_PLATFORM_H

#include <stdint.h>

#include "kovlyn/kovlyn.h"

namespace kov {

// DTR and RTS control modes, with the values of the Win32 DCB bit fields.
enum : uint8_t {
    kDtrDisable = 0,
    kDtrEnable = 1,
    kDtrHandshake = 2,
};
enum : uint8_t {
    kRtsDisable = 0,
    kRtsEnable = 1,
    kRtsHandshake = 2,
    kRtsToggle = 3,
};

// The line state the module reads, changes and writes back. The named fields
// are the ones the module sets; `raw` carries the platform's own record (a
// whole DCB on Windows) so that every field the module does not name keeps
// the value the device reported.
struct PlatformLineState {
    uint32_t baudRate;
    uint8_t fBinary;
    uint8_t fParity;
    uint8_t fOutxCtsFlow;
    uint8_t fOutxDsrFlow;
    uint8_t dtrControl;
    uint8_t fDsrSensitivity;
    uint8_t fOutX;
    uint8_t fInX;
    uint8_t fErrorChar;
    uint8_t fNull;
    uint8_t rtsControl;
    uint8_t fAbortOnError;
    uint8_t byteSize;
    uint8_t parity;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t stopBits; // 0 one, 1 one and a half, 2 two
    uint8_t errorChar;
    alignas(8) uint8_t raw[64];
};

// Read and write timeouts in milliseconds, as in COMMTIMEOUTS. A write may
// take writeTotalConstant + writeTotalMultiplier x count in all (both 0: no
// limit); one that runs out ends short, and what it did not send is dropped.
struct PlatformTimeouts {
    uint32_t readInterval;
    uint32_t readTotalMultiplier;
    uint32_t readTotalConstant;
    uint32_t writeTotalMultiplier;
    uint32_t writeTotalConstant;
};

// Opens an existing device for exclusive read/write; "NUL" is the null device.
bool PlatformOpen(const char *name, KovHandle *outHandle);
bool PlatformClose(KovHandle handle);
// True for a handle this layer opened and has not closed yet. Every other
// value (a stray one from a host's record) is never closed or used.
bool PlatformIsOpen(KovHandle handle);
bool PlatformGetLineState(KovHandle handle, PlatformLineState *state);
bool PlatformSetLineState(KovHandle handle, const PlatformLineState *state);
bool PlatformGetTimeouts(KovHandle handle, PlatformTimeouts *timeouts);
bool PlatformSetTimeouts(KovHandle handle, const PlatformTimeouts *timeouts);
bool PlatformSetQueueSizes(KovHandle handle, uint32_t inputSize, uint32_t outputSize);
// Clears any pending line error and reports the bytes waiting in the input queue.
bool PlatformInputCount(KovHandle handle, uint32_t *waiting);
// One synchronous read: returns when `count` bytes arrived or the total read
// timeout elapsed; *received may then be less than count, or 0.
bool PlatformRead(KovHandle handle, void *buffer, uint32_t count, uint32_t *received);
// A hint from the link: at least `count` more bytes are on their way (the
// rest of a frame of known length). Reads may wait for them together rather
// than wake for each; every read still ends by its own timeout, and a hint
// that does not come true soon is dropped. 0 withdraws it.
void PlatformExpect(KovHandle handle, uint32_t count);
// How long a hint of `count` bytes holds: twice their line time at `baud`
// (10 bits a byte; 1200 when unknown) and 20 ms for a slow peer. Past that
// the hint was wrong and each read waits for its own bytes.
inline int64_t PlatformExpectAllowanceMs(uint32_t count, uint32_t baud)
{
    return 20 + static_cast<int64_t>(count) * 20000 / (baud ? baud : 1200);
}
bool PlatformWrite(KovHandle handle, const void *buffer, uint32_t count, uint32_t *written);
bool PlatformSetBreak(KovHandle handle, bool on);
void PlatformSleep(uint32_t milliseconds);
// Milliseconds from an arbitrary start; never goes back.
uint64_t PlatformNowMs();

// The OS error code (errno, GetLastError) of the call that just failed on
// this thread; read it before any other platform call.
uint32_t PlatformLastError();

} // namespace kov

#endif
