// A host library exporting err, loaded RTLD_GLOBAL by host_log_test.
#include <cstdarg>
#include <cstdio>

namespace {
char g_last[512];
int g_count = 0;
int g_category = 0;
} // namespace

// Formats the message into g_last, cut to at most 511 characters, then records its category and
// raises the count, so a test can read back the latest call and how many came through the three
// getters below.
extern "C" __attribute__((visibility("default"))) void err(int category, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_last, sizeof g_last, format, args);
    va_end(args);
    g_category = category;
    ++g_count;
}

extern "C" __attribute__((visibility("default"))) const char *LastMessage() { return g_last; }
extern "C" __attribute__((visibility("default"))) int MessageCount() { return g_count; }
extern "C" __attribute__((visibility("default"))) int LastCategory() { return g_category; }
