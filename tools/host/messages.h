// The driver's messages: the exported `err` (loader_*.cpp) hands each one to
// HostMessage, which keeps it for the program to read and prints it unless
// quiet. One sink per process, used from one thread.
#ifndef KOVLYN_TOOLS_HOST_MESSAGES_H
#define KOVLYN_TOOLS_HOST_MESSAGES_H

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace kovhost {

// Called by the exported err with the driver's category, format and arguments:
// formats the message, keeps it, and prints it with a timestamp unless quiet.
void HostMessage(int category, const char *format, va_list args);
// Messages kept since the last Take.
std::vector<std::string> TakeMessages();
// true: messages are only kept, not printed (a live table, a scan).
void SetQuiet(bool quiet);
// Where printed messages go (standard error by default).
void SetMessageStream(std::FILE *stream);
// "12:34:56.789", local time.
std::string Timestamp();

} // namespace kovhost

#endif
