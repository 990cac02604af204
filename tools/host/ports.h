// What the system can tell about a serial port that would not open: which
// ports exist, who holds one, whether this user may open it, and which line
// setting it refuses. One file per system (ports_posix.cpp, ports_win32.cpp).
#ifndef KOVLYN_TOOLS_HOST_PORTS_H
#define KOVLYN_TOOLS_HOST_PORTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "line.h"

namespace kovhost {
namespace os {

// What an OS error code of a failed open means on this system.
enum class OpenError { Missing, NoPermission, Busy, Refused, NotSerial, Other };
OpenError ClassifyOpenError(int32_t status, uint32_t oserr);
// The OS's words for an error code ("No such file or directory").
std::string ErrorText(uint32_t oserr);

// The serial ports that exist: /dev/ttyS* (those with a UART), ttyUSB*,
// ttyACM*, and the /dev/serial/by-id names; COMn on Windows.
std::vector<std::string> ListSerialPorts();

// A process that holds a port open or locked.
struct Holder {
    long pid = 0;
    std::string name; // its command name
};
// Holders found through /proc (open descriptors, then flock locks); none
// where the system does not tell.
std::vector<Holder> PortHolders(const std::string &port);

// Why this user may not open the port: "/dev/ttyS0 is crw-rw---- root:dialout,
// and you (alice) are not in the group dialout", or "" when it cannot tell.
std::string AccessProblem(const std::string &port);
// The group that owns the device ("dialout"), or "".
std::string DeviceGroup(const std::string &port);

// The first line setting the device will not take, in words ("parity even"),
// or "" when each setting alone is taken. Settings the system cannot express
// at all (a rate without a code, 1.5 stop bits on Linux) are named without
// touching the device.
std::string RefusedLineSetting(const LineOptions &line);

} // namespace os
} // namespace kovhost

#endif
