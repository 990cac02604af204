// Windows: LoadLibrary of kovlyn.dll, and `err` exported from the program
// (the driver finds it with GetProcAddress over the process's modules).
#include <windows.h>

#include <cstdarg>

#include <fmt/format.h>

#include "driver.h"
#include "messages.h"

extern "C" __declspec(dllexport) void __cdecl err(int category, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    kovhost::HostMessage(category, format, args);
    va_end(args);
}

namespace kovhost {

const char *DriverFileName() { return "kovlyn.dll"; }

KovMainFunction LoadDriver(const std::string &path, std::string &error)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = fmt::format("LoadLibrary failed with error {}", GetLastError());
        return nullptr;
    }
    FARPROC entry = GetProcAddress(module, "KovMain");
    if (entry == nullptr) {
        error = fmt::format("{} has no KovMain", path);
        FreeLibrary(module);
        return nullptr;
    }
    return reinterpret_cast<KovMainFunction>(reinterpret_cast<void *>(entry));
}

} // namespace kovhost
