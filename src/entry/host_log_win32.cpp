// Diagnostics through the host's `err` on Windows.
//
// The host exports `err` from its executable or from one of its DLLs; the
// executable is asked first, then every module of the process. The lookup
// runs for every message, since the host may load or unload its DLL at any
// time. Without an `err` the text goes to the debugger output.
#include <windows.h>

#include <psapi.h>
#include <stdio.h>

#include "entry/host_log.h"
#include "kovlyn/kovlyn.h"

namespace kov {
namespace {

constexpr DWORD kMaxModules = 512;

KovErrFunction ErrOf(HMODULE module)
{
    return reinterpret_cast<KovErrFunction>(reinterpret_cast<void *>(GetProcAddress(module, "err")));
}

KovErrFunction FindHostErr()
{
    if (KovErrFunction fn = ErrOf(GetModuleHandleA(nullptr)))
        return fn;
    HMODULE modules[kMaxModules];
    DWORD bytes = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes))
        return nullptr;
    DWORD count = bytes / sizeof(HMODULE);
    if (count > kMaxModules)
        count = kMaxModules;
    for (DWORD i = 0; i < count; ++i)
        if (KovErrFunction fn = ErrOf(modules[i]))
            return fn;
    return nullptr;
}

void ToDebugger(const char *text)
{
    OutputDebugStringA(text);
    OutputDebugStringA("\n");
}

} // namespace

void HostLog(const char *format)
{
    if (KovErrFunction hostErr = FindHostErr())
        hostErr(KOV_LOG_CATEGORY, format);
    else
        ToDebugger(format);
}

void HostLog(const char *format, const char *first, const char *second)
{
    if (KovErrFunction hostErr = FindHostErr()) {
        hostErr(KOV_LOG_CATEGORY, format, first, second);
        return;
    }
    char text[512];
    snprintf(text, sizeof text, format, first, second);
    ToDebugger(text);
}

void HostLog(const char *format, unsigned value)
{
    if (KovErrFunction hostErr = FindHostErr()) {
        hostErr(KOV_LOG_CATEGORY, format, value);
        return;
    }
    char text[512];
    snprintf(text, sizeof text, format, value);
    ToDebugger(text);
}

} // namespace kov
