// Windows side of the line benchmark: LoadLibrary of kovlyn.dll, the host's
// `err`, thread CPU time. The controller is served from outside (plc3sim
// behind a COM port under Wine), so there is no simulator in the process.
#include "line_bench.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

extern "C" __declspec(dllexport) void __cdecl err(int, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

namespace bench {

KovMainFunction LoadDriver(const std::string &path, std::string &error)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return nullptr;
    }
    FARPROC entry = GetProcAddress(module, "KovMain");
    if (entry == nullptr)
        error = "no KovMain";
    return reinterpret_cast<KovMainFunction>(reinterpret_cast<void *>(entry));
}

double ThreadCpuMicros()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    const auto micros = [](const FILETIME &t) {
        return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 10.0;
    };
    return micros(kernel) + micros(user);
}

const char *PlatformName() { return "wine"; }

const char *DefaultDriverPath() { return "kovlyn.dll"; }

bool RunAgainstSimulator(KovMainFunction, unsigned, const std::vector<const Case *> &, const Budget &,
                         std::vector<Row> &, std::string &)
{
    return false;
}

} // namespace bench
