#include "commands.h"

namespace kovcli {

int RunDemo(const GlobalOptions &, const DemoArgs &)
{
    return kExitFailed;
}

} // namespace kovcli
