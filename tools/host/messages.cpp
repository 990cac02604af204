/*
 * Receives the driver's formatted messages and keeps each on the calling thread's own list. Under
 * one lock it passes each message to a handler, or prints it to a stream unless quiet or hidden.
 * The setters change that shared state under the same lock.
 */
#include <chrono>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "messages.h"
#include "system.h"

namespace kovhost {
namespace {

// Kept per thread, so a message is appended before the lock is taken and TakeMessages needs no
// lock.
thread_local std::vector<std::string> t_messages;
std::mutex g_lock; // guards what follows
bool g_quiet = false;
std::FILE *g_stream = nullptr;
MessageHandler g_handler;
std::vector<std::string> g_hidden;

} // namespace

std::string Timestamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    os::LocalTime(t, tm);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

void HostMessage(int category, const char *format, va_list args)
{
    char text[512];
    // Text beyond 511 bytes is cut off, and a null format gives an empty message.
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    t_messages.emplace_back(text);
    std::lock_guard<std::mutex> hold(g_lock);
    // A handler receives every message, ahead of the quiet and hidden checks.
    if (g_handler) {
        g_handler(category, text);
        return;
    }
    if (g_quiet)
        return;
    for (const std::string &h : g_hidden)
        if (t_messages.back().find(h) != std::string::npos)
            return;
    std::FILE *out = g_stream ? g_stream : stderr;
    // Category 32 prints without its number, as "12:34:56.789 driver: text". Any other category
    // prints as "driver[7]: text".
    std::fputs((category == 32 ? fmt::format("{} driver: {}\n", Timestamp(), text)
                          : fmt::format("{} driver[{}]: {}\n", Timestamp(), category, text))
                   .c_str(),
               out);
    std::fflush(out);
}

std::vector<std::string> TakeMessages()
{
    std::vector<std::string> taken;
    // Swapping empties this thread's list, so each message is taken only once.
    taken.swap(t_messages);
    return taken;
}

void SetQuiet(bool quiet)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_quiet = quiet;
}

void HideMessages(const std::string &text)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (const std::string &h : g_hidden)
        if (h == text)
            return;
    g_hidden.push_back(text);
}

void SetMessageStream(std::FILE *stream)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_stream = stream;
}

void SetMessageHandler(MessageHandler handler)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_handler = std::move(handler);
}

} // namespace kovhost
