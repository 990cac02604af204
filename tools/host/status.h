// Result codes and the status bytes of a controller's reply in words, read
// from the driver's messages, and a failed transfer explained.
#ifndef KOVLYN_TOOLS_HOST_STATUS_H
#define KOVLYN_TOOLS_HOST_STATUS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovhost {

// "0 success", "1 rejected", "2 failed".
std::string ResultText(int32_t result);

// Words for a DF1 STS byte (non-zero): "illegal command or format" for 0x10.
std::string StatusText(unsigned sts);
// Words for an extended status byte (after STS 0xF0).
std::string ExtStatusText(unsigned ext);

// What the driver said about one failed transfer, gathered from its messages.
struct StatusReport {
    std::optional<unsigned> sts; // last "Status Error" value
    std::optional<unsigned> ext; // last "EXT Status Error" value
    int statusLines = 0;         // how many "Status Error" lines there were
};
// Scans driver messages for "RIREDI : Status Error: STS = %X" and
// "RIREDI : EXT Status Error: STS = %X".
StatusReport ReadStatusMessages(const std::vector<std::string> &messages);
// Explains a failed transfer in a few lines: the result code, the status in
// words, and what to look at.
std::vector<std::string> ExplainFailure(int32_t result, const StatusReport &report);
// A one-line summary of a failure for tables.
std::string ShortFailure(int32_t result, const StatusReport &report);

} // namespace kovhost

#endif
