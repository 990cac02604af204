// The command handlers of the entry table. Each takes the whole request and
// returns a ResultCode; they live in the subsystem folders.
#ifndef KOVLYN_ENTRY_HANDLERS_H
#define KOVLYN_ENTRY_HANDLERS_H

#include <stdint.h>

#include "kovlyn/kovlyn.h"

namespace kov {

using Handler = int32_t (*)(DriverRequest *request);

// channel/
int32_t OpenChannel(DriverRequest *request);     // 1
int32_t PurgeInput(DriverRequest *request);      // 2
int32_t CloseChannel(DriverRequest *request);    // 11
int32_t ClosePort(DriverRequest *request);       // 12
int32_t ReopenPort(DriverRequest *request);      // 13
int32_t DescribeDriver(DriverRequest *request);  // 14
int32_t ReconfigurePort(DriverRequest *request); // 15
// address/
int32_t ParseAddress(DriverRequest *request);      // 3
int32_t CheckBlockAddress(DriverRequest *request); // 4
// plc3/
int32_t ReadValue(DriverRequest *request);  // 5
int32_t ReadBlock(DriverRequest *request);  // 6
int32_t WriteValue(DriverRequest *request); // 7
int32_t WriteBlock(DriverRequest *request); // 10

} // namespace kov

#endif
