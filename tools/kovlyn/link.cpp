/*
 * A LinkSession opens a channel with a trace running. The trace goes to --trace-file or to
 * KOVLYN_TRACE. Before opening it sets the own station and a random first transaction number, and
 * says once when no station file exists. If the open fails, the trace events gathered during the
 * open are diagnosed into a cause. TakeEvents drains those events and echoes them as asked.
 * SayFailure turns a failed transfer into a message and a short failure text.
 */
#include "link.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "messages.h"
#include "system.h"

#ifdef _WIN32
#include <direct.h>
// On Windows getcwd is mapped to _getcwd, so StationFilePath calls one name on both systems.
#define getcwd _getcwd
#else
#include <unistd.h>
#endif

namespace kovcli {

namespace {

// The driver logs a missing station file on every open; kovlyn says it once,
// with the path.
bool g_stationFileSaid = false;

void SayStationFile(const LineOptions &line, const LinkArgs &args)
{
    // The driver's line is hidden on every call, before any early return, even when no notice is
    // printed. The notice is skipped when --own-station is given, when it was already said, and
    // for port "NUL".
    HideMessages("Can not find rirEDInn.int");
    if (args.ownStation != 0 || g_stationFileSaid || line.port == "NUL")
        return;
    const std::string path = StationFilePath(line.channel);
    if (os::FileExists(path))
        return;
    g_stationFileSaid = true;
    Say(fmt::format("no station file {}: the own station is 8 (--own-station sets another)", path));
}

} // namespace

std::string StationFilePath(uint32_t channel)
{
    char cwd[4096];
    // If getcwd fails, the directory is "." instead. The separator is a backslash only when the
    // directory already contains one. For example, channel 1 in /work gives /work/rirEDI01.int.
    const std::string dir = getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
    const char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
    return fmt::format("{}{}rirEDI{:02d}.int", dir, sep, static_cast<int32_t>(channel));
}

uint16_t RandomFirstTns()
{
    std::random_device device;
    // The random value is cut to 16 bits, so separate sessions usually start at different
    // transaction numbers.
    return static_cast<uint16_t>(device());
}

bool LinkSession::Open(const LineOptions &line, bool showMessages)
{
    // A KOVLYN_TRACE the user set keeps working: a file is followed where it
    // is, standard error gets the raw lines as they are read back.
    std::string keep = args_.traceFile;
    const char *given = std::getenv("KOVLYN_TRACE");
    // --trace-file wins over the variable, and an empty variable is ignored. The value "stderr"
    // echoes raw lines; any other value is a file to follow.
    if (keep.empty() && given != nullptr && *given != '\0') {
        if (std::string(given) == "stderr")
            rawToStderr_ = true;
        else
            keep = given;
    }
    std::string error;
    // If the trace cannot start, the open still goes ahead, and TakeEvents returns nothing.
    tracing_ = trace_.Start(keep, error);
    if (!tracing_)
        Say(error + "; failures are explained without the trace");
    if (args_.ownStation != 0)
        channel_.SetOwnStation(args_.ownStation);
    channel_.SetFirstTns(RandomFirstTns());
    SayStationFile(line, args_);
    const int32_t result = channel_.Open(line);
    // Events are drained whether or not the open worked, so they are echoed and are available for
    // diagnosis. On success the driver's messages are discarded.
    const std::vector<TraceEvent> events = TakeEvents();
    if (result == KOV_OK) {
        TakeMessages();
        return true;
    }
    if (showMessages)
        for (const std::string &m : TakeMessages())
            Say(m);
    const Cause cause = DiagnoseOpen(GatherOpenFacts(line, events));
    if (cause.kind == CauseKind::None) {
        Say(channel_.error());
        return false;
    }
    Say(cause.what);
    // CauseLines can repeat the cause's headline; that line was already said above.
    for (const std::string &l : CauseLines(cause))
        if (l != cause.what)
            std::fprintf(stderr, "  %s\n", l.c_str());
    return false;
}

std::vector<TraceEvent> LinkSession::TakeEvents()
{
    if (!tracing_)
        return {};
    std::vector<TraceEvent> events = trace_.Take();
    if (rawToStderr_)
        for (const std::string &line : trace_.lastLines())
            std::fprintf(stderr, "%s\n", line.c_str());
    if (args_.trace)
        for (const TraceEvent &e : events) {
            // The first event seen sets the origin, so every described event's time is relative to
            // the session's first event.
            if (origin_ == 0)
                origin_ = e.t;
            std::fprintf(stderr, "trace %s\n", DescribeEvent(e, origin_).c_str());
        }
    return events;
}

std::string LinkSession::SayFailure(const std::string &op, const std::string &point, double ms, int32_t result,
                                    const std::vector<TraceEvent> &events)
{
    const Cause cause = DiagnoseTransfer(events);
    const StatusReport report = ReadStatusMessages(TakeMessages());
    // With no cause, or only a status cause, the explanation comes from the result code and the
    // driver's status messages. Otherwise the trace's cause text is both printed and returned.
    if (cause.kind == CauseKind::None || cause.kind == CauseKind::Status) {
        Say(fmt::format("{} of {} failed after {:.0f} ms", op, point, ms));
        for (const std::string &l : ExplainFailure(result, report))
            std::fprintf(stderr, "  %s\n", l.c_str());
        return ShortFailure(result, report);
    }
    Say(fmt::format("{} of {} failed after {:.0f} ms: {}", op, point, ms, cause.what));
    for (const std::string &l : CauseLines(cause))
        if (l != cause.what)
            std::fprintf(stderr, "  %s\n", l.c_str());
    std::fprintf(stderr, "  result %s\n", ResultText(result).c_str());
    return cause.what;
}

} // namespace kovcli
