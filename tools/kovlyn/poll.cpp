// kovlyn poll: points read in rounds, shown as a live table on a terminal
// and as one line per read elsewhere.
#include "commands.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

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
};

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
    Channel channel(driver);
    if (!OpenOrSay(channel, line, true))
        return kExitFailed;
    const bool live = os::IsTerminal(stdout);
    g_interrupted = 0;
    std::signal(SIGINT, OnInterrupt);
    int worst = kExitOk;
    size_t width = 7;
    for (const PollRow &r : rows)
        width = std::max(width, ElementLabel(r.point, 0).size() + 4);
    unsigned drawn = 0;
    for (uint32_t round = 1; !g_interrupted && (a.rounds == 0 || round <= a.rounds); ++round) {
        const auto roundStart = std::chrono::steady_clock::now();
        bool lineDead = true; // every read of the round failed with 2
        for (PollRow &r : rows) {
            std::vector<Value> values;
            const auto start = std::chrono::steady_clock::now();
            const int32_t result = channel.Read(r.point, values);
            r.rttMs = MsSince(start);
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
                r.lastError = ShortFailure(result, report);
            }
            if (!live)
                std::printf("%s %-*s %s  rtt %.0f ms\n", Timestamp().c_str(), static_cast<int>(width),
                            ElementLabel(r.point, 0).c_str(),
                            result == KOV_OK ? r.value.c_str() : ("error: " + r.lastError).c_str(), r.rttMs);
        }
        if (live) {
            std::string out;
            if (drawn)
                out += fmt::format("\x1b[{}F", drawn);
            out += fmt::format("\x1b[2K{:<{}} {:<18} {:>7} {:>6} {:>6} {:>8}  {}\n", "POINT", width, "VALUE", "AGE",
                               "OK", "FAIL", "RTT", "LAST ERROR");
            for (const PollRow &r : rows)
                out += fmt::format("\x1b[2K{:<{}} {:<18} {:>7} {:>6} {:>6} {:>6.0f}ms  {}\n",
                                   ElementLabel(r.point, 0), width, r.value, Age(r), r.successes, r.failures,
                                   r.rttMs, r.lastError);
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
    return worst;
}

} // namespace kovcli
