// kovlyn write: one value, or a block when given several. A block of more
// than one request's worth (63 floats, 127 words) is sent request by request,
// so a failure partway can name what was written.
#include "commands.h"

#include <cstdio>

#include <fmt/format.h>

#include "messages.h"

namespace kovcli {

// Parses every value, opens the link and writes the block in requests. On failure it reports which
// elements were written, and on success it echoes each value.
int RunWrite(const GlobalOptions &g, const WriteArgs &a)
{
    if (!CheckPortFirst("write", a.line.port, {a.address}))
        return kExitUsage;
    // The count is checked before the port is started, so a bad count never touches the line.
    if (a.values.empty() || a.values.size() > 120) {
        Say("give 1 to 120 values");
        return kExitUsage;
    }
    LineOptions line;
    KovMainFunction entry = nullptr;
    if (const int exit = StartOnPort(g, a.line, line, entry); exit != kExitOk)
        return exit;
    SetQuiet(g.quiet);
    Driver driver(entry);
    const int count = static_cast<int>(a.values.size());
    if (count > 1 && (GuessKind(a.address) == PointKind::Bit || a.address.find('/') != std::string::npos)) {
        Say("a bit point takes one value, 0 or 1");
        return kExitUsage;
    }
    Point p;
    // count makes the point cover the whole block.
    if (const int exit = ResolvePoint(driver, a.address, a.station, count, p); exit != kExitOk)
        return exit;
    std::vector<Value> values(a.values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        std::string error;
        // All values are parsed before the link opens, so one bad value means nothing is written.
        if (!ParseValue(p, a.values[i], values[i], error)) {
            Say(error);
            return kExitUsage;
        }
    }
    LinkSession session(driver, a.link);
    if (!session.Open(line, false))
        return kExitFailed;
    const auto start = std::chrono::steady_clock::now();
    size_t written = 0;
    // written receives the number of elements stored by the requests that completed.
    const int32_t result = session.channel().WriteInParts(p, values, written);
    const std::vector<TraceEvent> events = session.TakeEvents();
    if (result != KOV_OK) {
        session.SayFailure("write", PointTitle(p), MsSince(start), result, events);
        // Suppose 100 floats are sent in requests of at most 63 and the second request fails. Then
        // elements 0 to 62 are reported written, and element 63 onward is not.
        if (written > 0)
            std::fprintf(stderr, "  written: %s .. %s (%zu of %zu values, in requests of at most %d); "
                                 "not written: %s and after\n",
                         ElementLabel(p, 0).c_str(), ElementLabel(p, static_cast<int>(written) - 1).c_str(), written,
                         values.size(), ElementsPerRequest(p), ElementLabel(p, static_cast<int>(written)).c_str());
        else if (values.size() > 1)
            std::fprintf(stderr, "  nothing written: the first request (%s ..) failed\n", ElementLabel(p, 0).c_str());
        return ExitCodeForResult(result);
    }
    for (size_t i = 0; i < values.size(); ++i)
        std::printf("%s <- %s\n", ElementLabel(p, static_cast<int>(i)).c_str(), FormatValue(p, values[i]).c_str());
    return kExitOk;
}

} // namespace kovcli
