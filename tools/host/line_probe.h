// Finding the line settings of an interface: which settings to try, how long
// one try may take at a speed, and what the driver's wire trace says about a
// try (did the interface acknowledge the frame, refuse it, or stay silent).
// The driver itself cannot tell "acknowledged but no reply" from "nothing at
// all" in its result; its trace can.
#ifndef KOVLYN_TOOLS_HOST_LINE_PROBE_H
#define KOVLYN_TOOLS_HOST_LINE_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kovhost {

struct LineSetting {
    uint16_t baud;
    uint16_t parity; // 0 none, 1 odd, 2 even
};
// 38400 down to 300, each with parity none, even, odd.
std::vector<LineSetting> ProbeSettings();
std::string ParityName(uint16_t parity); // "none", "odd", "even", "mark", "space"
// "19200 8E1"
std::string SettingText(const LineSetting &s);

// A read timeout (ms) that covers a one-word exchange at `baud` with 8 data
// bits, the parity bit and one stop bit: the request and the reply's first
// bytes on the wire, with `marginMs` for the interface to turn round. A
// multiple of 10. Probing a line needs only the interface's ACK (a small
// margin, kProbeMarginMs); a read of a station also waits for the station
// across the highway and for a busy host (kStationMarginMs).
constexpr uint32_t kProbeMarginMs = 20;
constexpr uint32_t kStationMarginMs = 60;
uint32_t ExchangeTimeoutMs(uint32_t baud, bool parity, uint32_t marginMs = kProbeMarginMs);

enum class ProbeAnswer { Nothing, Garbage, Refused, Acknowledged, Replied };
// "nothing", "noise", "NAK", "acknowledged", "reply".
const char *ProbeAnswerName(ProbeAnswer a);
// The strongest answer in the wire trace lines of one try: a reply frame, a
// DLE ACK, a DLE NAK or ENQ (refused: the interface is there but did not take
// the frame), bytes that are none of these (garbage), or nothing.
ProbeAnswer ClassifyTrace(const std::vector<std::string> &lines);

} // namespace kovhost

#endif
