// The gateway's log: one line per event on standard error, with a level and a
// UTC timestamp, from any thread. Lines below the chosen level are dropped.
// Standard error may be a journal, a file or nothing at all: a write that
// fails is dropped, never retried, never sent to a terminal.
#ifndef KOVLYN_GATEWAY_LOG_H
#define KOVLYN_GATEWAY_LOG_H

#include <string>

#include <fmt/format.h>

namespace kovgw {

enum class Level { Debug, Info, Warning, Error };

// "debug", "info", "warning", "error"; false for any other text.
bool ParseLevel(const std::string &text, Level &out);
void SetLogLevel(Level level);
bool LogEnabled(Level level);
void LogLine(Level level, const std::string &text);

template <typename... Args> void Log(Level level, fmt::format_string<Args...> format, Args &&...args)
{
    if (LogEnabled(level))
        LogLine(level, fmt::format(format, std::forward<Args>(args)...));
}

// Routes the driver's messages (host library sink) into this log.
void LogDriverMessages();

} // namespace kovgw

#endif
