/*
 * Implements the info, parse, read, write, poll and scan subcommands on a Driver loaded at run
 * time, along with the helpers they share. Each transfer command follows the same order. It checks
 * the line settings with MakeLineOptions, loads the driver with LoadDriverOrSay, parses its
 * address through ParseForTransfer, and then opens the port with an OpenChannel whose destructor
 * closes it again. Just before a transfer, each command calls TakeMessages to discard the driver
 * messages gathered so far, so that ExplainLastFailure and ShortFailure read only that transfer's
 * status. Diagnostics go to stderr behind a "kovlyn:" prefix and results go to stdout.
 */
#include "commands.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

#include <fmt/format.h>

#include "host.h"

#ifndef KOVLYN_BUILD_DRIVER
// Without a build-time path, the macro's first character is zero, and LoadDriverOrSay then adds no
// build-tree candidate.
#define KOVLYN_BUILD_DRIVER ""
#endif

namespace kovcli {

namespace {

// Every diagnostic goes to stderr, so stdout carries only the command's results.
void Say(const std::string &text) { std::fprintf(stderr, "kovlyn: %s\n", text.c_str()); }

// Cuts at the last forward or back slash, so both path styles work: "bin/kovlyn" gives "bin", and
// a bare "kovlyn" gives ".".
std::string DirName(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Returns the elapsed time in fractional milliseconds on the monotonic clock, so changes to the
// wall clock do not skew the timings.
double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Builds the label used in failure messages, naming the text, the station and the first element.
std::string PointTitle(const Point &p)
{
    return fmt::format("{} (station {}, {})", p.text, StationText(p.info.station), ElementLabel(p, 0));
}

// The handler only sets this flag, because sig_atomic_t is the type a signal handler may write.
// The poll loop tests it between reads and sleeps.
volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

} // namespace

// Tries candidates in order. An explicit --driver is the only candidate; otherwise the driver file
// name is tried beside the program, one level up, two levels up, and then at the build-time path.
// The first candidate that exists decides the outcome: if it fails to load, the reason is reported
// and nullptr is returned without trying later candidates.
KovMainFunction LoadDriverOrSay(const GlobalOptions &g)
{
    std::vector<std::string> candidates;
    if (!g.driverPath.empty()) {
        candidates.push_back(g.driverPath);
    } else {
        const std::string dir = DirName(os::ProgramPath());
        const std::string name = os::DriverFileName();
        candidates = {dir + "/" + name, dir + "/../" + name, dir + "/../../" + name};
        if (*KOVLYN_BUILD_DRIVER)
            candidates.push_back(KOVLYN_BUILD_DRIVER);
    }
    // Only a file that exists is passed to os::LoadDriver, so a missing candidate just moves on to
    // the next one.
    for (const std::string &path : candidates) {
        if (!os::FileExists(path))
            continue;
        std::string error;
        KovMainFunction entry = os::LoadDriver(path, error);
        if (entry == nullptr)
            Say(fmt::format("cannot load the driver {}: {}", path, error));
        return entry;
    }
    // The hint depends on whether the user named a path, because only the automatic search can
    // suggest --driver.
    Say(g.driverPath.empty() ? fmt::format("cannot find the driver {} next to the program or in the build tree; "
                                           "name it with --driver PATH",
                                           os::DriverFileName())
                             : fmt::format("cannot find the driver {}", g.driverPath));
    return nullptr;
}

// Checks the fields in order and stops at the first bad one, returning false after saying why. On
// failure, out may be partly filled, so callers use it only after a true result. Baud is limited
// to 1..65535 so the uint16_t cast cannot wrap, and data bits are limited to 5..8. Parity and stop
// bits become codes through ParityCode and StopBitsCode. The channel is limited to 0..99999. The
// timeout is converted to hundredths of a second without a range check.
bool MakeLineOptions(const LineArgs &a, LineOptions &out)
{
    out.port = a.port;
    if (a.port.empty()) {
        Say("the port name is empty");
        return false;
    }
    if (a.baud == 0 || a.baud > 65535) {
        Say(fmt::format("--baud {} is out of range (1..65535)", a.baud));
        return false;
    }
    out.baud = static_cast<uint16_t>(a.baud);
    if (a.dataBits < 5 || a.dataBits > 8) {
        Say(fmt::format("--data-bits {} is out of range (5..8)", a.dataBits));
        return false;
    }
    out.dataBits = static_cast<uint16_t>(a.dataBits);
    auto parity = ParityCode(a.parity);
    if (!parity) {
        Say(fmt::format("--parity {}: use none, odd, even, mark or space", a.parity));
        return false;
    }
    out.parity = *parity;
    auto stop = StopBitsCode(a.stopBits);
    if (!stop) {
        Say(fmt::format("--stop-bits {}: use 1, 1.5 or 2", a.stopBits));
        return false;
    }
    out.stopBits = *stop;
    out.timeout = TimeoutHundredths(a.timeoutMs);
    if (a.channel > 99999) {
        Say(fmt::format("--channel {} is out of range (0..99999)", a.channel));
        return false;
    }
    out.channel = a.channel;
    return true;
}

// Called after the driver has already rejected the address. DiagnoseAddress then looks at each
// column; if it finds no column out of range (d.ok), the program can only say that the driver
// refused. Otherwise PointAt's lines mark the faulty column and the problem follows.
void PrintDiagnosis(const std::string &text, PointKind kind, bool block, int count)
{
    const Diagnosis d = DiagnoseAddress(text, kind, block, count);
    Say(fmt::format("address '{}' rejected", text));
    if (d.ok) {
        std::fprintf(stderr, "  the driver rejected it, though every column fits\n");
        return;
    }
    for (const std::string &line : PointAt(text, d))
        std::fprintf(stderr, "  %s\n", line.c_str());
    std::fprintf(stderr, "  %s\n", d.problem.c_str());
}

// Uses ParseAuto so that the address text sets the point kind. The diagnosis treats any count
// above 1 as a block, which matches how the transfer commands ask for blocks.
int32_t ParseForTransfer(Driver &driver, const std::string &text, int count, Point &point)
{
    const int32_t result = driver.ParseAuto(text, count, point);
    if (result != KOV_OK)
        PrintDiagnosis(text, GuessKind(text), count > 1, count);
    return result;
}

// Callers discard older messages with TakeMessages just before the transfer, so the messages read
// here belong to the failed transfer alone.
std::vector<std::string> ExplainLastFailure(int32_t result)
{
    return ExplainFailure(result, ReadStatusMessages(TakeMessages()));
}

// Gives a one-line reason for the poll table and the scan list. A reported STS wins. STS 0xF0 also
// appends its EXT code, when one was read. Without a status, result 1 is shown as a rejected reply
// and any other result as no valid reply.
std::string ShortFailure(int32_t result, const StatusReport &report)
{
    if (report.sts) {
        std::string text = fmt::format("STS 0x{:02X} {}", *report.sts, StatusText(*report.sts));
        if (*report.sts == 0xF0 && report.ext)
            text += fmt::format(": EXT 0x{:02X} {}", *report.ext, ExtStatusText(*report.ext));
        return text;
    }
    return result == 1 ? "rejected: reply failed a check" : "failed: no valid reply";
}

// Gets a short port name first (os::ShortPortName may create a link for it), then opens the driver
// under that name. Both failures are stored in result_ and error_ rather than thrown, so callers
// test result() before using the channel.
OpenChannel::OpenChannel(Driver &driver, const LineOptions &line) : driver_(driver)
{
    if (!os::ShortPortName(line.port, shortName_, madeLink_, error_)) {
        result_ = KOV_FAILED;
        return;
    }
    // Copies the options so that only the port name changes; the caller's LineOptions keep the
    // name the user typed.
    LineOptions opened = line;
    opened.port = shortName_;
    result_ = driver_.Open(opened);
    if (result_ != KOV_OK)
        error_ = fmt::format("cannot open port {}{} (result {})", line.port,
                             madeLink_ ? fmt::format(" (as {})", shortName_) : std::string(), ResultText(result_));
}

// Closes the driver before removing any link it made, so the port is never left open through a
// name that no longer exists. Runs on every return path of the commands that own an OpenChannel.
OpenChannel::~OpenChannel()
{
    if (driver_.IsOpen())
        driver_.Close();
    if (madeLink_)
        os::RemoveShortName(shortName_);
}

// --- info ----------------------------------------------------------------------

int RunInfo(const GlobalOptions &g)
{
    // Describe needs no serial line, so info skips MakeLineOptions and OpenChannel.
    KovMainFunction entry = LoadDriverOrSay(g);
    if (!entry)
        return kExitFailed;
    Driver driver(entry);
    DriverInfo info{};
    const int32_t result = driver.Describe(info);
    if (result != KOV_OK) {
        Say(fmt::format("describe failed: result {}", ResultText(result)));
        return ExitCodeForResult(result);
    }
    if (info.banner)
        std::fputs(Cp437ToUtf8(info.banner).c_str(), stdout);
    std::printf("\n");
    std::printf("driver        %s\n", info.driverName ? info.driverName : "(none)");
    const LineParams &l = info.defaultLine;
    // These tables are indexed by the driver's codes and bounds-checked below, so a code outside
    // the table prints "?" instead of reading past the end.
    static const char *const parity[] = {"none", "odd", "even", "mark", "space"};
    static const char *const stop[] = {"1", "1.5", "2"};
    // The plural suffix is dropped only for code 0, the single stop bit; code 1 prints "1.5 stop
    // bits".
    std::printf("default line  %u baud, %u data bits, parity %s, %s stop bit%s\n", l.baud, l.dataBits,
                l.parity < 5 ? parity[l.parity] : "?", l.stopBits < 3 ? stop[l.stopBits] : "?",
                l.stopBits == 0 ? "" : "s");
    std::printf("host values   %u %u %u %u\n", info.hostValue1, info.hostValue2, info.hostValue3, info.hostValue4);
    return kExitOk;
}

// --- parse ---------------------------------------------------------------------

int RunParse(const GlobalOptions &g, const ParseArgs &a)
{
    // A --kind of word, bit or float overrides the kind guessed from the text; any other value,
    // including an empty one, keeps the guess.
    PointKind kind = GuessKind(a.address);
    if (a.kind == "word")
        kind = PointKind::Word;
    else if (a.kind == "bit")
        kind = PointKind::Bit;
    else if (a.kind == "float")
        kind = PointKind::Float;
    KovMainFunction entry = LoadDriverOrSay(g);
    if (!entry)
        return kExitFailed;
    Driver driver(entry);
    Point p;
    const int32_t result = driver.ParsePoint(a.address, kind, a.count, p);
    if (result != KOV_OK) {
        PrintDiagnosis(a.address, kind, a.count > 1, a.count);
        return ExitCodeForResult(result);
    }
    // Indexed by static_cast<int>(kind), so the names must stay in PointKind's order.
    static const char *const kinds[] = {"word", "bit", "float"};
    const PointInfo &i = p.info;
    const char type = i.fileType;
    const char *typeName = type == 'F'                   ? "floating-point file"
                           : IsOctalFile(type)           ? (type == 'I' ? "input file (octal)" : "output file (octal)")
                           : IsTimerOrCounter(type)      ? (type == 'T' ? "timer file" : "counter file")
                                                         : "word file";
    std::printf("address       %s\n", a.address.c_str());
    // A block point is reported as command 4 and a single point as command 3.
    std::printf("point         %s (%s, command %d)\n", ElementLabel(p, 0).c_str(), kinds[static_cast<int>(kind)],
                p.block ? 4 : 3);
    std::printf("station       %d (text %s)\n", i.station, StationText(i.station).c_str());
    std::printf("file type     %c (%d), %s\n", type, type, typeName);
    std::printf("file          %u\n", FileOf(i.packedAddress));
    // Octal files print the element and bit in decimal and in octal, because those files are
    // numbered in octal.
    if (IsOctalFile(type))
        std::printf("element       %u (octal %o)\n", ElementOf(i.packedAddress), ElementOf(i.packedAddress));
    else
        std::printf("element       %u\n", ElementOf(i.packedAddress));
    if (IsTimerOrCounter(type))
        std::printf("sub-element   %u (%s)\n", SubElementOf(i.packedAddress),
                    SubElementName(SubElementOf(i.packedAddress)).c_str());
    std::printf("packed        0x%08X\n", i.packedAddress);
    // Bit number 255 means the point has no bit.
    if (i.bitNumber == 255)
        std::printf("bit           none (255)\n");
    else if (IsOctalFile(type))
        std::printf("bit           %d (octal %o)\n", i.bitNumber, i.bitNumber);
    else
        std::printf("bit           %d\n", i.bitNumber);
    std::printf("element width %d bits\n", i.elementBits);
    // The range runs from element 0 to count - 1; a block of 3 starting at N7:5 shows N7:5 ..
    // N7:7.
    if (p.block)
        std::printf("block         %d elements, %s .. %s\n", p.count, ElementLabel(p, 0).c_str(),
                    ElementLabel(p, p.count - 1).c_str());
    return kExitOk;
}

// --- read and write --------------------------------------------------------------

int RunRead(const GlobalOptions &g, const ReadArgs &a)
{
    LineOptions line;
    if (!MakeLineOptions(a.line, line))
        return kExitUsage;
    KovMainFunction entry = LoadDriverOrSay(g);
    if (!entry)
        return kExitFailed;
    SetQuiet(g.quiet);
    Driver driver(entry);
    // Reading several elements of a bit point is refused before parsing, so that count > 1 never
    // turns a bit point into a block.
    if (a.count > 1 && GuessKind(a.address) == PointKind::Bit) {
        Say("a bit point is read one bit at a time; leave out --count");
        return kExitUsage;
    }
    Point p;
    if (const int32_t r = ParseForTransfer(driver, a.address, a.count, p); r != KOV_OK)
        return ExitCodeForResult(r);
    OpenChannel channel(driver, line);
    if (channel.result() != KOV_OK) {
        Say(channel.error());
        return kExitFailed;
    }
    // Drops the messages from parsing and opening, so that a failure explanation covers the read
    // alone.
    TakeMessages();
    std::vector<Value> values;
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = driver.Read(p, values);
    const double ms = MsSince(start);
    if (result != KOV_OK) {
        Say(fmt::format("read of {} failed after {:.0f} ms", PointTitle(p), ms));
        for (const std::string &l : ExplainLastFailure(result))
            std::fprintf(stderr, "  %s\n", l.c_str());
        return ExitCodeForResult(result);
    }
    // Labels come from the element index, so value i belongs to element i of the block.
    for (size_t i = 0; i < values.size(); ++i)
        std::printf("%s = %s\n", ElementLabel(p, static_cast<int>(i)).c_str(), FormatValue(p, values[i]).c_str());
    return kExitOk;
}

int RunWrite(const GlobalOptions &g, const WriteArgs &a)
{
    LineOptions line;
    if (!MakeLineOptions(a.line, line))
        return kExitUsage;
    // Takes 1 to 120 values, and the number of values becomes the element count of the point.
    if (a.values.empty() || a.values.size() > 120) {
        Say("give 1 to 120 values");
        return kExitUsage;
    }
    KovMainFunction entry = LoadDriverOrSay(g);
    if (!entry)
        return kExitFailed;
    SetQuiet(g.quiet);
    Driver driver(entry);
    const int count = static_cast<int>(a.values.size());
    if (count > 1 && GuessKind(a.address) == PointKind::Bit) {
        Say("a bit point takes one value, 0 or 1");
        return kExitUsage;
    }
    Point p;
    if (const int32_t r = ParseForTransfer(driver, a.address, count, p); r != KOV_OK)
        return ExitCodeForResult(r);
    std::vector<Value> values(a.values.size());
    // Every value is parsed against the point's type before the port opens, so a bad value stops
    // the command without any traffic.
    for (size_t i = 0; i < values.size(); ++i) {
        std::string error;
        if (!ParseValue(p, a.values[i], values[i], error)) {
            Say(error);
            return kExitUsage;
        }
    }
    OpenChannel channel(driver, line);
    if (channel.result() != KOV_OK) {
        Say(channel.error());
        return kExitFailed;
    }
    TakeMessages();
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = driver.Write(p, values);
    const double ms = MsSince(start);
    if (result != KOV_OK) {
        Say(fmt::format("write of {} failed after {:.0f} ms", PointTitle(p), ms));
        for (const std::string &l : ExplainLastFailure(result))
            std::fprintf(stderr, "  %s\n", l.c_str());
        return ExitCodeForResult(result);
    }
    for (size_t i = 0; i < values.size(); ++i)
        std::printf("%s <- %s\n", ElementLabel(p, static_cast<int>(i)).c_str(), FormatValue(p, values[i]).c_str());
    return kExitOk;
}

// --- poll ----------------------------------------------------------------------------

namespace {

// One row per polled address. It keeps the last formatted value and error text as strings, so a
// failed round still shows the last good value. The counters accumulate over all rounds.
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

// Seconds since the last good read, to one decimal, or "-" before the first one.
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
    if (!MakeLineOptions(a.line, line))
        return kExitUsage;
    KovMainFunction entry = LoadDriverOrSay(g);
    if (!entry)
        return kExitFailed;
    // Quiet is forced because poll prints its own summary of each failure from the status
    // messages.
    SetQuiet(true);
    Driver driver(entry);
    std::vector<PollRow> rows(a.addresses.size());
    // Every address is parsed as a single element, and the first one the driver refuses ends the
    // command before the port opens.
    for (size_t i = 0; i < rows.size(); ++i)
        if (const int32_t r = ParseForTransfer(driver, a.addresses[i], 1, rows[i].point); r != KOV_OK)
            return ExitCodeForResult(r);
    OpenChannel channel(driver, line);
    if (channel.result() != KOV_OK) {
        // Prints any driver messages from the failed open before the channel's own error, since no
        // later TakeMessages will show them.
        for (const std::string &m : TakeMessages())
            Say(m);
        Say(channel.error());
        return kExitFailed;
    }
    TakeMessages();
    // Only a terminal gets the table that is redrawn in place; a pipe or file gets one timestamped
    // line per read.
    const bool live = os::IsTerminal(stdout);
    g_interrupted = 0;
    std::signal(SIGINT, OnInterrupt);
    int worst = kExitOk;
    size_t width = 7;
    // The label column is at least 7 wide, or the longest label plus 4; "N7:12" gives 9.
    for (const PollRow &r : rows)
        width = std::max(width, ElementLabel(r.point, 0).size() + 4);
    unsigned drawn = 0;
    // Zero rounds means poll until Ctrl-C. Otherwise the loop stops after the given round or at an
    // interrupt.
    for (uint32_t round = 1; !g_interrupted && (a.rounds == 0 || round <= a.rounds); ++round) {
        const auto roundStart = std::chrono::steady_clock::now();
        bool lineDead = true; // every read of the round failed with 2
        for (PollRow &r : rows) {
            std::vector<Value> values;
            const auto start = std::chrono::steady_clock::now();
            const int32_t result = driver.Read(r.point, values);
            r.rttMs = MsSince(start);
            // The messages are taken after each read, so each report belongs to that read alone.
            const StatusReport report = ReadStatusMessages(TakeMessages());
            // The exit code is the worst seen over all reads, so one failed read makes the command
            // fail even if later reads succeed.
            worst = WorseExit(worst, ExitCodeForResult(result));
            // A single read that does not fail with KOV_FAILED clears the flag for the whole
            // round.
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
        // The table is built as one string and written at once, which limits flicker on the
        // terminal.
        if (live) {
            std::string out;
            // After the first draw, the cursor moves up over the rows drawn last time, and each
            // line is cleared before it is rewritten.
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
            // The rows plus the header and the round line, which is how far the next draw has to
            // move up.
            drawn = static_cast<unsigned>(rows.size()) + 2;
            std::fputs(out.c_str(), stdout);
        }
        std::fflush(stdout);
        // Leaves before the reopen and the wait, so the last round ends without waiting out the
        // interval.
        if (a.rounds != 0 && round == a.rounds)
            break;
        // A pulled cable or an adapter plugged in again needs the port opened
        // anew; the result shows in the next round.
        if (lineDead)
            driver.Reopen(line.timeout);
        // Sleeps in slices of at most 50 ms so that Ctrl-C takes effect quickly. With a 1000 ms
        // interval and 300 ms of reads, it sleeps about 14 slices. With an interval of 0 it does
        // not sleep.
        while (!g_interrupted && MsSince(roundStart) < a.intervalMs)
            os::SleepMs(std::min<uint32_t>(50, a.intervalMs));
    }
    // Restores the default handler, so a later Ctrl-C ends the process again.
    std::signal(SIGINT, SIG_DFL);
    return worst;
}

// --- scan ----------------------------------------------------------------------------

int RunScan(const GlobalOptions &g, const ScanArgs &a)
{
    LineOptions line;
    if (!MakeLineOptions(a.line, line))
        return kExitUsage;
    KovMainFunction entry = LoadDriverOrSay(g);
    if (!entry)
        return kExitFailed;
    Driver driver(entry);
    // Check the point once, with a station that always fits.
    Point probe;
    // Prefixing "00" gives the probe a station column that parses, so problems in the point text
    // are found once, before the scan.
    if (const int32_t r = ParseForTransfer(driver, "00" + a.point, 1, probe); r != KOV_OK)
        return ExitCodeForResult(r);
    // Scan reads a single word, so a point with a bit, or a point in a float file, is refused.
    if (probe.info.bitNumber != 255 || probe.info.fileType == 'F') {
        Say("scan reads one word: give a word point without a bit (for example N0070000)");
        return kExitUsage;
    }
    SetQuiet(true);
    OpenChannel channel(driver, line);
    if (channel.result() != KOV_OK) {
        for (const std::string &m : TakeMessages())
            Say(m);
        Say(channel.error());
        return kExitFailed;
    }
    TakeMessages();
    // The progress bar goes to stderr and only to a terminal, so stdout keeps just the list of
    // stations found.
    const bool bar = os::IsTerminal(stderr);
    const std::vector<std::string> stations = ScanStationTexts();
    std::vector<std::string> found;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < stations.size(); ++i) {
        if (bar) {
            std::fprintf(stderr, "\r%s %2zu/%zu station %s", ProgressBar(static_cast<int>(i),
                         static_cast<int>(stations.size()), 40).c_str(), i, stations.size(), stations[i].c_str());
            std::fflush(stderr);
        }
        Point p;
        // A station text that does not combine with the point into a valid address is skipped
        // without a read.
        if (driver.ParseAuto(stations[i] + a.point, 1, p) != KOV_OK)
            continue;
        std::vector<Value> values;
        const int32_t result = driver.Read(p, values);
        const StatusReport report = ReadStatusMessages(TakeMessages());
        std::string what;
        // A good read lists the station with its value. A failed read still lists it when the
        // status is above 8, because a remote status means something answered. Statuses of 8 or
        // less, and failures with no status, count as silence.
        if (result == KOV_OK)
            what = fmt::format("{} = {}", ElementLabel(p, 0), FormatValue(p, values[0]));
        else if (report.sts && (*report.sts & 0xFF) > 8)
            what = fmt::format("answers with {}", ShortFailure(result, report));
        else
            continue;
        found.push_back(fmt::format("station {} ({:2}): {}", stations[i], p.info.station, what));
    }
    if (bar)
        std::fprintf(stderr, "\r%s %zu/%zu done in %.1f s\x1b[K\n", ProgressBar(1, 1, 40).c_str(),
                     stations.size(), stations.size(), MsSince(start) / 1000.0);
    for (const std::string &f : found)
        std::printf("%s\n", f.c_str());
    if (found.empty()) {
        // line.timeout is in hundredths of a second, so times 10 gives milliseconds: --timeout 200
        // is stored as 20 and reported as 200 ms.
        Say(fmt::format("no station answered on {} within {} ms; a slow line or a busy Data Highway needs a longer "
                        "--timeout (e.g. 200)",
                        a.line.port, line.timeout * 10));
        return kExitFailed;
    }
    std::printf("%zu station%s answered\n", found.size(), found.size() == 1 ? "" : "s");
    return kExitOk;
}

} // namespace kovcli
