// The scripted trace platform: see fake_trace_platform.h.
#include "support/fake_trace_platform.h"

#include <cstring>
#include <map>

#include "serial/platform_trace.h"
#include "support/fake_platform.h"

namespace fake {
namespace {

// Environment, trace files, open sinks and both clocks of the fake trace platform; fake::Reset
// restores these defaults through ResetTrace.
struct TraceWorld {
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> files; // path -> text
    std::map<KovHandle, std::string> sinks;   // open sink -> path
    std::set<std::string> unwritable;
    KovHandle nextSink = 0x9000;
    // Microseconds; this start is the 1000 ms that Now reports after Reset.
    uint64_t clock = 1000000;
    // Wall time is this base plus the monotonic clock, so the two advance together.
    uint64_t wall = 1797106800000000ull - 1000000u; // 2026-12-12T20:20:00Z at the clock's start
};

TraceWorld &T()
{
    static TraceWorld world;
    return world;
}

} // namespace

void ResetTrace() { T() = TraceWorld(); }
void SetEnv(const std::string &name, const std::string &value) { T().env[name] = value; }
void UnsetEnv(const std::string &name) { T().env.erase(name); }
void SetUnwritable(const std::string &path) { T().unwritable.insert(path); }
// operator[] creates an empty entry for an unknown path, so it reads as "".
std::string TraceFile(const std::string &path) { return T().files[path]; }
void AdvanceClock(uint64_t micros) { T().clock += micros; }
uint64_t Clock() { return T().clock; }
size_t OpenSinks() { return T().sinks.size(); }

} // namespace fake

namespace kov {

bool PlatformGetEnv(const char *name, char *value, uint32_t size)
{
    auto it = fake::T().env.find(name);
    // Fails on an unset or empty variable, or one whose value and terminating zero do not fit; a
    // 4-character value needs size 5.
    if (it == fake::T().env.end() || it->second.empty() || it->second.size() >= size)
        return false;
    memcpy(value, it->second.c_str(), it->second.size() + 1);
    return true;
}

uint64_t PlatformMonotonicMicros() { return fake::T().clock; }

uint64_t PlatformWallMicros() { return fake::T().wall + fake::T().clock; }

bool PlatformTraceOpen(const char *path, KovHandle *sink, uint32_t *osError)
{
    // An unwritable path fails with a fixed error code and creates no file.
    if (fake::T().unwritable.count(path)) {
        *osError = 13;
        return false;
    }
    *sink = fake::T().nextSink++;
    fake::T().sinks[*sink] = path;
    // Opening keeps text already in the file, so reopening a path appends to it.
    fake::T().files[path]; // created, empty
    return true;
}

KovHandle PlatformTraceStandardError() { return 2; }

bool PlatformTraceWrite(KovHandle sink, const char *text, uint32_t length)
{
    auto it = fake::T().sinks.find(sink);
    // Handle 2 writes to the pseudo-file "stderr" with no open sink; any other closed or unknown
    // sink fails.
    const std::string path = sink == 2 ? "stderr" : it == fake::T().sinks.end() ? "" : it->second;
    if (path.empty())
        return false;
    fake::T().files[path].append(text, length);
    return true;
}

// Closing keeps the file's text, so TraceFile can still read it.
void PlatformTraceClose(KovHandle sink) { fake::T().sinks.erase(sink); }

} // namespace kov
