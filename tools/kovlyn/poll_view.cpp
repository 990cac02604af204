/*
 * Turns poll rows into output: the live table redrawn each round, one text line per read, JSON or
 * CSV lines, event lines, and the link-counter summary printed when polling stops. TableLines
 * widens each column to its widest cell, then drops counter columns from the right until a row
 * fits the terminal. The last-error column gets whatever width is left, and rows beyond the
 * terminal's height give way to one "more points" line. Value, quality and change time come from
 * each row's value state; the counters come from its LinkCounters.
 */
#include "poll_view.h"

#include <algorithm>

#include <fmt/format.h>

#include "messages.h"
#include "output.h"

namespace kovcli {

std::string ValueText(const PollPoint &p)
{
    // "-" until a read has produced a value.
    return p.value.HasValue() ? FormatValue(p.point, p.value.value()) : "-";
}

// Seconds below a minute keep one decimal, minutes are rounded whole, and hours keep one decimal.
// For example, 3 s gives "3.0s", 75 s gives "1m" and 5400 s gives "1.5h".
std::string Ago(std::chrono::steady_clock::time_point t)
{
    const double s = MsSince(t) / 1000.0;
    if (s < 60)
        return fmt::format("{:.1f}s", s);
    if (s < 3600)
        return fmt::format("{:.0f}m", s / 60);
    return fmt::format("{:.1f}h", s / 3600);
}

namespace {

struct Column {
    const char *title;
    int width;
    bool right;
};

// Text that is too long is cut to width-1 and ends in '~'; for example, "N7:1234" at width 5
// becomes "N7:1~". A width of 0 or less gives an empty cell.
std::string Fit(const std::string &text, int width, bool right)
{
    if (width <= 0)
        return "";
    std::string t = text;
    if (static_cast<int>(t.size()) > width)
        t = t.substr(0, static_cast<size_t>(std::max(0, width - 1))) + "~";
    return right ? fmt::format("{:>{}}", t, width) : fmt::format("{:<{}}", t, width);
}

// Cut to `width`, not padded.
std::string Cut(const std::string &text, int width)
{
    // Used for the notice and status lines, which are not padded out to the full width.
    return static_cast<int>(text.size()) <= width ? text : Fit(text, width, false);
}

// The cells must stay in the same order as cols in TableLines, index by index, with the last error
// at the end.
std::vector<std::string> Cells(const PollPoint &p)
{
    const bool has = p.value.HasValue();
    const LinkCounters &c = p.counters;
    return {std::to_string(p.point.info.station), ElementLabel(p.point, 0), ValueText(p),
            QualityName(p.value.quality()), has ? Ago(p.value.lastChange()) : "-", std::to_string(p.successes),
            std::to_string(p.failures), fmt::format("{:.0f}ms", p.rttMs), std::to_string(c.attempts),
            std::to_string(c.retries), std::to_string(c.timeouts), std::to_string(c.naks), std::to_string(c.enqs),
            std::to_string(c.bccErrors), std::to_string(c.OtherChecks()), std::to_string(c.ioErrors), p.lastError};
}

std::string RttText(const RoundTrip &rtt)
{
    if (rtt.count == 0)
        return "-";
    // The round-trip fields are divided by 1000 for the "RTT ms" header and shown with one decimal
    // as min/avg/max.
    return fmt::format("{:.1f}/{:.1f}/{:.1f}", rtt.min / 1000.0, rtt.AverageUs() / 1000.0, rtt.max / 1000.0);
}

std::string CounterHeader()
{
    // The field widths here must match CounterCells so the summary columns line up.
    return fmt::format("{:>6} {:>5} {:>4} {:>4} {:>4} {:>4} {:>5} {:>4}  {:<17}", "TRIES", "RETRY", "TMO", "NAK",
                       "ENQ", "BCC", "CHECK", "I/O", "RTT ms min/avg/max");
}

std::string CounterCells(const LinkCounters &c)
{
    return fmt::format("{:>6} {:>5} {:>4} {:>4} {:>4} {:>4} {:>5} {:>4}  {:<17}", c.attempts, c.retries, c.timeouts,
                       c.naks, c.enqs, c.bccErrors, c.OtherChecks(), c.ioErrors, RttText(c.rtt));
}

} // namespace

std::vector<std::string> TableLines(const std::vector<PollPoint> &points, const std::vector<std::string> &status,
                                    int columns, int rows)
{
    // Each starting width is the title's width. The loop below widens every column except the last
    // error to its longest cell.
    std::vector<Column> cols = {{"ST", 2, true},   {"POINT", 5, false}, {"VALUE", 5, false},  {"Q", 5, false},
                                {"CHANGED", 7, true}, {"OK", 4, true}, {"FAIL", 4, true},  {"RTT", 5, true},
                                {"TRIES", 5, true}, {"RETRY", 5, true}, {"TMO", 3, true},  {"NAK", 3, true},
                                {"ENQ", 3, true},   {"BCC", 3, true},   {"CHECK", 5, true}, {"I/O", 3, true},
                                {"LAST ERROR", 10, false}};
    const size_t error = cols.size() - 1;
    for (const PollPoint &p : points) {
        const std::vector<std::string> c = Cells(p);
        for (size_t i = 0; i + 1 < cols.size(); ++i)
            cols[i].width = std::max(cols[i].width, static_cast<int>(c[i].size()));
    }
    // Drop the least needed columns until the rest fit; the error takes what is left.
    std::vector<bool> shown(cols.size(), true);
    // The width of the shown columns plus one space each, leaving out the error column.
    auto used = [&] {
        int w = 0;
        for (size_t i = 0; i + 1 < cols.size(); ++i)
            w += shown[i] ? cols[i].width + 1 : 0;
        return w;
    };
    // The link counters go first, then the round trip, the counts and the age.
    for (size_t drop : {15u, 14u, 13u, 12u, 11u, 10u, 9u, 8u, 7u, 6u, 5u, 4u})
        if (used() + 10 > columns)
            shown[drop] = false;
    const int errorWidth = std::max(0, columns - used());
    // An error column narrower than 6 is hidden.
    shown[error] = errorWidth >= 6;
    cols[error].width = errorWidth;
    // The value column may have to give way on a very narrow terminal.
    if (used() > columns)
        cols[2].width = std::max(4, cols[2].width - (used() - columns));

    // The reverse-video codes are added after Fit, so they take no width. Trailing spaces are
    // trimmed so that a short last cell does not pad the line out.
    auto line = [&](const std::vector<std::string> &cells, bool highlightValue) {
        std::string out;
        for (size_t i = 0; i < cols.size(); ++i) {
            if (!shown[i])
                continue;
            std::string cell = Fit(cells[i], cols[i].width, cols[i].right);
            if (i == 2 && highlightValue)
                cell = "\x1b[7m" + cell + "\x1b[0m";
            out += cell + (i + 1 < cols.size() ? " " : "");
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    };
    std::vector<std::string> out;
    std::vector<std::string> titles;
    for (const Column &c : cols)
        titles.push_back(c.title);
    out.push_back(line(titles, false));
    // The lines left after the title and the status lines, at least 1.
    const int room = std::max(1, rows - 1 - static_cast<int>(status.size()));
    // When the points do not all fit, one line is kept for the notice. For example, with 20 lines
    // of room and 30 points, 19 rows are shown, followed by "... 11 more points".
    const int shownRows = static_cast<int>(points.size()) <= room ? static_cast<int>(points.size()) : room - 1;
    for (int i = 0; i < shownRows; ++i)
        out.push_back(line(Cells(points[static_cast<size_t>(i)]), points[static_cast<size_t>(i)].value.JustChanged()));
    if (shownRows < static_cast<int>(points.size()))
        out.push_back(Cut(fmt::format("... {} more points below: a taller terminal, or --json",
                                      points.size() - static_cast<size_t>(shownRows)),
                          columns));
    for (const std::string &s : status)
        out.push_back(Cut(s, columns));
    return out;
}

std::string ReadLine(const PollPoint &p)
{
    const std::string what =
        p.value.quality() == Quality::Good ? ValueText(p) : fmt::format("error: {}", p.lastError);
    return fmt::format("{} station {:<2} {:<12} {}  rtt {:.0f} ms{}", Timestamp(), p.point.info.station,
                       ElementLabel(p.point, 0), what, p.rttMs, p.retryNote);
}

// The counters grow with each read, so these differences are what one read added. A single attempt
// gives no note; three attempts with two timeouts give ", 3 attempts (2 timeout)".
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

std::vector<std::string> SummaryLines(const std::vector<PollPoint> &points, const std::map<int, LinkCounters> &stations,
                                      uint32_t rounds)
{
    // Starts at the width of the "POINT" title; widened by point and station labels.
    size_t width = 5; // "POINT"
    for (const PollPoint &p : points)
        width = std::max(width, ElementLabel(p.point, 0).size());
    for (const auto &s : stations)
        width = std::max(width, StationLabel(s.first).size());
    std::vector<std::string> out = {"", fmt::format("link counters after {} round{}:", rounds, rounds == 1 ? "" : "s"),
                                    fmt::format("{:<{}} {:>6} {:>5} {}  {}", "POINT", width, "READS", "FAIL",
                                                CounterHeader(), "OTHER CHECKS")};
    // Each point gets a line, followed by a line for each station in the map's order.
    auto line = [&](const std::string &name, const LinkCounters &c) {
        out.push_back(fmt::format("{:<{}} {:>6} {:>5} {}  {}", name, width, c.transactions, c.failed, CounterCells(c),
                                  c.OtherChecksText()));
    };
    for (const PollPoint &p : points)
        line(ElementLabel(p.point, 0), p.counters);
    for (const auto &s : stations)
        line(StationLabel(s.first), s.second);
    return out;
}

std::string ReadJson(const PollPoint &p)
{
    JsonLine j;
    j.Text("time", UtcNow()).Integer("station", p.point.info.station).Text("point", ElementLabel(p.point, 0));
    j.Text("address", p.point.text);
    if (p.value.HasValue())
        j.Raw("value", ValueJson(p.point, p.value.value())).Text("changed", UtcTime(p.value.lastChange()));
    else
        j.Null("value").Null("changed");
    j.Text("quality", QualityName(p.value.quality()));
    // Truncated to one decimal; for example, 12.37 ms becomes 12.3. The CSV line instead rounds it
    // to 12.4.
    j.Number("rtt_ms", static_cast<double>(static_cast<long>(p.rttMs * 10)) / 10);
    // The error field is present only when the quality is not Good.
    if (p.value.quality() != Quality::Good)
        j.Text("error", p.lastError);
    return j.str();
}

// The field order must match ReadCsv.
std::string CsvHeader() { return "time,station,point,address,value,quality,changed,rtt_ms,error"; }

std::string ReadCsv(const PollPoint &p)
{
    const bool has = p.value.HasValue();
    return CsvRow({UtcNow(), std::to_string(p.point.info.station), ElementLabel(p.point, 0), p.point.text,
                   has ? ValuePlain(p.point, p.value.value()) : "", QualityName(p.value.quality()),
                   has ? UtcTime(p.value.lastChange()) : "", fmt::format("{:.1f}", p.rttMs),
                   p.value.quality() == Quality::Good ? "" : p.lastError});
}

std::string EventJson(const std::string &event, const std::string &text, int station)
{
    JsonLine j;
    j.Text("time", UtcNow()).Text("event", event);
    // A negative station leaves the field out, for events that concern no single station.
    if (station >= 0)
        j.Integer("station", station);
    return j.Text("message", text).str();
}

} // namespace kovcli
