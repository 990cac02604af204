// kovlyn read: points, or a block, as text, JSON lines or CSV.
#include "commands.h"

#include <cstdio>

#include <fmt/format.h>

#include "messages.h"
#include "output.h"

namespace kovcli {

namespace {

// Prints one element of a successful read. JSON and CSV rows carry quality "good" and, in CSV, an
// empty error column, so they share the column layout of the failure rows and of the header
// RunRead prints. Text gives only "label = value".
void PrintValue(Format f, const Point &p, int index, const Value &v, const std::string &time)
{
    // The label follows the element index, so a block of N elements gives N rows, each named for
    // its own element.
    const std::string label = ElementLabel(p, index);
    if (f == Format::Json)
        std::printf("%s\n", JsonLine()
                                .Text("time", time)
                                .Integer("station", p.info.station)
                                .Text("point", label)
                                .Text("address", p.text)
                                .Raw("value", ValueJson(p, v))
                                .Text("quality", "good")
                                .str()
                                .c_str());
    else if (f == Format::Csv)
        std::printf("%s\n", CsvRow({time, std::to_string(p.info.station), label, ValuePlain(p, v), "good", ""}).c_str());
    else
        std::printf("%s = %s\n", label.c_str(), FormatValue(p, v).c_str());
}

// A failed point gives one row labelled with element 0, because the whole block failed as a single
// Read. In text format nothing is printed here.
void PrintFailure(Format f, const Point &p, const std::string &why, const std::string &time)
{
    if (f == Format::Json)
        std::printf("%s\n", JsonLine()
                                .Text("time", time)
                                .Integer("station", p.info.station)
                                .Text("point", ElementLabel(p, 0))
                                .Text("address", p.text)
                                .Null("value")
                                .Text("quality", "bad")
                                .Text("error", why)
                                .str()
                                .c_str());
    else if (f == Format::Csv)
        std::printf("%s\n", CsvRow({time, std::to_string(p.info.station), ElementLabel(p, 0), "", "bad", why}).c_str());
}

} // namespace

// Resolves every address first, then opens the link and reads the points one by one. A failing
// point does not stop the others, and the exit code is the worst one seen over all points.
int RunRead(const GlobalOptions &g, const ReadArgs &a)
{
    if (!a.addresses.empty() && !CheckPortFirst("read", a.line.port, a.addresses))
        return kExitUsage;
    LineOptions line;
    KovMainFunction entry = nullptr;
    if (const int exit = StartOnPort(g, a.line, line, entry); exit != kExitOk)
        return exit;
    SetQuiet(g.quiet);
    Driver driver(entry);
    std::vector<Point> points;
    // With --count above 1, the one address names the first element of a block, which is resolved
    // as a single point of count elements.
    if (a.count > 1) {
        if (a.addresses.size() != 1 || !a.pointsFile.empty()) {
            Say("--count reads one block: give one address");
            return kExitUsage;
        }
        // A bit point is recognised by its guessed kind or by a '/' in the text, and it cannot be
        // read as a block.
        if (GuessKind(a.addresses[0]) == PointKind::Bit || a.addresses[0].find('/') != std::string::npos) {
            Say("a bit point is read one bit at a time; leave out --count");
            return kExitUsage;
        }
        Point p;
        if (const int exit = ResolvePoint(driver, a.addresses[0], a.station, a.count, p); exit != kExitOk)
            return exit;
        points.push_back(p);
    } else if (const int exit = ResolvePoints(driver, a.addresses, a.pointsFile, a.station, points);
               exit != kExitOk) {
        return exit;
    }
    // The link opens only after every point has resolved, so a bad address ends the run before the
    // line is used.
    LinkSession session(driver, a.link);
    if (!session.Open(line, false))
        return kExitFailed;
    const Format format = PickFormat(a.json, a.csv);
    // The header goes out once, before any row, in the same column order that PrintValue and
    // PrintFailure use.
    if (format == Format::Csv)
        std::printf("time,station,point,value,quality,error\n");
    int worst = kExitOk;
    for (const Point &p : points) {
        std::vector<Value> values;
        // The start time is taken before Read, so the duration given to SayFailure covers the
        // whole exchange.
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = session.channel().Read(p, values);
        // One timestamp, taken after the read returns, is shared by every element of a block.
        const std::string time = UtcNow();
        // Events are taken after each read, so a failure is explained only from that point's
        // trace.
        const std::vector<TraceEvent> events = session.TakeEvents();
        if (result != KOV_OK) {
            const std::string why = session.SayFailure("read", PointTitle(p), MsSince(start), result, events);
            PrintFailure(format, p, why, time);
            worst = WorseExit(worst, ExitCodeForResult(result));
            continue;
        }
        for (size_t i = 0; i < values.size(); ++i)
            PrintValue(format, p, static_cast<int>(i), values[i], time);
    }
    return worst;
}

} // namespace kovcli
