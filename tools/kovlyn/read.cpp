// kovlyn read: one point or a block.
#include "commands.h"

#include <cstdio>

#include <fmt/format.h>

#include "messages.h"

namespace kovcli {

int RunRead(const GlobalOptions &g, const ReadArgs &a)
{
    LineOptions line;
    if (!MakeLineOptions(a.line, line))
        return kExitUsage;
    KovMainFunction entry = LoadDriverOrSay(g);
    if (!entry)
        return kExitFailed;
    SetQuiet(g.quiet);
    Driver driver(entry);
    if (a.count > 1 && GuessKind(a.address) == PointKind::Bit) {
        Say("a bit point is read one bit at a time; leave out --count");
        return kExitUsage;
    }
    Point p;
    if (const int32_t r = ParseForTransfer(driver, a.address, a.count, p); r != KOV_OK)
        return ExitCodeForResult(r);
    Channel channel(driver);
    if (channel.Open(line) != KOV_OK) {
        Say(channel.error());
        return kExitFailed;
    }
    TakeMessages();
    std::vector<Value> values;
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = channel.Read(p, values);
    const double ms = MsSince(start);
    if (result != KOV_OK) {
        Say(fmt::format("read of {} failed after {:.0f} ms", PointTitle(p), ms));
        for (const std::string &l : ExplainLastFailure(result))
            std::fprintf(stderr, "  %s\n", l.c_str());
        return ExitCodeForResult(result);
    }
    for (size_t i = 0; i < values.size(); ++i)
        std::printf("%s = %s\n", ElementLabel(p, static_cast<int>(i)).c_str(), FormatValue(p, values[i]).c_str());
    return kExitOk;
}

} // namespace kovcli
