/*
 * Turns driver result codes and DF1 status bytes into words. ReadStatusMessages pulls the status
 * and extended status values out of the driver's message lines. ExplainFailure and ShortFailure
 * then combine that report with the result code: the first into several lines with hints when no
 * status came, the second into one line for tables. StatusText splits an STS byte into a high
 * (remote) nibble and a low (local) nibble, each looked up in a 16-entry table, while
 * ExtStatusText searches a sparse list of codes.
 */
#include "status.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace kovhost {

std::string ResultText(int32_t result)
{
    switch (result) {
    case 0: return "0 success";
    case 1: return "1 rejected";
    case 2: return "2 failed";
    default: return fmt::format("{} (unknown result code)", result);
    }
}

namespace {

// Local errors (low nibble of STS), reported by the interface module.
const char *const kLocalStatus[16] = {
    nullptr,
    "DST node is out of buffer space",
    "cannot guarantee delivery: the remote node does not acknowledge the command",
    "duplicate token holder detected",
    "local port is disconnected",
    "application layer timed out waiting for a response",
    "duplicate node detected",
    "station is offline",
    "hardware fault",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Remote errors (high nibble of STS), reported by the controller.
const char *const kRemoteStatus[16] = {
    nullptr,
    "illegal command or format",
    "host has a problem and will not communicate",
    "remote node host is missing, disconnected or shut down",
    "host could not complete the function due to a hardware fault",
    "addressing problem or memory protect rungs",
    "function not allowed due to command protection selection",
    "processor is in program mode",
    "compatibility mode file missing or communication zone problem",
    "remote node cannot buffer the command",
    "wait ACK (interface buffer full)",
    "remote node problem due to download",
    "wait ACK (interface buffer full)",
    nullptr,
    nullptr,
    "error code in the EXT STS byte",
};

// One extended status code with its text; the list has gaps, so it is searched rather than
// indexed.
struct ExtEntry {
    unsigned code;
    const char *text;
};

// Codes missing from this list, such as 0x1C or 0x20, fall through to "unassigned extended status
// code".
const ExtEntry kExtStatus[] = {
    {0x00, "not used"},
    {0x01, "a field has an illegal value"},
    {0x02, "fewer levels specified in the address than the minimum for any address"},
    {0x03, "more levels specified in the address than the system supports"},
    {0x04, "symbol not found"},
    {0x05, "symbol is of improper format"},
    {0x06, "address does not point to something usable"},
    {0x07, "file is wrong size"},
    {0x08, "cannot complete request, situation has changed since the start of the command"},
    {0x09, "data or file is too large"},
    {0x0A, "transaction size plus word address is too large"},
    {0x0B, "access denied, improper privilege"},
    {0x0C, "condition cannot be generated, resource is not available"},
    {0x0D, "condition already exists, resource is already available"},
    {0x0E, "command cannot be executed"},
    {0x0F, "histogram overflow"},
    {0x10, "no access"},
    {0x11, "illegal data type"},
    {0x12, "invalid parameter or invalid data"},
    {0x13, "address reference exists to deleted area"},
    {0x14, "command execution failure for unknown reason"},
    {0x15, "data conversion error"},
    {0x16, "scanner not able to communicate with 1771 rack adapter"},
    {0x17, "type mismatch"},
    {0x18, "1771 module response was not valid"},
    {0x19, "duplicated label"},
    {0x1A, "file is open; another node owns it"},
    {0x1B, "another node is the program owner"},
    {0x1E, "data table element protection violation"},
    {0x1F, "temporary internal problem"},
    {0x22, "remote rack fault"},
    {0x23, "timeout"},
    {0x24, "unknown error"},
};

} // namespace

std::string StatusText(unsigned sts)
{
    // Only the low byte is used, so higher bits passed in are ignored.
    sts &= 0xFF;
    if (sts == 0)
        return "success";
    // A nibble is 0..15, so both lookups stay inside their 16-entry tables; null entries turn into
    // the "unassigned" texts below.
    const char *remote = kRemoteStatus[sts >> 4];
    const char *local = kLocalStatus[sts & 0x0F];
    std::string text;
    // Example: 0x10 gives only "illegal command or format". 0x12 gives that text, then "; ", then
    // the local text for 2.
    if ((sts >> 4) != 0)
        text = remote ? remote : "unassigned remote error code";
    if ((sts & 0x0F) != 0) {
        if (!text.empty())
            text += "; ";
        text += local ? local : "unassigned local error code";
    }
    return text;
}

std::string ExtStatusText(unsigned ext)
{
    // The same byte masking as StatusText, so a wider value matches on its low byte.
    for (const ExtEntry &e : kExtStatus)
        if (e.code == (ext & 0xFF))
            return e.text;
    return "unassigned extended status code";
}

namespace {

std::optional<unsigned> HexAfter(const std::string &message, const char *prefix)
{
    // Returns the hex number right after `prefix`, or nothing when the message does not start with
    // it, no digits follow, or strtoul reports overflow. Example: "...STS = 10" yields 0x10.
    const size_t n = std::strlen(prefix);
    if (message.compare(0, n, prefix) != 0)
        return std::nullopt;
    const char *start = message.c_str() + n;
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(start, &end, 16);
    if (end == start || errno != 0)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

} // namespace

StatusReport ReadStatusMessages(const std::vector<std::string> &messages)
{
    StatusReport report;
    for (const std::string &m : messages) {
        if (auto sts = HexAfter(m, "RIREDI : Status Error: STS = ")) {
            report.sts = *sts;
            // A new status line drops any earlier extended status, so `ext` always belongs to the
            // status line before it, not to an older attempt.
            report.ext.reset();
            ++report.statusLines;
        } else if (auto ext = HexAfter(m, "RIREDI : EXT Status Error: STS = ")) {
            report.ext = *ext;
        }
    }
    return report;
}

std::vector<std::string> ExplainFailure(int32_t result, const StatusReport &report)
{
    std::vector<std::string> lines;
    lines.push_back(fmt::format("result {}", ResultText(result)));
    if (report.sts) {
        const unsigned sts = *report.sts & 0xFF;
        // Codes 1..8 come from the interface module; every other non-zero byte is labelled as the
        // controller's.
        const bool local = sts >= 1 && sts <= 8;
        lines.push_back(fmt::format("{} status STS 0x{:02X}: {}", local ? "interface (local)" : "controller", sts,
                                    StatusText(sts)));
        // 0xF0 means the remote nibble's "see EXT STS" case, so only then is the extended byte
        // explained.
        if (sts == 0xF0) {
            if (report.ext)
                lines.push_back(fmt::format("extended status EXT STS 0x{:02X}: {}", *report.ext & 0xFF,
                                            ExtStatusText(*report.ext)));
            else
                lines.push_back("extended status: not reported");
        }
        if (report.statusLines > 1)
            lines.push_back(fmt::format("the status came back on {} attempts", report.statusLines));
        // With a status present, the generic hints for results 1 and 2 below are not added.
        return lines;
    }
    if (result == 1)
        lines.push_back("the reply failed a check: it came from another station, carried another "
                        "transaction number, or failed its block check");
    else if (result == 2)
        lines.push_back("no valid reply: no answer within the timeout, a NAK or ENQ instead of a reply, "
                        "a reply cut short, or a write reply with a wrong block check; check the port, "
                        "the line settings, the cable and the station number");
    return lines;
}

std::string ShortFailure(int32_t result, const StatusReport &report)
{
    if (report.sts) {
        // The value is printed as reported and compared with 0xF0 without first masking it to a
        // byte.
        std::string text = fmt::format("STS 0x{:02X} {}", *report.sts, StatusText(*report.sts));
        if (*report.sts == 0xF0 && report.ext)
            text += fmt::format(": EXT 0x{:02X} {}", *report.ext, ExtStatusText(*report.ext));
        return text;
    }
    return result == 1 ? "rejected: reply failed a check" : "failed: no valid reply";
}

} // namespace kovhost
