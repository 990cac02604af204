// Windows: COM ports from the device namespace. Windows does not say who
// holds a port, and a port refuses line settings only as a whole.
#include <windows.h>

#include <fmt/format.h>

#include "ports.h"

namespace kovhost {
namespace os {

OpenError ClassifyOpenError(int32_t status, uint32_t oserr)
{
    if (status == 5)
        return OpenError::Refused;
    if (status == 4 || oserr == ERROR_INVALID_FUNCTION)
        return OpenError::NotSerial;
    switch (oserr) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return OpenError::Missing;
    // A COM port another program has open reports access denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return OpenError::Busy;
    default: return OpenError::Other;
    }
}

std::string ErrorText(uint32_t oserr)
{
    char text[256] = "";
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, oserr, 0, text,
                                   sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? fmt::format("error {}", oserr) : s;
}

std::vector<std::string> ListSerialPorts()
{
    std::vector<std::string> ports;
    char target[512];
    for (int i = 1; i <= 256; ++i) {
        const std::string name = fmt::format("COM{}", i);
        if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0)
            ports.push_back(name);
    }
    return ports;
}

std::vector<Holder> PortHolders(const std::string &) { return {}; }
std::string AccessProblem(const std::string &) { return ""; }
std::string DeviceGroup(const std::string &) { return ""; }

std::string RefusedLineSetting(const LineOptions &line)
{
    if (line.stopBits == 1 && line.dataBits != 5)
        return "1.5 stop bits (a UART allows them only with 5 data bits)";
    return "";
}

} // namespace os
} // namespace kovhost
