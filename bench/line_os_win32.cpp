// Windows side of the line benchmark: thread CPU time. The controller is
// served from outside (plc3sim behind a COM port under Wine), so there is no
// simulator in the process; the driver is loaded by the host library.
#include "line_bench.h"

#include <windows.h>

#include <cstdio>

namespace bench {

double ThreadCpuMicros()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    const auto micros = [](const FILETIME &t) {
        return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 10.0;
    };
    return micros(kernel) + micros(user);
}

double ThreadWaits() { return 0; }

const char *PlatformName() { return "wine"; }

const char *DefaultDriverPath() { return "kovlyn.dll"; }

bool RunAgainstSimulator(KovMainFunction, unsigned, const std::vector<const Case *> &, const Budget &,
                         std::vector<Row> &, std::string &)
{
    return false;
}

} // namespace bench
