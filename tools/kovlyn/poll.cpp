// kovlyn poll: points read in rounds, shown as a live table on a terminal
// and as one line per read elsewhere.
#include "commands.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "messages.h"
#include "system.h"

namespace kovcli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

struct PollRow {
    Point point;
    std::string value = "-";
    std::chrono::steady_clock::time_point lastGood{};
    bool everGood = false;
    unsigned successes = 0;
    unsigned failures = 0;
    std::string lastError = "-";
    double rttMs = 0;
    LinkCounters counters;
};

// The link counters of one read: the row's and its station's.
void CountRead(PollRow &row, std::map<int, LinkCounters> &stations, const std::vector<TraceEvent> &events,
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

std::string RttText(const RoundTrip &rtt)
{
    if (rtt.count == 0)
        return "-";
    return fmt::format("{:.1f}/{:.1f}/{:.1f}", rtt.min / 1000.0, rtt.AverageUs() / 1000.0, rtt.max / 1000.0);
}

// The counter columns of the live table and the summary.
std::string CounterHeader()
{
    return fmt::format("{:>6} {:>5} {:>4} {:>4} {:>4} {:>4} {:>5} {:>4}  {:<17}", "TRIES", "RETRY", "TMO", "NAK",
                       "ENQ", "BCC", "CHECK", "I/O", "RTT ms min/avg/max");
}

std::string CounterCells(const LinkCounters &c)
{
    return fmt::format("{:>6} {:>5} {:>4} {:>4} {:>4} {:>4} {:>5} {:>4}  {:<17}", c.attempts, c.retries, c.timeouts,
                       c.naks, c.enqs, c.bccErrors, c.OtherChecks(), c.ioErrors, RttText(c.rtt));
}

// When polling stops: the counters per point and per station.
void PrintPollSummary(const std::vector<PollRow> &rows, const std::map<int, LinkCounters> &stations, size_t width,
                      uint32_t rounds)
{
    width = std::max<size_t>(width, 10); // "station 05"
    std::printf("\nlink counters after %u round%s:\n", rounds, rounds == 1 ? "" : "s");
    std::printf("%-*s %6s %5s %s  %s\n", static_cast<int>(width), "POINT", "READS", "FAIL", CounterHeader().c_str(),
                "OTHER CHECKS");
    auto line = [&](const std::string &name, const LinkCounters &c) {
        std::printf("%-*s %6u %5u %s  %s\n", static_cast<int>(width), name.c_str(), c.transactions, c.failed,
                    CounterCells(c).c_str(), c.OtherChecksText().c_str());
    };
    for (const PollRow &r : rows)
        line(ElementLabel(r.point, 0), r.counters);
    for (const auto &s : stations)
        line(fmt::format("station {}", StationText(s.first)), s.second);
}

// ", 3 attempts (DLE NAK, timeout)" for a read that needed retries.
std::string RetryNote(const LinkCounters &now, const LinkCounters &before)
{
    const unsigned attempts = now.attempts - before.attempts;
    if (attempts <= 1)
        return "";
    std::string why;
    auto add = [&](unsigned n, const char *what) {
        if (n)
            why += fmt::format("{}{} {}", why.empty() ? "" : ", ", n, what);
    };
    add(now.timeouts - before.timeouts, "timeout");
    add(now.naks - before.naks, "NAK");
    add(now.enqs - before.enqs, "ENQ");
    add(now.bccErrors - before.bccErrors, "bad block check");
    add(now.OtherChecks() - before.OtherChecks(), "failed check");
    add(now.ioErrors - before.ioErrors, "I/O error");
    return fmt::format(", {} attempts ({})", attempts, why.empty() ? "retried" : why);
}

std::string Age(const PollRow &r)
{
    if (!r.everGood)
        return "-";
    const double s = MsSince(r.lastGood) / 1000.0;
    return fmt::format("{:.1f}s", s);
}

} // namespace

