// Windows: the console, port names and file tests. There is no pty simulator
// on Windows, so no child processes here.
#include <windows.h>

#include <io.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "system.h"

namespace kovhost {
namespace os {

const char *SimulatorFileName() { return ""; }

std::string ProgramPath()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path)
        return "";
    return std::string(path, n);
}

bool IsTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

void PrepareConsole()
{
    SetConsoleOutputCP(CP_UTF8);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode))
        SetConsoleMode(out, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
}

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

bool FileExists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ShortPortName(const std::string &port, std::string &shortName, bool &madeLink, std::string &error)
{
    madeLink = false;
    if (port.size() > 11) {
        error = fmt::format("port name '{}' is longer than 11 characters", port);
        return false;
    }
    shortName = port;
    return true;
}

void RemoveShortName(const std::string &) {}

bool Spawn(const std::vector<std::string> &, Child &, std::string &error)
{
    error = "the simulator runs on a Linux pseudo-terminal; run the demo on Linux";
    return false;
}

bool ReadLine(Child &, std::string &, uint32_t) { return false; }
std::vector<std::string> ReadQuiet(Child &, uint32_t, uint32_t) { return {}; }
void Stop(Child &) {}

void LocalTime(std::time_t t, std::tm &out) { localtime_s(&out, &t); }

} // namespace os
} // namespace kovhost
