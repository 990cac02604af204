// What differs between Linux and Windows apart from loading the driver, one
// file per system (system_posix.cpp, system_win32.cpp): terminals, sleeping,
// file tests, short port names and child processes.
#ifndef KOVLYN_TOOLS_HOST_SYSTEM_H
#define KOVLYN_TOOLS_HOST_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace kovhost {
namespace os {

// The file name of the simulator program: plc3sim (none on Windows).
const char *SimulatorFileName();
// The full path of the running program, or "" when unknown.
std::string ProgramPath();

bool IsTerminal(std::FILE *stream);
// Makes the console show UTF-8 and escape sequences (Windows); nothing elsewhere.
void PrepareConsole();
void SleepMs(uint32_t milliseconds);
// Local time of `t`, safe from several threads.
void LocalTime(std::time_t t, std::tm &out);
bool FileExists(const std::string &path);
// The size of a file in bytes, or -1 when it cannot be read.
long long FileSize(const std::string &path);

// A port name the driver's 11-character field can hold. A longer path gets a
// short symbolic link in /tmp (removed by RemoveShortName). Returns false with
// an error when neither works.
bool ShortPortName(const std::string &port, std::string &shortName, bool &madeLink, std::string &error);
void RemoveShortName(const std::string &shortName);

// Sets (or with an empty value removes) a variable of this process's
// environment, as the driver reads it when a channel opens.
void SetEnv(const std::string &name, const std::string &value);
// A file name for a temporary file of this process, ending in `suffix`.
std::string TempFileName(const std::string &suffix);

// Columns and rows of the terminal on `stream`; false when it is none.
bool TerminalSize(std::FILE *stream, int &columns, int &rows);
// Whether a port still exists: its device path is there (Linux). A pulled
// USB adapter or a stopped simulator takes its path with it. COM names are
// not checked (Windows, or the Linux names that map to ttyS).
bool PortPresent(const std::string &port);

// A child process whose standard output (and error) this program reads.
struct Child {
    long pid = -1;
    int out = -1; // read end of its output
    std::string pending;
};
bool Spawn(const std::vector<std::string> &argv, Child &child, std::string &error);
// Reads one line (without its newline) within `timeoutMs`; false on timeout or end.
bool ReadLine(Child &child, std::string &line, uint32_t timeoutMs);
// Everything the child writes until it has been quiet for `quietMs`
// (at most `limitMs` in all), as whole lines.
std::vector<std::string> ReadQuiet(Child &child, uint32_t quietMs, uint32_t limitMs);
// Ends the child (terminate, then wait).
void Stop(Child &child);

} // namespace os
} // namespace kovhost

#endif