int RunPoll(const GlobalOptions &g, const PollArgs &a)
{
    LineOptions line;
    KovMainFunction entry = nullptr;
    if (const int exit = StartOnPort(g, a.line, line, entry); exit != kExitOk)
        return exit;
    SetQuiet(true);
    Driver driver(entry);
    std::vector<PollRow> rows(a.addresses.size());
    for (size_t i = 0; i < rows.size(); ++i)
        if (const int32_t r = ParseForTransfer(driver, a.addresses[i], 1, rows[i].point); r != KOV_OK)
            return ExitCodeForResult(r);
    LinkSession session(driver, a.link);
    if (!session.Open(line, true))
        return kExitFailed;
    Channel &channel = session.channel();
    std::map<int, LinkCounters> stations;
    // Trace lines on standard error would break the table up.
    const bool live = os::IsTerminal(stdout) && !a.link.trace;
    g_interrupted = 0;
    std::signal(SIGINT, OnInterrupt);
    // Stopped by another program: still the summary, and the private trace removed.
    std::signal(SIGTERM, OnInterrupt);
    int worst = kExitOk;
    size_t width = 7;
    for (const PollRow &r : rows)
        width = std::max(width, ElementLabel(r.point, 0).size() + 4);
    unsigned drawn = 0;
    uint32_t roundsDone = 0;
    for (uint32_t round = 1; !g_interrupted && (a.rounds == 0 || round <= a.rounds); ++round) {
        const auto roundStart = std::chrono::steady_clock::now();
        bool lineDead = true; // every read of the round failed with 2
        for (PollRow &r : rows) {
            std::vector<Value> values;
            const LinkCounters before = r.counters;
            const auto start = std::chrono::steady_clock::now();
            const int32_t result = channel.Read(r.point, values);
            r.rttMs = MsSince(start);
            const std::vector<TraceEvent> events = session.TakeEvents();
            CountRead(r, stations, events, result);
            const StatusReport report = ReadStatusMessages(TakeMessages());
            worst = WorseExit(worst, ExitCodeForResult(result));
            lineDead = lineDead && result == KOV_FAILED;
            if (result == KOV_OK) {
                r.value = FormatValue(r.point, values[0]);
                r.lastGood = std::chrono::steady_clock::now();
                r.everGood = true;
                ++r.successes;
            } else {
                ++r.failures;
                r.lastError = FailureText(result, report, events, channel, line);
            }
            if (!live)
                std::printf("%s %-*s %s  rtt %.0f ms%s\n", Timestamp().c_str(), static_cast<int>(width),
                            ElementLabel(r.point, 0).c_str(),
                            result == KOV_OK ? r.value.c_str() : ("error: " + r.lastError).c_str(), r.rttMs,
                            RetryNote(r.counters, before).c_str());
        }
        ++roundsDone;
        if (live) {
            std::string out;
            if (drawn)
                out += fmt::format("\x1b[{}F", drawn);
            out += fmt::format("\x1b[2K{:<{}} {:<18} {:>7} {:>6} {:>6} {:>8} {}  {}\n", "POINT", width, "VALUE", "AGE",
                               "OK", "FAIL", "RTT", CounterHeader(), "LAST ERROR");
            for (const PollRow &r : rows)
                out += fmt::format("\x1b[2K{:<{}} {:<18} {:>7} {:>6} {:>6} {:>6.0f}ms {}  {}\n",
                                   ElementLabel(r.point, 0), width, r.value, Age(r), r.successes, r.failures,
                                   r.rttMs, CounterCells(r.counters), r.lastError);
            out += fmt::format("\x1b[2Kround {}{}  (Ctrl-C stops)\n", round,
                               a.rounds ? fmt::format(" of {}", a.rounds) : std::string());
            drawn = static_cast<unsigned>(rows.size()) + 2;
            std::fputs(out.c_str(), stdout);
        }
        std::fflush(stdout);
        if (a.rounds != 0 && round == a.rounds)
            break;
        // A pulled cable, a restarted controller or an adapter plugged in
        // again needs the port opened anew (13, then 15 for our timeout);
        // the next round shows whether it worked.
        if (lineDead)
            channel.Reopen();
        while (!g_interrupted && MsSince(roundStart) < a.intervalMs)
            os::SleepMs(std::min<uint32_t>(50, a.intervalMs));
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (!a.noSummary)
        PrintPollSummary(rows, stations, width, roundsDone);
    return worst;
}

} // namespace kovcli
