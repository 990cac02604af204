// kovlyn scan: a one-word read at every station 0..63, listing those that
// answer. The reads are built from the point's fields, so stations the
// 13-column texts cannot spell (10-15, 26-31, ...) are reached too.
#include "commands.h"

#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "line_probe.h"
#include "messages.h"
#include "output.h"
#include "station_scan.h"
#include "system.h"

namespace kovcli {

namespace {

// Why a station stayed silent, in a few words for the scan's tally.
std::string SilenceKind(CauseKind kind)
{
    // The tally is keyed by these texts. Any cause kind not listed becomes "other", so different
    // causes can add to one count.
    switch (kind) {
    case CauseKind::NoAck: return "no acknowledgement";
    case CauseKind::AckedNoReply: return "acknowledged, no reply";
    case CauseKind::Nak: return "DLE NAK";
    case CauseKind::DeviceGone: return "I/O error";
    case CauseKind::FailedCheck: return "failed check";
    default: return "other";
    }
}

// The point to read: "N7:0" or the columns after the station ("N0070000").
int ScanPoint(Driver &driver, const std::string &text, Point &probe)
{
    // A table text such as "N7:0" is resolved for station "0". Column text gets "00" in front (for
    // example "N0070000" becomes "00N0070000") and takes its station from the text. Either way the
    // point is one element.
    const int exit = text.find(':') != std::string::npos ? ResolvePoint(driver, text, "0", 1, probe)
                                             : ResolvePoint(driver, "00" + text, "", 1, probe);
    if (exit != kExitOk)
        return exit;
    // A bit number other than 255 marks a bit point. F points are refused as well.
    if (probe.info.bitNumber != 255 || probe.info.fileType == 'F') {
        Say("scan reads one word: give a word point without a bit (for example N7:0)");
        return kExitUsage;
    }
    return kExitOk;
}

// Text output lists only the stations that answered, with their description. JSON and CSV give a
// row for every station, and value and error exclude each other by result.
void PrintAnswer(Format f, const StationAnswer &a)
{
    if (f == Format::Json) {
        JsonLine j;
        j.Integer("station", a.station).Text("octal", fmt::format("{:o}", a.station)).Bool("answered", a.answered);
        j.Text("point", ElementLabel(a.point, 0));
        if (a.result == KOV_OK)
            j.Raw("value", ValueJson(a.point, a.value));
        else
            j.Null("value").Text("error", a.what);
        // ms is cut to one decimal by truncation: 12.37 becomes 123.7, then 123 as a long, then
        // 12.3.
        std::printf("%s\n", j.Number("ms", static_cast<double>(static_cast<long>(a.ms * 10)) / 10).str().c_str());
    } else if (f == Format::Csv) {
        std::printf("%s\n", CsvRow({std::to_string(a.station), fmt::format("{:o}", a.station),
                                    a.answered ? "yes" : "no", ElementLabel(a.point, 0),
                                    a.result == KOV_OK ? ValuePlain(a.point, a.value) : "",
                                    a.result == KOV_OK ? "" : a.what})
                                .c_str());
    } else if (a.answered) {
        std::printf("%s: %s\n", StationLabel(a.station).c_str(), a.what.c_str());
    }
}

} // namespace

// Resolves one probe point, opens the link and reads the probe at each station. It counts silent
// stations by diagnosed cause and fails when no station answered.
int RunScan(const GlobalOptions &g, const ScanArgs &a)
{
    LineArgs args = a.line;
    // Unless given, the read timeout is what one exchange takes at the line's speed.
    if (!a.timeoutGiven)
        args.timeoutMs = ExchangeTimeoutMs(args.baud, args.parity != "none", kStationMarginMs);
    LineOptions line;
    KovMainFunction entry = nullptr;
    if (const int exit = StartOnPort(g, args, line, entry); exit != kExitOk)
        return exit;
    Driver driver(entry);
    Point probe;
    if (const int exit = ScanPoint(driver, a.point, probe); exit != kExitOk)
        return exit;
    // Quiet is forced on whatever --quiet says. Silent stations are summed in the tally below.
    SetQuiet(true);
    LinkSession session(driver, a.link);
    if (!session.Open(line, true))
        return kExitFailed;
    Channel &channel = session.channel();
    std::map<std::string, int> silent; // the stations that did not answer, by cause
    const Format format = PickFormat(a.json, a.csv);
    const bool bar = os::IsTerminal(stderr);
    const std::vector<int32_t> stations = AllStations();
    const auto start = std::chrono::steady_clock::now();
    if (format == Format::Csv)
        std::printf("station,octal,answered,point,value,error\n");
    // i is the number of stations already done, and the lambda reads stations[i], so it must be
    // called with i below the station count. The estimate is the mean time per station multiplied
    // by the stations left. For example, 10 done in 5000 ms gives 500 ms each, and 54 left gives
    // about 27 s.
    auto progress = [&](size_t i) {
        if (!bar)
            return;
        const double perStation = i ? MsSince(start) / static_cast<double>(i) : 0;
        std::fprintf(stderr, "\r%s %2zu/%zu station %-2d  about %.0f s left\x1b[K",
                     ProgressBar(static_cast<int>(i), static_cast<int>(stations.size()), 32).c_str(), i,
                     stations.size(), stations[i], perStation * static_cast<double>(stations.size() - i) / 1000.0);
        std::fflush(stderr);
    };
    // Events are drained after every station, so each diagnosis sees only that station's trace.
    auto done = [&](StationAnswer &s) {
        const std::vector<TraceEvent> events = session.TakeEvents();
        if (!s.answered)
            ++silent[SilenceKind(DiagnoseTransfer(events).kind)];
    };
    const std::vector<StationAnswer> answers = ScanStations(channel, probe, stations, progress, done);
    // ProgressBar(1, 1, ...) draws a full bar.
    if (bar)
        std::fprintf(stderr, "\r%s %zu/%zu done in %.1f s\x1b[K\n", ProgressBar(1, 1, 32).c_str(), stations.size(),
                     stations.size(), MsSince(start) / 1000.0);
    size_t found = 0;
    for (const StationAnswer &s : answers) {
        PrintAnswer(format, s);
        found += s.answered ? 1 : 0;
    }
    if (format == Format::Text && !silent.empty()) {
        std::string causes;
        for (const auto &c : silent)
            causes += fmt::format("{}{} {}", causes.empty() ? "" : ", ", c.second, c.first);
        std::printf("no answer from %s: %s\n", found ? "the other stations" : "any station", causes.c_str());
    }
    if (found == 0) {
        // line.timeout counts tens of milliseconds here: 25 gives 250 ms.
        const uint32_t waited = line.timeout * 10;
        // Without --timeout, the suggestion is four times the wait but at least 200 ms: 250 gives
        // 1000 and 40 gives 200. With --timeout, more time is suggested only while the wait is
        // under 1000 ms.
        std::string hint = a.timeoutGiven
                               ? fmt::format("check the line settings with 'kovlyn detect {}'{}", a.line.port,
                                             waited < 1000 ? fmt::format(", or allow more than --timeout {}", waited)
                                                           : std::string())
                               : fmt::format("a slow line or a busy Data Highway needs a longer --timeout (e.g. {})",
                                             std::max<uint32_t>(200, waited * 4));
        Say(fmt::format("no station answered on {} within {} ms a read; {}", a.line.port, waited, hint));
        return kExitFailed;
    }
    if (format == Format::Text)
        std::printf("%zu station%s answered\n", found, found == 1 ? "" : "s");
    return kExitOk;
}

} // namespace kovcli
