// kovlyn scan: a one-word read at every station the address text can spell,
// listing those that answer.
#include "commands.h"

#include <cstdio>

#include <fmt/format.h>

#include "messages.h"
#include "system.h"

namespace kovcli {

int RunScan(const GlobalOptions &g, const ScanArgs &a)
{
    LineOptions line;
    KovMainFunction entry = nullptr;
    if (const int exit = StartOnPort(g, a.line, line, entry); exit != kExitOk)
        return exit;
    Driver driver(entry);
    // Check the point once, with a station that always fits.
    Point probe;
    if (const int32_t r = ParseForTransfer(driver, "00" + a.point, 1, probe); r != KOV_OK)
        return ExitCodeForResult(r);
    if (probe.info.bitNumber != 255 || probe.info.fileType == 'F') {
        Say("scan reads one word: give a word point without a bit (for example N0070000)");
        return kExitUsage;
    }
    SetQuiet(true);
    Channel channel(driver);
    if (!OpenOrSay(channel, line, true))
        return kExitFailed;
    const bool bar = os::IsTerminal(stderr);
    const std::vector<std::string> stations = ScanStationTexts();
    std::vector<std::string> found;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < stations.size(); ++i) {
        if (bar) {
            std::fprintf(stderr, "\r%s %2zu/%zu station %s", ProgressBar(static_cast<int>(i),
                         static_cast<int>(stations.size()), 40).c_str(), i, stations.size(), stations[i].c_str());
            std::fflush(stderr);
        }
        Point p;
        if (driver.ParseAuto(stations[i] + a.point, 1, p) != KOV_OK)
            continue;
        std::vector<Value> values;
        const int32_t result = channel.Read(p, values);
        const StatusReport report = ReadStatusMessages(TakeMessages());
        std::string what;
        if (result == KOV_OK)
            what = fmt::format("{} = {}", ElementLabel(p, 0), FormatValue(p, values[0]));
        else if (report.sts && (*report.sts & 0xFF) > 8)
            what = fmt::format("answers with {}", ShortFailure(result, report));
        else
            continue;
        found.push_back(fmt::format("station {} ({:2}): {}", stations[i], p.info.station, what));
    }
    if (bar)
        std::fprintf(stderr, "\r%s %zu/%zu done in %.1f s\x1b[K\n", ProgressBar(1, 1, 40).c_str(),
                     stations.size(), stations.size(), MsSince(start) / 1000.0);
    for (const std::string &f : found)
        std::printf("%s\n", f.c_str());
    if (found.empty()) {
        Say(fmt::format("no station answered on {} within {} ms; a slow line or a busy Data Highway needs a longer "
                        "--timeout (e.g. 200)",
                        a.line.port, line.timeout * 10));
        return kExitFailed;
    }
    std::printf("%zu station%s answered\n", found.size(), found.size() == 1 ? "" : "s");
    return kExitOk;
}

} // namespace kovcli
