// Line settings: as a user types them or a configuration names them, checked,
// and as the driver takes them (command 1).
#ifndef KOVLYN_TOOLS_HOST_LINE_H
#define KOVLYN_TOOLS_HOST_LINE_H

#include <cstdint>
#include <optional>
#include <string>

namespace kovhost {

// Line settings as given, before they are checked.
struct LineArgs {
    std::string port;
    uint32_t baud = 9600;
    uint32_t dataBits = 8;
    std::string parity = "none"; // none odd even mark space
    std::string stopBits = "1";  // 1 1.5 2
    uint32_t timeoutMs = 1000;
    uint32_t channel = 1;
};

// Line settings as the driver takes them.
struct LineOptions {
    std::string port;
    uint16_t baud = 9600;
    uint16_t dataBits = 8;
    uint16_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
    uint16_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint32_t timeout = 100; // hundredths of a second
    uint32_t channel = 1;   // names the station file rirEDInn.int
};

// Checks the settings; false with the problem in `error` ("--baud 0 is out of
// range (1..65535)").
bool CheckLine(const LineArgs &a, LineOptions &out, std::string &error);

std::optional<uint16_t> ParityCode(const std::string &name); // none odd even mark space
std::optional<uint16_t> StopBitsCode(const std::string &text); // 1 1.5 2
// A read timeout in milliseconds as hundredths of a second, rounded up, at least 1.
uint32_t TimeoutHundredths(uint32_t milliseconds);

} // namespace kovhost

#endif
