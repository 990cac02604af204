// The platform calls of the wire trace: the environment, two clocks, and an
// append-only text sink. One file per platform implements them
// (platform_trace_posix.cpp, platform_trace_win32.cpp); the tests link a
// scripted fake (tests/support/fake_trace_platform.cpp).
#ifndef KOVLYN_SERIAL_PLATFORM_TRACE_H
#define KOVLYN_SERIAL_PLATFORM_TRACE_H

#include <stdint.h>

#include "kovlyn/kovlyn.h"

namespace kov {

// Copies the variable's value, NUL-terminated, into value (size bytes). False
// when it is unset, empty, or does not fit.
bool PlatformGetEnv(const char *name, char *value, uint32_t size);

// Microseconds from an arbitrary origin that never goes back.
uint64_t PlatformMonotonicMicros();

// Microseconds since 1970-01-01 00:00 UTC.
uint64_t PlatformWallMicros();

// Opens (creating it when missing) a file that every write appends to.
// *osError receives the OS error code when it fails.
bool PlatformTraceOpen(const char *path, KovHandle *sink, uint32_t *osError);

// The process's standard error as a sink, or 0 when it has none. Never closed.
KovHandle PlatformTraceStandardError();

// Appends the whole text with one system call, so that lines written by
// several threads, or processes, never interleave.
bool PlatformTraceWrite(KovHandle sink, const char *text, uint32_t length);

void PlatformTraceClose(KovHandle sink);

} // namespace kov

#endif
