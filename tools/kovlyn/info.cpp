// kovlyn info: the driver's own description (command 14).
#include "commands.h"

#include <cstdio>

#include <fmt/format.h>

#include "cp437.h"

namespace kovcli {

// Any describe failure is turned into an exit code by ExitCodeForResult.
int RunInfo(const GlobalOptions &g)
{
    KovMainFunction entry = LoadDriverOrSay(g);
    if (!entry)
        return kExitFailed;
    Driver driver(entry);
    DriverInfo info{};
    const int32_t result = driver.Describe(info);
    if (result != KOV_OK) {
        Say(fmt::format("describe failed: result {}", ResultText(result)));
        return ExitCodeForResult(result);
    }
    // The banner is converted from code page 437 to UTF-8 before printing, and a null banner is
    // skipped.
    if (info.banner)
        std::fputs(Cp437ToUtf8(info.banner).c_str(), stdout);
    std::printf("\n");
    std::printf("driver        %s\n", info.driverName ? info.driverName : "(none)");
    const LineParams &l = info.defaultLine;
    static const char *const parity[] = {"none", "odd", "even", "mark", "space"};
    static const char *const stop[] = {"1", "1.5", "2"};
    // Parity and stop-bit codes index small name tables, and out-of-range codes print "?". "bit"
    // takes an "s" for every stop-bit code except 0.
    std::printf("default line  %u baud, %u data bits, parity %s, %s stop bit%s\n", l.baud, l.dataBits,
                l.parity < 5 ? parity[l.parity] : "?", l.stopBits < 3 ? stop[l.stopBits] : "?",
                l.stopBits == 0 ? "" : "s");
    std::printf("host values   %u %u %u %u\n", info.hostValue1, info.hostValue2, info.hostValue3, info.hostValue4);
    return kExitOk;
}

} // namespace kovcli
