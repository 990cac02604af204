// The wire trace's platform calls on Linux: getenv, clock_gettime, and a file
// opened with O_APPEND, so that each write(2) lands whole at the end.
#include "serial/platform.h"
#include "serial/platform_trace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace kov {
namespace {

uint64_t Micros(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

} // namespace

bool PlatformGetEnv(const char *name, char *value, uint32_t size)
{
    const char *found = getenv(name);
    if (found == nullptr || found[0] == '\0')
        return false;
    const size_t length = strlen(found);
    if (length >= size)
        return false;
    memcpy(value, found, length + 1);
    return true;
}

uint64_t PlatformMonotonicMicros() { return Micros(CLOCK_MONOTONIC); }

uint64_t PlatformWallMicros() { return Micros(CLOCK_REALTIME); }

// Sinks are descriptors + 1, so that 0 stays "none".
bool PlatformTraceOpen(const char *path, KovHandle *sink, uint32_t *osError)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        *osError = static_cast<uint32_t>(errno);
        return false;
    }
    *sink = static_cast<KovHandle>(fd) + 1;
    return true;
}

KovHandle PlatformTraceStandardError() { return static_cast<KovHandle>(STDERR_FILENO) + 1; }

bool PlatformTraceWrite(KovHandle sink, const char *text, uint32_t length)
{
    const int fd = static_cast<int>(sink) - 1;
    ssize_t n;
    do
        n = write(fd, text, length);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(length);
}

void PlatformTraceClose(KovHandle sink) { close(static_cast<int>(sink) - 1); }

} // namespace kov
