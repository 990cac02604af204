// Placeholder: messages go to standard error until the host lookup lands.
#include <cstdio>
#include "entry/host_log.h"
namespace kov {
void HostLog(const char *format) { std::fprintf(stderr, "%s\n", format); }
void HostLog(const char *format, const char *first, const char *second)
{
    std::fprintf(stderr, format, first, second);
    std::fputc('\n', stderr);
}
void HostLog(const char *format, unsigned value)
{
    std::fprintf(stderr, format, value);
    std::fputc('\n', stderr);
}
} // namespace kov
