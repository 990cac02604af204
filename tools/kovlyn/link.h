// A channel as kovlyn's commands open it: the driver's wire trace on (a
// private file, or --trace-file), the own station (--own-station, or the
// station file said once), a random first transaction number; failures of
// the open and of each transfer explained from the trace.
#ifndef KOVLYN_TOOLS_KOVLYN_LINK_H
#define KOVLYN_TOOLS_KOVLYN_LINK_H

#include <string>
#include <vector>

#include "cli.h"
#include "counters.h"
#include "diagnosis.h"
#include "trace.h"

namespace kovcli {

// The link options of every command on a port.
struct LinkArgs {
    bool trace = false;    // --trace: decoded frames on standard error
    std::string traceFile; // --trace-file: the raw trace kept here
    int ownStation = 0;    // --own-station 1..63; 0: from the station file
};

class LinkSession {
public:
    LinkSession(Driver &driver, const LinkArgs &args) : args_(args), channel_(driver) {}
    LinkSession(const LinkSession &) = delete;
    LinkSession &operator=(const LinkSession &) = delete;

    // Opens the channel. On failure prints the cause (first the driver's kept
    // messages when `showMessages`) and returns false.
    bool Open(const LineOptions &line, bool showMessages);
    Channel &channel() { return channel_; }

    // The trace events since the last call (the last transfer's); printed
    // decoded on standard error with --trace.
    std::vector<TraceEvent> TakeEvents();
    // Prints "kovlyn: <op> of <point> failed after N ms: <cause>", the
    // attempts, what to do, and the driver's result and status. Returns the
    // cause in a few words (for the JSON and CSV "error" field).
    std::string SayFailure(const std::string &op, const std::string &point, double ms, int32_t result,
                           const std::vector<TraceEvent> &events);

private:
    LinkArgs args_;
    Channel channel_;
    TraceSession trace_;
    bool tracing_ = false;
    bool rawToStderr_ = false; // KOVLYN_TRACE=stderr was set by the user
    uint64_t origin_ = 0; // t of the first event shown
};

// "<cwd>/rirEDI01.int": the station file the driver looks for on channel n.
std::string StationFilePath(uint32_t channel);
// A random transaction number to start a channel at.
uint16_t RandomFirstTns();

} // namespace kovcli

#endif
