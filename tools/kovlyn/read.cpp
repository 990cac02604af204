// kovlyn read: one point or a block.
#include "commands.h"

#include "messages.h"

namespace kovcli {

int RunRead(const GlobalOptions &g, const ReadArgs &a)
{
    LineOptions line;
    KovMainFunction entry = nullptr;
    if (const int exit = StartOnPort(g, a.line, line, entry); exit != kExitOk)
        return exit;
    SetQuiet(g.quiet);
    Driver driver(entry);
    if (a.count > 1 && GuessKind(a.address) == PointKind::Bit) {
        Say("a bit point is read one bit at a time; leave out --count");
        return kExitUsage;
    }
    Point p;
    if (const int32_t r = ParseForTransfer(driver, a.address, a.count, p); r != KOV_OK)
        return ExitCodeForResult(r);
    std::vector<Value> values;
    return TransferOnPort(driver, line, p, values, false);
}

} // namespace kovcli
