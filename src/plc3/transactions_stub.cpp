// Placeholder handlers until the transfer commands land.
#include "entry/handlers.h"
namespace kov {
int32_t ReadValue(DriverRequest *) { return KOV_FAILED; }
int32_t ReadBlock(DriverRequest *) { return KOV_FAILED; }
int32_t WriteValue(DriverRequest *) { return KOV_FAILED; }
int32_t WriteBlock(DriverRequest *) { return KOV_FAILED; }
} // namespace kov
