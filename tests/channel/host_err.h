// A host `err` for the channel tests: the program exports it (EXPORTS) and
// the driver finds it at run time, as it finds a real host's.
#ifndef KOVLYN_TESTS_CHANNEL_HOST_ERR_H
#define KOVLYN_TESTS_CHANNEL_HOST_ERR_H

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

struct HostMessage {
    int category;
    std::string format;
    std::string text;
};

inline std::vector<HostMessage> &HostMessages()
{
    static std::vector<HostMessage> messages;
    return messages;
}

inline std::vector<std::string> HostTexts()
{
    std::vector<std::string> out;
    for (const HostMessage &m : HostMessages())
        out.push_back(m.text);
    return out;
}

extern "C" __attribute__((visibility("default"))) void err(int category, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    HostMessages().push_back({category, format, text});
}

#endif
