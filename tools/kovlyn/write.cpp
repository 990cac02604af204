// kovlyn write: one value, or a block when given several.
#include "commands.h"

#include <cstdio>

#include <fmt/format.h>

#include "messages.h"

namespace kovcli {

int RunWrite(const GlobalOptions &g, const WriteArgs &a)
{
    LineOptions line;
    if (!MakeLineOptions(a.line, line))
        return kExitUsage;
    if (a.values.empty() || a.values.size() > 120) {
        Say("give 1 to 120 values");
        return kExitUsage;
    }
    KovMainFunction entry = LoadDriverOrSay(g);
    if (!entry)
        return kExitFailed;
    SetQuiet(g.quiet);
    Driver driver(entry);
    const int count = static_cast<int>(a.values.size());
    if (count > 1 && GuessKind(a.address) == PointKind::Bit) {
        Say("a bit point takes one value, 0 or 1");
        return kExitUsage;
    }
    Point p;
    if (const int32_t r = ParseForTransfer(driver, a.address, count, p); r != KOV_OK)
        return ExitCodeForResult(r);
    std::vector<Value> values(a.values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        std::string error;
        if (!ParseValue(p, a.values[i], values[i], error)) {
            Say(error);
            return kExitUsage;
        }
    }
    Channel channel(driver);
    if (channel.Open(line) != KOV_OK) {
        Say(channel.error());
        return kExitFailed;
    }
    TakeMessages();
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = channel.Write(p, values);
    const double ms = MsSince(start);
    if (result != KOV_OK) {
        Say(fmt::format("write of {} failed after {:.0f} ms", PointTitle(p), ms));
        for (const std::string &l : ExplainLastFailure(result))
            std::fprintf(stderr, "  %s\n", l.c_str());
        return ExitCodeForResult(result);
    }
    for (size_t i = 0; i < values.size(); ++i)
        std::printf("%s <- %s\n", ElementLabel(p, static_cast<int>(i)).c_str(), FormatValue(p, values[i]).c_str());
    return kExitOk;
}

} // namespace kovcli
