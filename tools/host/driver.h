// The driver as a host sees it: one KovMain function, loaded at run time
// (loader_posix.cpp, loader_win32.cpp, which also export the host's `err`),
// and the commands that need no open channel: describe (14) and the address
// checks (3 and 4). Transfers go through a Channel (channel.h).
#ifndef KOVLYN_TOOLS_HOST_DRIVER_H
#define KOVLYN_TOOLS_HOST_DRIVER_H

#include <cstdint>
#include <string>

#include "kovlyn/kovlyn.h"

#include "points.h"

namespace kovhost {

using KovMainFunction = int32_t(KOV_CALL *)(DriverRequest *);

// The file name of the driver on this system: libkovlyn.so, kovlyn.dll.
const char *DriverFileName();
// Loads the driver and finds KovMain. On failure returns nullptr and an error text.
KovMainFunction LoadDriver(const std::string &path, std::string &error);
// Loads `given`, or when it is empty the driver next to the program (or one
// or two folders up), else `buildTreePath` when not empty. On failure returns
// nullptr and says why ("cannot find the driver ...").
KovMainFunction FindDriver(const std::string &given, const std::string &buildTreePath, std::string &error);

class Driver {
public:
    explicit Driver(KovMainFunction kovMain) : kovMain_(kovMain) {}

    // One KovMain call on `channel` (a scratch block when null).
    int32_t Call(int32_t command, void *params, ChannelBlock *channel = nullptr, uint32_t channelNumber = 0);

    int32_t Describe(DriverInfo &info);
    // Command 3 with the kind's code, or command 4 when `count` is above 1.
    int32_t ParsePoint(const std::string &text, PointKind kind, int count, Point &out);
    // Tries the kind that suits the text, as a host configured for it would.
    int32_t ParseAuto(const std::string &text, int count, Point &out);

private:
    KovMainFunction kovMain_;
    ChannelBlock scratch_{};
};

} // namespace kovhost

#endif
