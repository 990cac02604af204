// What differs between Linux and Windows, kept in one file per system
// (loader_posix.cpp, loader_win32.cpp): loading the driver, the exported
// `err` function, terminals, child processes and short port names. Plus the
// portable sink that collects the driver's messages.
#ifndef KOVLYN_TOOLS_KOVLYN_HOST_H
#define KOVLYN_TOOLS_KOVLYN_HOST_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver.h"

namespace kovcli {

// --- the driver's messages (host_messages.cpp) ---------------------------------

// Called by the exported err with the driver's category, format and arguments:
// formats the message, keeps it, and prints it with a timestamp unless quiet.
void HostMessage(int category, const char *format, va_list args);
// Messages kept since the last Take.
std::vector<std::string> TakeMessages();
// true: messages are only kept, not printed (poll's live table, scan).
void SetQuiet(bool quiet);
// Where printed messages go (standard error by default).
void SetMessageStream(std::FILE *stream);
// "12:34:56.789", local time.
std::string Timestamp();

namespace os {

// The file name of the driver on this system: libkovlyn.so, kovlyn.dll.
const char *DriverFileName();
// The file name of the simulator program: plc3sim (none on Windows).
const char *SimulatorFileName();
// The full path of the running program, or "" when unknown.
std::string ProgramPath();

// Loads the driver and finds KovMain. On failure returns nullptr and an error text.
KovMainFunction LoadDriver(const std::string &path, std::string &error);

bool IsTerminal(std::FILE *stream);
// Makes the console show UTF-8 and escape sequences (Windows); nothing elsewhere.
void PrepareConsole();
void SleepMs(uint32_t milliseconds);
bool FileExists(const std::string &path);

// A port name the driver's 11-character field can hold. A longer path gets a
// short symbolic link in /tmp (removed by RemoveShortName). Returns false with
// an error when neither works.
bool ShortPortName(const std::string &port, std::string &shortName, bool &madeLink, std::string &error);
void RemoveShortName(const std::string &shortName);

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
} // namespace kovcli

#endif
