// kovlyn detect: the line settings at which the interface acknowledges
// frames, then the stations that answer there. Each setting gets one read
// with a read timeout fit for its speed; the driver's wire trace tells an
// acknowledged frame from silence, which its result code cannot.
#include "commands.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "line_probe.h"
#include "messages.h"
#include "station_scan.h"
#include "system.h"

namespace kovcli {

namespace {

// Every attempt of the driver waits up to the read timeout, five attempts a read.
double TryCostMs(const LineSetting &s) { return 5.0 * (ExchangeTimeoutMs(s.baud, s.parity != 0) + 3); }

std::vector<std::string> ReadLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Builds the line options for one setting. The read timeout comes from the setting's speed and
// parity plus `marginMs`, converted to hundredths of a second, so slower settings wait longer.
// Detection passes kProbeMarginMs and the station scan passes kStationMarginMs. Data and stop bits
// keep the LineOptions defaults: 8 data bits and one stop bit.
LineOptions OptionsFor(const DetectArgs &a, const LineSetting &s, uint32_t marginMs)
{
    LineOptions line;
    line.port = a.port;
    line.baud = s.baud;
    line.parity = s.parity;
    line.timeout = TimeoutHundredths(ExchangeTimeoutMs(s.baud, s.parity != 0, marginMs));
    line.channel = a.channel;
    return line;
}

// One read at `probe` on the setting; the answer as the trace shows it.
ProbeAnswer TrySetting(Driver &driver, const DetectArgs &a, const LineSetting &s, const Point &probe,
                       std::string &openError)
{
    // Any old file at this path is removed first, because ReadLines reads the whole file and
    // leftover lines would be classified as this probe's answer.
    const std::string trace = os::TempFileName("detect.trace");
    std::remove(trace.c_str());
    // The probe's own trace; a trace the user asked for is given back after.
    const char *before = std::getenv("KOVLYN_TRACE");
    const std::string userTrace = before ? before : "";
    os::SetEnv("KOVLYN_TRACE", trace);
    ProbeAnswer answer = ProbeAnswer::Nothing;
    {
        Channel channel(driver);
        if (channel.Open(OptionsFor(a, s, kProbeMarginMs)) != KOV_OK) {
            openError = channel.error();
        } else {
            std::vector<Value> values;
            // The values and the result code are dropped; only the trace decides the answer.
            channel.Read(probe, values);
        }
    }
    // An unset variable comes back as an empty string, not as unset.
    os::SetEnv("KOVLYN_TRACE", userTrace);
    answer = ClassifyTrace(ReadLines(trace));
    std::remove(trace.c_str());
    // Quiet mode keeps the driver's messages, so each probe drains them.
    TakeMessages();
    return answer;
}

// "\r" rewrites the same terminal line and "\x1b[K" clears what is left of a longer earlier line.
// The caller subtracts this setting's cost only after the try, so `leftMs` still includes it.
void ShowProgress(size_t i, const std::vector<LineSetting> &settings, double leftMs)
{
    std::fprintf(stderr, "\r%s %2zu/%zu trying %-10s about %.0f s left\x1b[K",
                 ProgressBar(static_cast<int>(i), static_cast<int>(settings.size()), 24).c_str(), i, settings.size(),
                 SettingText(settings[i]).c_str(), leftMs / 1000.0);
    std::fflush(stderr);
}

std::string Options(const LineSetting &s)
{
    return fmt::format("--baud {} --parity {}", s.baud, ParityName(s.parity));
}

} // namespace

// The command has two phases: find the line settings that draw an acknowledgement, then scan
// stations on the first of them. For example, if ExchangeTimeoutMs gave 100 ms for a setting,
// TryCostMs counts 5 × (100 + 3) = 515 ms for it in the first estimate.
int RunDetect(const GlobalOptions &g, const DetectArgs &a)
{
    int32_t probeStation = 1;
    std::string error;
    if (!ParseStation(a.probeStation, probeStation, error)) {
        Say(error);
        return kExitUsage;
    }
    KovMainFunction entry = LoadDriverOrSay(g);
    if (!entry)
        return kExitFailed;
    // Quiet keeps the driver's messages from being printed over the progress bar.
    SetQuiet(true);
    Driver driver(entry);
    const Point probe = DirectPoint(probeStation, 'N', PackAddress(7, 0));
    const std::vector<LineSetting> settings = ProbeSettings();
    // Without a terminal there is no bar; each setting gets its own line instead.
    const bool bar = os::IsTerminal(stderr);
    double leftMs = 0;
    for (const LineSetting &s : settings)
        leftMs += TryCostMs(s);

    std::vector<std::pair<LineSetting, ProbeAnswer>> working;
    size_t refused = 0;
    for (size_t i = 0; i < settings.size(); ++i) {
        if (bar)
            ShowProgress(i, settings, leftMs);
        std::string openError;
        const ProbeAnswer answer = TrySetting(driver, a, settings[i], probe, openError);
        leftMs -= TryCostMs(settings[i]);
        if (!openError.empty()) {
            // A port that is not there ends the search; a setting the port refuses is skipped.
            if (!os::PortPresent(a.port) || ++refused == settings.size()) {
                if (bar)
                    std::fprintf(stderr, "\n");
                Say(openError);
                return kExitFailed;
            }
            if (!bar)
                std::fprintf(stderr, "%s: refused by the port\n", SettingText(settings[i]).c_str());
            continue;
        }
        if (!bar)
            std::fprintf(stderr, "%s: %s\n", SettingText(settings[i]).c_str(), ProbeAnswerName(answer));
        // This relies on the enum order: Acknowledged and any answer ranked after it, such as
        // Replied, count as working. Without --all the first working setting ends the search, so
        // `working` holds at most one entry.
        if (answer >= ProbeAnswer::Acknowledged) {
            working.emplace_back(settings[i], answer);
            if (!a.all)
                break;
        } else if (answer == ProbeAnswer::Refused && bar) {
            // Only the bar mode needs this line; without a bar, the answer's name was already
            // printed above.
            std::fprintf(stderr, "\r%s: the interface answered DLE NAK (a frame it could not take)\x1b[K\n",
                         SettingText(settings[i]).c_str());
        }
    }
    if (bar)
        std::fprintf(stderr, "\r\x1b[K");
    if (working.empty()) {
        Say(fmt::format("no setting from 38400 down to 300 baud, parity none, even or odd, drew an "
                        "acknowledgement on {}: check the cable, the port and that the interface is on line",
                        a.port));
        return kExitFailed;
    }
    for (const auto &w : working) {
        const std::string what = w.second == ProbeAnswer::Replied
                                     ? std::string("acknowledged and sent a reply")
                                     : std::string("acknowledged");
        std::printf("line %s: the interface %s (%s)\n", SettingText(w.first).c_str(), what.c_str(),
                    Options(w.first).c_str());
    }
    // The first working setting in the probe order is the one used for the scan and in the
    // suggested options.
    const LineSetting best = working.front().first;
    if (a.all && working.size() > 1)
        std::printf("note: several settings work; on a pseudo-terminal the parity cannot be told apart "
                    "(it keeps only the speed)\n");
    if (a.noStations) {
        std::printf("use: %s\n", Options(best).c_str());
        return kExitOk;
    }

    // The station scan opens a single channel at that setting, with the station margin instead of
    // the probe margin.
    Channel channel(driver);
    if (!OpenOrSay(channel, OptionsFor(a, best, kStationMarginMs), true))
        return kExitFailed;
    const std::vector<int32_t> stations = AllStations();
    const auto start = std::chrono::steady_clock::now();
    auto progress = [&](size_t i) {
        if (!bar)
            return;
        // Before any station is done, the estimate is one try at the best setting. After that it
        // is the average so far. For example, 10 stations in 5000 ms gives 500 ms each, and 54
        // stations left gives about 27 s.
        const double per = i ? MsSince(start) / static_cast<double>(i) : TryCostMs(best);
        std::fprintf(stderr, "\r%s %2zu/64 station %-2d about %.0f s left\x1b[K",
                     ProgressBar(static_cast<int>(i), 64, 24).c_str(), i, stations[i],
                     per * static_cast<double>(64 - i) / 1000.0);
        std::fflush(stderr);
    };
    const std::vector<StationAnswer> answers = ScanStations(channel, probe, stations, progress);
    if (bar)
        std::fprintf(stderr, "\r\x1b[K");
    // Stations are kept in scan order, and the first one that answered is the one suggested.
    std::vector<int32_t> found;
    for (const StationAnswer &s : answers)
        if (s.answered) {
            std::printf("%s: %s\n", StationLabel(s.station).c_str(), s.what.c_str());
            found.push_back(s.station);
        }
    if (found.empty()) {
        std::printf("no station answered a read of N7:0; the interface is there: check the stations' "
                    "addresses and the Data Highway\n");
        std::printf("use: %s\n", Options(best).c_str());
        return kExitOk;
    }
    std::printf("use: %s --station %d\n", Options(best).c_str(), found.front());
    std::printf("e.g. kovlyn poll %s N7:0 --station %d %s\n", a.port.c_str(), found.front(), Options(best).c_str());
    return kExitOk;
}

} // namespace kovcli
