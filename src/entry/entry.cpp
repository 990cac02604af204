// The exported entry point and the command table.
#include "entry/handlers.h"

namespace kov {
namespace {

// Slot i holds the handler of command code i + 1; 8 and 9 have none.
const Handler kCommandTable[15] = {
    OpenChannel,       // 1
    PurgeInput,        // 2
    ParseAddress,      // 3
    CheckBlockAddress, // 4
    ReadValue,         // 5
    ReadBlock,         // 6
    WriteValue,        // 7
    nullptr,           // 8
    nullptr,           // 9
    WriteBlock,        // 10
    CloseChannel,      // 11
    ClosePort,         // 12
    ReopenPort,        // 13
    DescribeDriver,    // 14
    ReconfigurePort,   // 15
};

} // namespace
} // namespace kov

extern "C" int32_t KOV_CALL KovMain(DriverRequest *request)
{
    if (request == nullptr)
        return KOV_FAILED;
    const int32_t code = request->command;
    if (code < 1 || code > 15)
        return KOV_FAILED;
    const kov::Handler handler = kov::kCommandTable[code - 1];
    if (handler == nullptr)
        return KOV_FAILED;
    return handler(request);
}
