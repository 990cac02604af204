// The wire trace's platform calls on Windows: the process environment, the
// performance counter, and a file opened with FILE_APPEND_DATA only, so that
// each WriteFile lands whole at the end of the file.
#include "serial/platform.h"
#include "serial/platform_trace.h"

#include <windows.h>

#include <string.h>

namespace kov {

bool PlatformGetEnv(const char *name, char *value, uint32_t size)
{
    const DWORD n = GetEnvironmentVariableA(name, value, size);
    return n > 0 && n < size;
}

uint64_t PlatformMonotonicMicros()
{
    LARGE_INTEGER frequency, count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    const uint64_t f = static_cast<uint64_t>(frequency.QuadPart);
    const uint64_t c = static_cast<uint64_t>(count.QuadPart);
    if (f == 0)
        return static_cast<uint64_t>(GetTickCount()) * 1000u;
    // Split so that c * 1000000 cannot overflow.
    return c / f * 1000000u + c % f * 1000000u / f;
}

uint64_t PlatformWallMicros()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const uint64_t ticks = static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
    // 100 ns ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
    const uint64_t epoch = 116444736000000000ull;
    return ticks > epoch ? (ticks - epoch) / 10u : 0;
}

bool PlatformTraceOpen(const char *path, KovHandle *sink, uint32_t *osError)
{
    // Without FILE_WRITE_DATA every write goes to the end of the file; read
    // access is what LockFileEx asks of a handle. Others may read, append
    // and rename the file while the channel traces.
    const HANDLE h = CreateFileA(path, GENERIC_READ | FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *osError = GetLastError();
        return false;
    }
    *sink = reinterpret_cast<KovHandle>(h);
    return true;
}

KovHandle PlatformTraceStandardError()
{
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    return h == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<KovHandle>(h);
}

// An append-only handle puts each write at the end of the file, but Wine
// does not make that atomic between handles: two channels' lines can land
// on the same offset. Every writer therefore takes an exclusive lock on one
// byte far past any end of file (so it never blocks reading or writing the
// data) around its append; the lock holds across threads and processes.
// Where a handle cannot be locked (a console, a pipe) the write goes ahead.
bool PlatformTraceWrite(KovHandle sink, const char *text, uint32_t length)
{
    const HANDLE h = reinterpret_cast<HANDLE>(sink);
    OVERLAPPED at;
    memset(&at, 0, sizeof at);
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
    DWORD put = 0;
    const bool ok = WriteFile(h, text, length, &put, nullptr) != FALSE && put == length;
    if (locked)
        UnlockFileEx(h, 0, 1, 0, &at);
    return ok;
}

void PlatformTraceClose(KovHandle sink) { CloseHandle(reinterpret_cast<HANDLE>(sink)); }

} // namespace kov
