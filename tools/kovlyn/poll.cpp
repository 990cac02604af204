// kovlyn poll: points read in rounds, for as long as it takes. A station that
// stops answering is demoted (station_schedule.h) so the others keep their
// interval; a port whose device went away, or that fails read after read,
// is closed and opened again with backoff (link_keeper.h). Shown as a live
// table on a terminal, a line per read elsewhere, or JSON lines / CSV.
#include "commands.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>

#include <fmt/format.h>

#include "link_keeper.h"
#include "messages.h"
#include "poll_view.h"
#include "station_schedule.h"
#include "system.h"

namespace kovcli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0; // the signal that stops the poll
void OnInterrupt(int sig) { g_interrupted = sig; }

// The signals of another program or a closed terminal: the poll ends cleanly,
// then the program ends as the signal says.
const int kStopSignals[] = {
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

bool StoppedBySignal()
{
    for (int sig : kStopSignals)
        if (g_interrupted == sig)
            return true;
    return false;
}

using Clock = std::chrono::steady_clock;

struct Session {
    const PollArgs &args;
    LineOptions line;
    Channel &channel;
    std::vector<PollPoint> points;
    StationSchedule schedule;
    LinkKeeper keeper;
    Format format = Format::Text;
    bool live = false;
    LinkSession &link;
    std::map<int, LinkCounters> stations; // the link counters of each station
    std::vector<std::string> events; // the last few, under the live table
    int worst = kExitOk;
    Clock::time_point downSince{};
    bool ioError = false; // the last read ended in an I/O error on the port
};

// The link counters of one read: the row's and its station's.
void CountRead(PollPoint &row, std::map<int, LinkCounters> &stations, const std::vector<TraceEvent> &events,
               int32_t result)
{
    LinkCounters read;
    read.Add(events);
    // A read the driver refused before the line (the port closed after a
    // reopen failed) leaves no trace, but is a read that failed.
    if (read.transactions == 0) {
        read.transactions = 1;
        read.failed = result != KOV_OK ? 1 : 0;
    }
    row.counters.Add(read);
    stations[row.point.info.station].Add(read);
}

// A failed read in a few words: the controller's status, else the cause the
// trace shows, else why the port is not open.
std::string FailureText(int32_t result, const StatusReport &report, const std::vector<TraceEvent> &events,
                        const Channel &channel, const LineOptions &line)
{
    const Cause cause = DiagnoseTransfer(events);
    if (report.sts || cause.kind == CauseKind::Status)
        return ShortFailure(result, report);
    if (cause.kind != CauseKind::None)
        return ShortCause(cause);
    if (!channel.IsOpen()) {
        const Cause open = DiagnoseOpen(GatherOpenFacts(line, events));
        return "port closed" + (open.kind == CauseKind::None ? std::string() : ": " + open.what);
    }
    return ShortFailure(result, report);
}

// An event of the poll, said on the line of its output.
void Announce(Session &s, const std::string &event, const std::string &text, int station = -1)
{
    if (s.format == Format::Json)
        std::printf("%s\n", EventJson(event, text, station).c_str());
    else if (s.live) {
        s.events.push_back(Timestamp() + " " + text);
        if (s.events.size() > 3)
            s.events.erase(s.events.begin());
    } else if (s.format == Format::Csv)
        Say(text);
    else
        std::printf("%s kovlyn: %s\n", Timestamp().c_str(), text.c_str());
    std::fflush(stdout);
}

void Emit(const Session &s, const PollPoint &p)
{
    if (s.live)
        return;
    const std::string line = s.format == Format::Json ? ReadJson(p) : s.format == Format::Csv ? ReadCsv(p) : ReadLine(p);
    std::printf("%s\n", line.c_str());
}

// One read of one point; true when the station answered (values or a status of its own).
bool ReadOne(Session &s, PollPoint &p)
{
    std::vector<Value> values;
    const auto start = Clock::now();
    const int32_t result = s.channel.Read(p.point, values);
    p.rttMs = MsSince(start);
    p.readThisRound = true;
    const std::vector<TraceEvent> events = s.link.TakeEvents();
    const LinkCounters before = p.counters;
    CountRead(p, s.stations, events, result);
    p.retryNote = RetryNote(p.counters, before);
    s.ioError = p.counters.ioErrors != before.ioErrors;
    const StatusReport report = ReadStatusMessages(TakeMessages());
    s.worst = WorseExit(s.worst, ExitCodeForResult(result));
    const bool controllerStatus = report.sts && (*report.sts & 0xFF) > 8;
    if (result == KOV_OK) {
        ++p.successes;
        p.value.Good(values[0], Clock::now());
    } else {
        ++p.failures;
        p.lastError = FailureText(result, report, events, s.channel, s.line);
        if (controllerStatus)
            p.value.Refused();
        else
            p.value.NoAnswer();
    }
    Emit(s, p);
    return result == KOV_OK || controllerStatus;
}

// After a read that got no answer: is the port itself gone or failing throughout?
void JudgeLink(Session &s, bool answered)
{
    const bool wasDown = s.keeper.Down();
    // An I/O error on the port in the trace, or its device path gone.
    const bool gone = !answered && (s.ioError || !os::PortPresent(s.args.line.port));
    if (s.keeper.Report(!answered, gone, Clock::now()) && !wasDown) {
        s.downSince = Clock::now();
        Announce(s, "link-down",
                 gone ? fmt::format("port {}: the device is gone; closing the port, reopening it with backoff",
                                    s.args.line.port)
                      : fmt::format("port {}: {} reads in a row without an answer; closing the port, reopening it "
                                    "with backoff",
                                    s.args.line.port, s.keeper.FailuresInRow()));
        s.channel.Close();
    }
}

void JudgeStation(Session &s, int32_t station, bool answered, double ms)
{
    switch (s.schedule.Report(station, answered, ms, Clock::now())) {
    case StationSchedule::Change::Demoted:
        Announce(s, "station-demoted",
                 fmt::format("{} does not answer: polled less often (first retry in {:.1f} s, then doubling), so "
                             "the other stations keep their interval",
                             StationLabel(station), s.schedule.RetryInMs(station, Clock::now()) / 1000.0),
                 station);
        break;
    case StationSchedule::Change::Restored:
        Announce(s, "station-restored", fmt::format("{} answers again: back in every round", StationLabel(station)),
                 station);
        break;
    default: break;
    }
}

void ReadPoint(Session &s, PollPoint &p)
{
    const bool answered = ReadOne(s, p);
    JudgeLink(s, answered);
    if (!s.keeper.Down())
        JudgeStation(s, p.point.info.station, answered, p.rttMs);
}

// The points of stations in good standing.
void ReadRound(Session &s)
{
    for (PollPoint &p : s.points) {
        p.readThisRound = false;
        if (g_interrupted || s.keeper.Down() || s.schedule.Demoted(p.point.info.station)) {
            p.value.NoAnswer();
            continue;
        }
        ReadPoint(s, p);
    }
}

// A demoted station whose retry is due is tried with one of its points, in
// the time left before the next round when its read fits there.
void RetryDemoted(Session &s, Clock::time_point roundStart)
{
    std::set<int32_t> tried;
    for (PollPoint &p : s.points) {
        const int32_t station = p.point.info.station;
        if (g_interrupted || s.keeper.Down() || tried.count(station) || !s.schedule.Demoted(station))
            continue;
        const double slack = static_cast<double>(s.args.intervalMs) - MsSince(roundStart);
        if (!s.schedule.RetryNow(station, Clock::now(), slack))
            continue;
        tried.insert(station);
        ReadPoint(s, p);
    }
}

void TryReopen(Session &s)
{
    if (!s.keeper.ReopenDue(Clock::now()))
        return;
    s.channel.Close();
    // A new first transaction number: the controller may still hold the last one.
    s.channel.SetFirstTns(RandomFirstTns());
    const bool ok = s.channel.Open(s.line) == KOV_OK;
    s.link.TakeEvents(); // the open's own lines, counted for no point
    TakeMessages();
    const uint32_t next = s.keeper.Reopened(ok, Clock::now());
    if (ok)
        Announce(s, "reopened", fmt::format("port {} open again after {:.1f} s", s.args.line.port,
                                            MsSince(s.downSince) / 1000.0));
    else
        Announce(s, "reopen-failed",
                 fmt::format("{}; next try in {:.1f} s", s.channel.error(), static_cast<double>(next) / 1000.0));
}

void DrawTable(Session &s, uint32_t round, unsigned &drawn)
{
    int columns = 80, rows = 24;
    os::TerminalSize(stdout, columns, rows);
    std::vector<std::string> status = s.events;
    status.push_back(fmt::format("round {}{}{}  (Ctrl-C stops)", round,
                                 s.args.rounds ? fmt::format(" of {}", s.args.rounds) : std::string(),
                                 s.keeper.Down() ? "  PORT DOWN, reopening" : ""));
    // One column and one row spare: a full last column or a newline on the last row would scroll.
    const std::vector<std::string> lines = TableLines(s.points, status, columns - 1, rows - 1);
    std::string out = drawn ? fmt::format("\x1b[{}F", drawn) : std::string();
    for (const std::string &l : lines)
        out += "\x1b[2K" + l + "\n";
    // Lines left over from a taller table.
    for (unsigned i = static_cast<unsigned>(lines.size()); i < drawn; ++i)
        out += "\x1b[2K\n";
    drawn = std::max(drawn, static_cast<unsigned>(lines.size()));
    std::fputs(out.c_str(), stdout);
}

} // namespace

