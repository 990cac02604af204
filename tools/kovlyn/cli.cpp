/*
 * Shared helpers for the kovlyn commands. They map driver results to exit codes and pick the worse
 * of two, report through stderr, load the driver and open channels, turn address texts and point
 * files into Points, and tell ports from addresses in arguments. ResolvePoints feeds each address
 * through ResolvePoint, which handles the conventional forms with a separate station itself and
 * sends other texts to the driver, printing a diagnosis when it rejects one.
 */
#include "cli.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "messages.h"
#include "point_list.h"

#ifndef KOVLYN_BUILD_DRIVER
#define KOVLYN_BUILD_DRIVER ""
#endif

namespace kovcli {

int ExitCodeForResult(int32_t result)
{
    // Result 0 is success, 1 a rejection, and any other value a failure.
    if (result == 0)
        return kExitOk;
    if (result == 1)
        return kExitRejected;
    return kExitFailed;
}

int WorseExit(int a, int b)
{
    // Failed outranks usage, which outranks rejected; other codes rank lowest, and a tie keeps a.
    // WorseExit(kExitRejected, kExitUsage) gives kExitUsage.
    auto rank = [](int code) { return code == kExitFailed ? 3 : code == kExitUsage ? 2 : code == kExitRejected ? 1 : 0; };
    return rank(a) >= rank(b) ? a : b;
}

void Say(const std::string &text) { std::fprintf(stderr, "kovlyn: %s\n", text.c_str()); }

double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string PointTitle(const Point &p)
{
    return fmt::format("{} ({}, {})", p.text, StationLabel(p.info.station), ElementLabel(p, 0));
}

KovMainFunction LoadDriverOrSay(const GlobalOptions &g)
{
    std::string error;
    KovMainFunction entry = FindDriver(g.driverPath, KOVLYN_BUILD_DRIVER, error);
    if (entry == nullptr)
        Say(error);
    return entry;
}

bool MakeLineOptions(const LineArgs &a, LineOptions &out)
{
    std::string error;
    if (CheckLine(a, out, error))
        return true;
    Say(error);
    return false;
}

int StartOnPort(const GlobalOptions &g, const LineArgs &a, LineOptions &line, KovMainFunction &entry)
{
    // The line options are checked before the driver is loaded, so a bad option gives kExitUsage
    // without a driver search.
    if (!MakeLineOptions(a, line))
        return kExitUsage;
    entry = LoadDriverOrSay(g);
    return entry ? kExitOk : kExitFailed;
}

bool OpenOrSay(Channel &channel, const LineOptions &line, bool showMessages)
{
    if (channel.Open(line) != KOV_OK) {
        if (showMessages)
            for (const std::string &m : TakeMessages())
                Say(m);
        Say(channel.error());
        return false;
    }
    // On success the messages gathered during the open are taken and dropped.
    TakeMessages();
    return true;
}

void PrintDiagnosis(const std::string &text, PointKind kind, bool block, int count)
{
    const Diagnosis d = DiagnoseAddress(text, kind, block, count);
    Say(fmt::format("address '{}' rejected", text));
    // If every column passes the diagnosis, the driver itself refused it, so no column is pointed
    // at.
    if (d.ok) {
        std::fprintf(stderr, "  the driver rejected it, though every column fits\n");
        return;
    }
    for (const std::string &line : PointAt(text, d))
        std::fprintf(stderr, "  %s\n", line.c_str());
    std::fprintf(stderr, "  %s\n", d.problem.c_str());
}

int32_t ParseForTransfer(Driver &driver, const std::string &text, int count, Point &point)
{
    const int32_t result = driver.ParseAuto(text, count, point);
    if (result != KOV_OK)
        PrintDiagnosis(text, GuessKind(text), count > 1, count);
    return result;
}

std::vector<std::string> ExplainLastFailure(int32_t result)
{
    return ExplainFailure(result, ReadStatusMessages(TakeMessages()));
}

Format PickFormat(bool json, bool csv) { return json ? Format::Json : csv ? Format::Csv : Format::Text; }

int ResolvePoint(Driver &driver, const std::string &text, const std::string &station, int count, Point &point)
{
    // Conventional forms need --station, which is parsed before the address. Other texts hold
    // their station in columns 0-1, so a --station with them is a usage error.
    if (LooksConventional(text)) {
        if (station.empty()) {
            Say(fmt::format("'{}' names no station: add --station N (decimal, or octal as 0o14)", text));
            return kExitUsage;
        }
        int32_t number = 0;
        std::string error;
        if (!ParseStation(station, number, error) || !ParseConventional(text, number, count, point, error)) {
            Say(error);
            return kExitUsage;
        }
        return kExitOk;
    }
    if (!station.empty()) {
        Say(fmt::format("'{}' holds its station in columns 0-1; --station goes with the forms like N7:12", text));
        return kExitUsage;
    }
    return ExitCodeForResult(ParseForTransfer(driver, text, count, point));
}

int ResolvePoints(Driver &driver, const std::vector<std::string> &addresses, const std::string &pointsFile,
                  const std::string &station, std::vector<Point> &points)
{
    for (const std::string &a : addresses) {
        Point p;
        // --station is for the conventional forms; 13-column texts hold their own.
        if (const int exit = ResolvePoint(driver, a, LooksConventional(a) ? station : "", 1, p); exit != kExitOk)
            return exit;
        points.push_back(p);
    }
    if (!pointsFile.empty()) {
        std::vector<PointEntry> entries;
        std::string error;
        if (!ReadPointList(pointsFile, entries, error)) {
            Say(error);
            return kExitUsage;
        }
        for (const PointEntry &e : entries) {
            Point p;
            // A station given in the file wins; --station applies only to conventional addresses
            // without one.
            if (const int exit = ResolvePoint(driver, e.address, e.station.empty() && LooksConventional(e.address)
                                                                     ? station : e.station, 1, p);
                exit != kExitOk) {
                // The first failing entry ends the whole list, naming its line.
                Say(fmt::format("in {} line {}", pointsFile, e.line));
                return exit;
            }
            points.push_back(p);
        }
    }
    // Emptiness is checked after both sources, so a points file alone suffices.
    if (points.empty()) {
        Say("give at least one address, or --points FILE");
        return kExitUsage;
    }
    return kExitOk;
}

bool LooksLikeAddress(const std::string &text)
{
    if (text.empty() || text[0] == '/')
        return false;
    const auto digit = [&](size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
    const auto type = [&](size_t i) { return i < text.size() && std::strchr("ABNDFIOTCabndfiotc", text[i]); };
    // N7:12, B3:1/5; or 05N0070012.
    return (type(0) && digit(1) && text.find(':') != std::string::npos) || (digit(0) && digit(1) && type(2));
}

bool LooksLikePort(const std::string &text)
{
    if (!text.empty() && text[0] == '/')
        return true;
    // 'COM3', '/dev/ttyS0' and 'ttyUSB0' count as ports.
    for (const char *prefix : {"COM", "com", "tty", "NUL"})
        if (text.rfind(prefix, 0) == 0)
            return true;
    return false;
}

bool CheckPortFirst(const std::string &command, const std::string &port, const std::vector<std::string> &rest)
{
    // Passes unless the first argument looks like an address and not a port. In that case a later
    // port-like argument is offered in a swapped command.
    if (!LooksLikeAddress(port) || LooksLikePort(port))
        return true;
    for (const std::string &r : rest)
        if (LooksLikePort(r)) {
            Say(fmt::format("'{}' is an address and '{}' a port: the port comes first, as in\n"
                            "  kovlyn {} {} {}",
                            port, r, command, r, port));
            return false;
        }
    Say(fmt::format("'{}' looks like an address where the port belongs: kovlyn {} PORT ADDRESS...", port, command));
    return false;
}

std::vector<std::string> ScanStationTexts()
{
    std::vector<std::string> texts;
    // Forty two-digit texts, 00 through 39.
    for (int hi = 0; hi <= 3; ++hi)
        for (int lo = 0; lo <= 9; ++lo)
            texts.push_back(fmt::format("{}{}", hi, lo));
    return texts;
}

std::string ProgressBar(int done, int total, int width)
{
    // done 3 of 10 at width 20 fills 6 of the 20 places; a total of 0 shows the bar full. done is
    // expected within 0..total.
    const int filled = total > 0 ? (done * width) / total : width;
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

} // namespace kovcli
