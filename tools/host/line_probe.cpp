/*
 * Lists the settings a probe tries, names them, sizes a timeout for one try, and grades a try by
 * reading the driver's wire trace lines back through ParseTraceLine.
 */
#include "line_probe.h"

#include <algorithm>

#include <fmt/format.h>

#include "trace.h"

namespace kovhost {

std::vector<LineSetting> ProbeSettings()
{
    std::vector<LineSetting> settings;
    // Fastest first, each speed with parity none, even, then odd (codes 0, 2, 1): 8 speeds by 3
    // parities gives 24 settings.
    for (uint16_t baud : {38400, 19200, 9600, 4800, 2400, 1200, 600, 300})
        for (uint16_t parity : {0, 2, 1})
            settings.push_back({baud, parity});
    return settings;
}

std::string ParityName(uint16_t parity)
{
    static const char *const names[] = {"none", "odd", "even", "mark", "space"};
    return parity < 5 ? names[parity] : "?";
}

std::string SettingText(const LineSetting &s)
{
    // The parity code indexes the letters N, O, E, M, S, clamped to 4: baud 19200 with parity 2
    // gives "19200 8E1".
    return fmt::format("{} 8{}1", s.baud, "NOEMS"[std::min<uint16_t>(s.parity, 4)]);
}

uint32_t ExchangeTimeoutMs(uint32_t baud, bool parity, uint32_t marginMs)
{
    // A word read request is 21 bytes on the wire, the DLE ACK 2: the
    // longest single wait of the driver is for the ACK after the request.
    const double bits = 10.0 + (parity ? 1.0 : 0.0);
    // At 9600 baud with no parity, 23 bytes of 10 bits take 23.96 ms. Times 1.25 that is 29, plus
    // the 20 ms margin 49, rounded up to 50. A baud of 0 is counted as 1, so there is no division
    // by zero.
    const double wire = 23.0 * bits * 1000.0 / std::max<uint32_t>(baud, 1);
    const uint32_t ms = static_cast<uint32_t>(wire * 1.25) + marginMs;
    return (ms + 9) / 10 * 10;
}

const char *ProbeAnswerName(ProbeAnswer a)
{
    switch (a) {
    case ProbeAnswer::Replied: return "reply";
    case ProbeAnswer::Acknowledged: return "acknowledged";
    case ProbeAnswer::Refused: return "NAK";
    case ProbeAnswer::Garbage: return "noise";
    default: return "nothing";
    }
}

ProbeAnswer ClassifyTrace(const std::vector<std::string> &lines)
{
    ProbeAnswer best = ProbeAnswer::Nothing;
    TraceEvent e;
    for (const std::string &line : lines) {
        if (!ParseTraceLine(line, e) || e.ev != "rx")
            continue;
        const std::string &what = e.Get("what");
        ProbeAnswer a = ProbeAnswer::Garbage;
        if (what == "frame")
            a = ProbeAnswer::Replied;
        else if (what == "ack")
            a = ProbeAnswer::Acknowledged;
        else if (what == "nak" || what == "enq")
            a = ProbeAnswer::Refused;
        // ProbeAnswer is declared from weakest to strongest, so max keeps the best answer over all
        // rx lines. An rx line whose what is none of the known words counts as garbage.
        best = std::max(best, a);
    }
    return best;
}

} // namespace kovhost
