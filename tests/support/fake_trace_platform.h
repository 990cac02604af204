// A scripted stand-in for the trace platform calls (src/serial/platform_trace.h),
// part of kovlyn_fake_platform. The environment is a map, trace files are
// strings, and the clock moves only when the fake line makes time pass: a
// Sleep by its milliseconds, a read that meets silence by the read timeout.
#ifndef KOVLYN_TESTS_FAKE_TRACE_PLATFORM_H
#define KOVLYN_TESTS_FAKE_TRACE_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace fake {

// Forgets the environment and the files; the clock starts again at 1 s.
// Sinks the driver still holds then write nowhere.
void ResetTrace();
void SetEnv(const std::string &name, const std::string &value);
void UnsetEnv(const std::string &name);
// Opening this path for the trace fails (error 13).
void SetUnwritable(const std::string &path);
// Everything written to the path ("stderr" for standard error).
std::string TraceFile(const std::string &path);
void AdvanceClock(uint64_t micros);
uint64_t Clock();
size_t OpenSinks();

} // namespace fake

#endif
