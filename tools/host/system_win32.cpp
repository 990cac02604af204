// Windows: the console, port names and file tests. There is no pty simulator
// on Windows, so no child processes here.
#include <windows.h>

#include <io.h>
#include <stdlib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "system.h"

namespace kovhost {
namespace os {

const char *SimulatorFileName() { return ""; }

// Empty when the call fails or the path fills the whole buffer, since such a result may be cut
// off.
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
    // Virtual-terminal processing is added only when stdout is a console; redirected output fails
    // GetConsoleMode and its mode is left alone.
    if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode))
        SetConsoleMode(out, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
}

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

bool FileExists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

long long FileSize(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    // The size comes as two 32-bit halves joined with a shift of 32; -1 means the attributes could
    // not be read.
    return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

bool ShortPortName(const std::string &port, std::string &shortName, bool &madeLink, std::string &error)
{
    madeLink = false;
    // Names of 11 characters or fewer pass unchanged and no link is made, so RemoveShortName has
    // nothing to undo.
    if (port.size() > 11) {
        error = "the name is longer than the driver's 11 characters";
        return false;
    }
    shortName = port;
    return true;
}

void RemoveShortName(const std::string &) {}

void SetEnv(const std::string &name, const std::string &value)
{
    // Both the C runtime's copy and the process environment.
    _putenv_s(name.c_str(), value.c_str());
    // An empty value passes nullptr, which removes the variable from the process environment.
    SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
}

std::string TempFileName(const std::string &suffix)
{
    char dir[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof dir, dir);
    const std::string base = n > 0 && n < sizeof dir ? std::string(dir, n) : std::string(".\\");
    return fmt::format("{}kovlyn-{}-{}", base, GetCurrentProcessId(), suffix);
}

bool TerminalSize(std::FILE *stream, int &columns, int &rows)
{
    if (!IsTerminal(stream))
        return false;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return false;
    // Window extents are inclusive: Left 0 and Right 119 give 120 columns.
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return columns > 0 && rows > 0;
}

bool PortPresent(const std::string &) { return true; }

// No child processes here: Spawn always fails with a reason, and ReadLine, ReadQuiet and Stop do
// nothing.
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
