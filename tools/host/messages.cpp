#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "messages.h"

namespace kovhost {
namespace {

std::vector<std::string> g_messages;
bool g_quiet = false;
std::FILE *g_stream = nullptr;

} // namespace

std::string Timestamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm tm = *std::localtime(&t); // single-threaded program
    return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

void HostMessage(int category, const char *format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    g_messages.emplace_back(text);
    if (g_quiet)
        return;
    std::FILE *out = g_stream ? g_stream : stderr;
    std::fputs((category == 32 ? fmt::format("{} driver: {}\n", Timestamp(), text)
                          : fmt::format("{} driver[{}]: {}\n", Timestamp(), category, text))
                   .c_str(),
               out);
    std::fflush(out);
}

std::vector<std::string> TakeMessages()
{
    std::vector<std::string> taken;
    taken.swap(g_messages);
    return taken;
}

void SetQuiet(bool quiet) { g_quiet = quiet; }
void SetMessageStream(std::FILE *stream) { g_stream = stream; }

} // namespace kovhost
