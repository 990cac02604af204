/*
 * Turns line settings as given (LineArgs) into the driver's codes (LineOptions), checking one
 * field after another. CheckLine stops at the first bad field, so on failure out is filled only up
 * to that point.
 */
#include "line.h"

#include <fmt/format.h>

namespace kovhost {

std::optional<uint16_t> ParityCode(const std::string &name)
{
    static const char *const names[] = {"none", "odd", "even", "mark", "space"};
    for (uint16_t i = 0; i < 5; ++i)
        if (name == names[i] || (name.size() == 1 && name[0] == names[i][0] - 32) ||
            (name.size() == 1 && name[0] == names[i][0]))
            return i;
    return std::nullopt;
}

std::optional<uint16_t> StopBitsCode(const std::string &text)
{
    if (text == "1")
        return 0;
    if (text == "1.5")
        return 1;
    if (text == "2")
        return 2;
    return std::nullopt;
}

uint32_t TimeoutHundredths(uint32_t milliseconds)
{
    // Rounds up to whole hundredths: 1000 ms gives 100 and 1 ms gives 1. 0 ms would give 0, so it
    // is raised to 1.
    const uint32_t h = (milliseconds + 9) / 10;
    return h == 0 ? 1 : h;
}

bool CheckLine(const LineArgs &a, LineOptions &out, std::string &error)
{
    // Copied before the empty check, so out.port holds the name even when the check fails.
    out.port = a.port;
    if (a.port.empty()) {
        error = "the port name is empty";
        return false;
    }
    if (a.baud == 0 || a.baud > 65535) {
        error = fmt::format("--baud {} is out of range (1..65535)", a.baud);
        return false;
    }
    out.baud = static_cast<uint16_t>(a.baud);
    if (a.dataBits < 5 || a.dataBits > 8) {
        error = fmt::format("--data-bits {} is out of range (5..8)", a.dataBits);
        return false;
    }
    out.dataBits = static_cast<uint16_t>(a.dataBits);
    auto parity = ParityCode(a.parity);
    if (!parity) {
        error = fmt::format("--parity {}: use none, odd, even, mark or space", a.parity);
        return false;
    }
    out.parity = *parity;
    auto stop = StopBitsCode(a.stopBits);
    if (!stop) {
        error = fmt::format("--stop-bits {}: use 1, 1.5 or 2", a.stopBits);
        return false;
    }
    out.stopBits = *stop;
    out.timeout = TimeoutHundredths(a.timeoutMs);
    // The channel goes into a 32-bit field, so only the upper bound needs a check.
    if (a.channel > 99999) {
        error = fmt::format("--channel {} is out of range (0..99999)", a.channel);
        return false;
    }
    out.channel = a.channel;
    return true;
}

} // namespace kovhost
