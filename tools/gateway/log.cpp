/*
 * Writes leveled log lines from any thread to standard error. The level threshold lives in an
 * atomic, so it can be read without a lock. The header's Log template checks it before formatting,
 * and LogLine serializes its writes with a mutex so concurrent lines do not interleave.
 */
#include "log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "messages.h"
#include "quality.h"

namespace kovgw {

namespace {

std::atomic<int> g_level{static_cast<int>(Level::Info)};
std::mutex g_write;

// Any value not listed falls through to "error".
const char *LevelName(Level level)
{
    switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    default: return "error";
    }
}

} // namespace

bool ParseLevel(const std::string &text, Level &out)
{
    for (Level l : {Level::Debug, Level::Info, Level::Warning, Level::Error})
        if (text == LevelName(l)) {
            out = l;
            return true;
        }
    return false;
}

void SetLogLevel(Level level) { g_level = static_cast<int>(level); }

// The enum runs Debug < Info < Warning < Error, so a level passes when it is at or above the
// threshold.
bool LogEnabled(Level level) { return static_cast<int>(level) >= g_level.load(); }

void LogLine(Level level, const std::string &text)
{
    // Formatted before taking the lock, so the time under the lock covers only the write.
    const std::string line =
        fmt::format("{} {}: {}\n", kovhost::IsoTime(std::chrono::system_clock::now()), LevelName(level), text);
    std::lock_guard<std::mutex> hold(g_write);
    // A closed or broken standard error (EBADF, EPIPE) loses the line, nothing more.
    if (std::fputs(line.c_str(), stderr) >= 0)
        std::fflush(stderr);
    else
        std::clearerr(stderr);
}

void LogDriverMessages()
{
    // Category 32 gets a plain "driver:" prefix. Every other category shows its number.
    kovhost::SetMessageHandler([](int category, const std::string &text) {
        // The driver's lines explain failures the poller reports itself: debug level.
        if (LogEnabled(Level::Debug))
            LogLine(Level::Debug, category == 32 ? "driver: " + text : fmt::format("driver[{}]: {}", category, text));
    });
}

} // namespace kovgw
