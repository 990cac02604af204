#include "cli.h"

#include <cstdio>

#include <fmt/format.h>

#include "messages.h"

#ifndef KOVLYN_BUILD_DRIVER
#define KOVLYN_BUILD_DRIVER ""
#endif

namespace kovcli {

int ExitCodeForResult(int32_t result)
{
    if (result == 0)
        return kExitOk;
    if (result == 1)
        return kExitRejected;
    return kExitFailed;
}

int WorseExit(int a, int b)
{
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
    return fmt::format("{} (station {}, {})", p.text, StationText(p.info.station), ElementLabel(p, 0));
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
    TakeMessages();
    return true;
}

int TransferOnPort(Driver &driver, const LineOptions &line, const Point &p, std::vector<Value> &values, bool write)
{
    Channel channel(driver);
    if (!OpenOrSay(channel, line, false))
        return kExitFailed;
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = write ? channel.Write(p, values) : channel.Read(p, values);
    if (result != KOV_OK) {
        Say(fmt::format("{} of {} failed after {:.0f} ms", write ? "write" : "read", PointTitle(p), MsSince(start)));
        for (const std::string &l : ExplainLastFailure(result))
            std::fprintf(stderr, "  %s\n", l.c_str());
        return ExitCodeForResult(result);
    }
    for (size_t i = 0; i < values.size(); ++i)
        std::printf("%s %s %s\n", ElementLabel(p, static_cast<int>(i)).c_str(), write ? "<-" : "=",
                    FormatValue(p, values[i]).c_str());
    return kExitOk;
}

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

std::vector<std::string> ScanStationTexts()
{
    std::vector<std::string> texts;
    for (int hi = 0; hi <= 3; ++hi)
        for (int lo = 0; lo <= 9; ++lo)
            texts.push_back(fmt::format("{}{}", hi, lo));
    return texts;
}

std::string ProgressBar(int done, int total, int width)
{
    const int filled = total > 0 ? (done * width) / total : width;
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

} // namespace kovcli
