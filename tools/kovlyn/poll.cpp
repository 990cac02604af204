// kovlyn poll: points read in rounds, for as long as it takes. A station that
// stops answering is demoted (station_schedule.h) so the others keep their
// interval; a port whose device went away, or that fails read after read,
// is closed and opened again with backoff (link_keeper.h). Shown as a live
// table on a terminal, a line per read elsewhere, or JSON lines / CSV.
#include "commands.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "link_keeper.h"
#include "messages.h"
#include "poll_view.h"
#include "station_schedule.h"
#include "system.h"

namespace kovcli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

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
    std::vector<std::string> events; // the last few, under the live table
    int worst = kExitOk;
    Clock::time_point downSince{};
};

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
    const StatusReport report = ReadStatusMessages(TakeMessages());
    s.worst = WorseExit(s.worst, ExitCodeForResult(result));
    const bool controllerStatus = report.sts && (*report.sts & 0xFF) > 8;
    if (result == KOV_OK) {
        ++p.successes;
        p.value.Good(values[0], Clock::now());
    } else {
        ++p.failures;
        p.lastError = ShortFailure(result, report);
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
    const bool gone = !answered && !os::PortPresent(s.args.line.port);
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
    const bool ok = s.channel.Open(s.line) == KOV_OK;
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

int RunPoll(const GlobalOptions &g, const PollArgs &a)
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
    Channel channel(driver);
    if (!OpenOrSay(channel, line, true))
        return kExitFailed;

    StationSchedule::Options schedule;
    schedule.firstRetryMs = a.retryMs;
    Session s{a, line, channel, {}, StationSchedule(schedule), LinkKeeper(a.reopenAfter, 1000, 30000), Format::Text,
              false, {}, kExitOk, {}};
    for (const Point &p : points) {
        PollPoint row;
        row.point = p;
        s.points.push_back(row);
    }
    s.format = PickFormat(a.json, a.csv);
    s.live = s.format == Format::Text && os::IsTerminal(stdout);
    if (s.format == Format::Csv)
        std::printf("%s\n", CsvHeader().c_str());

    g_interrupted = 0;
    std::signal(SIGINT, OnInterrupt);
    unsigned drawn = 0;
    for (uint32_t round = 1; !g_interrupted && (a.rounds == 0 || round <= a.rounds); ++round) {
        const auto roundStart = Clock::now();
        if (s.keeper.Down())
            TryReopen(s);
        ReadRound(s);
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
    return s.worst;
}

} // namespace kovcli
