// Placeholder handlers until the channel commands land.
#include "entry/handlers.h"
namespace kov {
// Every channel command, and command 14, returns KOV_FAILED here, so a host linked with these
// handlers sees each open, purge, close, reopen, reconfigure and describe fail.
int32_t OpenChannel(DriverRequest *) { return KOV_FAILED; }
int32_t PurgeInput(DriverRequest *) { return KOV_FAILED; }
int32_t CloseChannel(DriverRequest *) { return KOV_FAILED; }
int32_t ClosePort(DriverRequest *) { return KOV_FAILED; }
int32_t ReopenPort(DriverRequest *) { return KOV_FAILED; }
int32_t DescribeDriver(DriverRequest *) { return KOV_FAILED; }
int32_t ReconfigurePort(DriverRequest *) { return KOV_FAILED; }
} // namespace kov
