// The driver's messages: the exported `err` (loader_*.cpp) hands each one to
// HostMessage, which keeps it for the program to read and prints it unless
// quiet. The driver calls err on the thread that called KovMain, so each
// thread keeps its own messages (a channel thread reads the status of its own
// transfer); printing is serialised.
#ifndef KOVLYN_TOOLS_HOST_MESSAGES_H
#define KOVLYN_TOOLS_HOST_MESSAGES_H

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kovhost {

// Called by the exported err with the driver's category, format and arguments:
// formats the message, keeps it, and prints it with a timestamp unless quiet.
void HostMessage(int category, const char *format, va_list args);
// Messages this thread's KovMain calls produced since its last Take.
std::vector<std::string> TakeMessages();
// true: messages are only kept, not printed (a live table, a scan).
void SetQuiet(bool quiet);
// Messages containing `text` are kept but not printed (the program says it
// better itself).
void HideMessages(const std::string &text);
// Where printed messages go (standard error by default).
void SetMessageStream(std::FILE *stream);
// Where printed messages go instead of the stream: a program with its own
// log (called under the sink's lock, with the driver's category and text).
// An empty function restores printing to the stream.
using MessageHandler = std::function<void(int category, const std::string &text)>;
void SetMessageHandler(MessageHandler handler);
// "12:34:56.789", local time.
std::string Timestamp();

} // namespace kovhost

#endif
