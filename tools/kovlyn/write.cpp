// kovlyn write: one value, or a block when given several.
#include "commands.h"

#include "messages.h"

namespace kovcli {

int RunWrite(const GlobalOptions &g, const WriteArgs &a)
{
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
    return TransferOnPort(driver, line, p, values, true);
}

} // namespace kovcli