static int PollUntilStopped(const GlobalOptions &g, const PollArgs &a)
{
    if (!a.addresses.empty() && !CheckPortFirst("poll", a.line.port, a.addresses))
        return kExitUsage;
    LineOptions line;
    KovMainFunction entry = nullptr;
    if (const int exit = StartOnPort(g, a.line, line, entry); exit != kExitOk)
        return exit;
    SetQuiet(true);
    Driver driver(entry);
    std::vector<Point> points;
    if (const int exit = ResolvePoints(driver, a.addresses, a.pointsFile, a.station, points); exit != kExitOk)
        return exit;
    LinkSession link(driver, a.link);
    if (!link.Open(line, true))
        return kExitFailed;
    Channel &channel = link.channel();

    StationSchedule::Options schedule;
    schedule.firstRetryMs = a.retryMs;
    Session s{a, line, channel, {}, StationSchedule(schedule), LinkKeeper(a.reopenAfter, 1000, 30000), Format::Text,
              false, link, {}, {}, kExitOk, {}, false};
    for (const Point &p : points) {
        PollPoint row;
        row.point = p;
        s.points.push_back(row);
    }
    s.format = PickFormat(a.json, a.csv);
    // Trace lines on standard error would break the table up.
    s.live = s.format == Format::Text && os::IsTerminal(stdout) && !a.link.trace;
    if (s.format == Format::Csv)
        std::printf("%s\n", CsvHeader().c_str());

    g_interrupted = 0;
    std::signal(SIGINT, OnInterrupt);
    // Stopped by another program or a closed terminal: still the summary, and
    // the private trace and the port's short link removed.
    for (int sig : kStopSignals)
        std::signal(sig, OnInterrupt);
    unsigned drawn = 0;
    uint32_t roundsDone = 0;
    for (uint32_t round = 1; !g_interrupted && (a.rounds == 0 || round <= a.rounds); ++round) {
        const auto roundStart = Clock::now();
        if (s.keeper.Down())
            TryReopen(s);
        ReadRound(s);
        ++roundsDone;
        RetryDemoted(s, roundStart);
        if (s.live)
            DrawTable(s, round, drawn);
        std::fflush(stdout);
        if (a.rounds != 0 && round == a.rounds)
            break;
        while (!g_interrupted && MsSince(roundStart) < a.intervalMs)
            os::SleepMs(std::min<uint32_t>(20, a.intervalMs));
    }
    std::signal(SIGINT, SIG_DFL);
    for (int sig : kStopSignals)
        std::signal(sig, SIG_DFL);
    // The counters go with the text output; JSON and CSV stay one kind of line.
    if (!a.noSummary && s.format == Format::Text)
        for (const std::string &l : SummaryLines(s.points, s.stations, roundsDone))
            std::printf("%s\n", l.c_str());
    return s.worst;
}

int RunPoll(const GlobalOptions &g, const PollArgs &a)
{
    const int exit = PollUntilStopped(g, a);
    // The channel and its files are gone now; a SIGTERM or SIGHUP still ends
    // the program as that signal, so whoever sent it sees it did.
    if (StoppedBySignal()) {
        std::fflush(stdout);
        std::signal(g_interrupted, SIG_DFL);
        std::raise(g_interrupted);
    }
    return exit;
}

} // namespace kovcli
