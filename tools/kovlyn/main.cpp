// kovlyn: a command line host for the driver. It loads the driver as a host
// application does and reads, writes, polls and scans points in PLC-3
// controllers over a serial port.
#include <CLI/CLI.hpp>

#include <algorithm>

#include <fmt/format.h>

#include "commands.h"
#include "system.h"

namespace {

using namespace kovcli;

// Gathers the three link options under a "Link" heading in the help. --own-station is limited to
// 1..63 here, so the LinkArgs default of 0 can only mean the option was not given.
void AddLinkOptions(CLI::App *cmd, LinkArgs &link)
{
    auto *group = cmd->add_option_group("Link");
    group->add_flag("--trace", link.trace, "Show the frames and handshake both ways, decoded, on standard error");
    group->add_option("--trace-file", link.traceFile, "Keep the driver's raw wire trace in this file (appended)");
    group->add_option("--own-station", link.ownStation,
                      "The channel's own station address (default: the station file, else 8)")
        ->check(CLI::Range(1, 63));
}

#ifndef KOVLYN_VERSION
// Used only when the build does not define the version; --version then prints "kovlyn 0".
#define KOVLYN_VERSION "0"
#endif

// CheckCommandWord accepts and suggests only these words, so this list must match the subcommands
// added in main. A command that is added there but not listed here would be rejected before CLI11
// ever sees it.
const char *const kCommands[] = {"info", "parse", "read", "write", "poll", "scan", "detect", "demo"};

// Letters two words differ by (for "did you mean").
size_t Distance(const std::string &a, const std::string &b)
{
    // Edit distance kept in one row: row[j] is the distance from the first i letters of a to the
    // first j of b. diag carries the previous row's row[j-1] value into the substitution case. For
    // example, Distance("raed", "read") is 2, because the swapped pair costs two substitutions,
    // while Distance("pol", "poll") is 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// The first word that is not a global option must be a command. Says what is
// wrong with it, or returns true.
bool CheckCommandWord(int argc, char **argv)
{
    // Walks argv up to the first word that is not an option; that word must be the command.
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        // --driver takes a value as a separate word, so that word is skipped too; otherwise the
        // driver path would be judged as the command. The --driver=path form starts with '-' and
        // is skipped below.
        if (w == "--driver") {
            ++i;
            continue;
        }
        if (!w.empty() && w[0] == '-')
            continue;
        // A known command: the rest is left to CLI11.
        for (const char *c : kCommands)
            if (w == c)
                return true;
        // Builds "info, parse, read, ..." for the messages below.
        std::string known;
        for (const char *c : kCommands)
            known += std::string(known.empty() ? "" : ", ") + c;
        // A port or point address in first place usually means the command was put after it, so
        // the message shows the right order instead of a spelling hint.
        if (LooksLikePort(w) || LooksLikeAddress(w)) {
            Say(fmt::format("'{}' is a {}, not a command: the command comes first, e.g. kovlyn read PORT ADDRESS "
                            "(commands: {})",
                            w, LooksLikePort(w) ? "port" : "point address", known));
            return false;
        }
        std::string best;
        // Starting at 3 means only a command within two edits is suggested. Because the test is
        // strictly less, a tie keeps the earlier command in kCommands. For example, "raed" gives
        // read at distance 2, while "xyz" gives no suggestion.
        size_t bestDistance = 3;
        for (const char *c : kCommands)
            if (const size_t d = Distance(w, c); d < bestDistance) {
                bestDistance = d;
                best = c;
            }
        Say(fmt::format("unknown command '{}'{}; the commands are {}", w,
                        best.empty() ? std::string() : fmt::format(" (did you mean '{}'?)", best), known));
        return false;
    }
    // No command word at all: CLI11's require_subcommand reports that instead.
    return true;
}

// Adds PORT, the line settings group and the link options. It returns the --timeout option so that
// scan can reword its help and tell whether it was given.
CLI::Option *AddLineOptions(CLI::App *cmd, LineArgs &line, LinkArgs &link, uint32_t defaultTimeoutMs)
{
    // Must be set before the option is added, because capture_default_str records the value at
    // that moment for the help text.
    line.timeoutMs = defaultTimeoutMs;
    cmd->add_option("PORT", line.port,
                    "Serial port: COM1 (Linux: /dev/ttyS0), a device under /dev (ttyUSB0), a path, or NUL")
        ->required();
    auto *group = cmd->add_option_group("Line settings");
    group->add_option("--baud", line.baud, "Bits per second")->capture_default_str()->check(CLI::Range(1, 65535));
    group->add_option("--data-bits", line.dataBits, "Data bits")->capture_default_str()->check(CLI::Range(5, 8));
    group->add_option("--parity", line.parity, "none, odd, even, mark or space")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "odd", "even", "mark", "space"}));
    group->add_option("--stop-bits", line.stopBits, "1, 1.5 or 2")
        ->capture_default_str()
        ->check(CLI::IsMember({"1", "1.5", "2"}));
    group->add_option("--timeout", line.timeoutMs, "Read timeout in milliseconds (the driver counts 10 ms steps)")
        ->capture_default_str()
        ->check(CLI::Range(1, 600000));
    group->add_option("--channel", line.channel,
                      "Channel number: the own station address comes from rirEDInn.int in the current directory")
        ->capture_default_str()
        ->check(CLI::Range(0, 99999));
    AddLinkOptions(cmd, link);
    // The caller's default may be 0, which is outside --timeout's own range. Only count() on this
    // option tells whether the user typed it.
    return group->get_option("--timeout");
}

void AddOutputOptions(CLI::App *cmd, bool &json, bool &csv)
{
    // --json and --csv exclude each other. Giving both is a parse error, which main turns into the
    // usage exit code.
    auto *j = cmd->add_flag("--json", json, "One JSON object a line");
    cmd->add_flag("--csv", csv, "CSV with a header line")->excludes(j);
}

void AddStationOption(CLI::App *cmd, std::string &station)
{
    cmd->add_option("--station", station,
                    "The station of forms like N7:12, B3:1/5, T4:3.ACC, I1:017/3: decimal 0..63, octal as 0o14");
}

} // namespace

int main(int argc, char **argv)
{
    os::PrepareConsole();
    // Runs before CLI11, so a misplaced or misspelled command gets a hint rather than CLI11's
    // generic error.
    if (!CheckCommandWord(argc, argv))
        return kExitUsage;

    CLI::App app{"kovlyn: read and write Allen-Bradley PLC-3 points over DF1 through the kovlyn driver.\n"
                 "Exit codes: 0 success, 1 rejected, 2 failed, 64 usage error.",
                 "kovlyn"};
    // Exactly one command per run; its callback is what sets exitCode.
    app.require_subcommand(1);
    // Options of the top level, such as --driver and -q, may also follow the command word.
    app.fallthrough();
    app.set_help_all_flag("--help-all", "Help for every command");

    GlobalOptions global;
    app.add_option("--driver", global.driverPath,
                   "The driver to load (default: next to this program, else the build tree's)");
    app.set_version_flag("--version", std::string("kovlyn ") + KOVLYN_VERSION);
    app.add_flag("-q,--quiet", global.quiet, "Do not print the driver's messages (failures are still explained)");

    // Stays kExitOk unless the callback of the chosen command, which runs inside app.parse, sets
    // it. The argument structs below live in main, so these by-reference captures stay valid for
    // the whole parse.
    int exitCode = kExitOk;

    auto *info = app.add_subcommand("info", "Describe the driver: its name, banner and default line");
    info->callback([&] { exitCode = RunInfo(global); });

    ParseArgs parse;
    auto *parseCmd = app.add_subcommand("parse", "Decode a point address, or say which column is wrong");
    parseCmd->add_option("ADDRESS", parse.address, "Point address, e.g. 05N0070012, or N7:12 with --station")
        ->required();
    AddStationOption(parseCmd, parse.station);
    parseCmd->add_option("--kind", parse.kind, "word, bit or float (default: as the text suggests)")
        ->check(CLI::IsMember({"word", "bit", "float"}));
    // parse checks a block of up to 1000 elements, while read limits a block to 1..120.
    parseCmd->add_option("--count", parse.count, "Elements of a block (checked as a block above 1)")
        ->check(CLI::Range(1, 1000));
    parseCmd->callback([&] { exitCode = RunParse(global, parse); });

    ReadArgs read;
    auto *readCmd = app.add_subcommand("read", "Read points, or a block with --count");
    AddLineOptions(readCmd, read.line, read.link, 1000);
    readCmd->add_option("ADDRESS", read.addresses,
                        "Point addresses, e.g. 05N0070012, 05F0080000, 05B003000105, or N7:12 with --station");
    readCmd->add_option("--points", read.pointsFile, "A file of points, one a line ('12 N7:12' or 05N0070012)");
    AddStationOption(readCmd, read.station);
    AddOutputOptions(readCmd, read.json, read.csv);
    readCmd->add_option("--count", read.count, "Elements to read as a block (1..120)")->check(CLI::Range(1, 120));
    readCmd->callback([&] { exitCode = RunRead(global, read); });

    WriteArgs write;
    auto *writeCmd = app.add_subcommand("write", "Write a point, or a block when given several values");
    AddLineOptions(writeCmd, write.line, write.link, 1000);
    writeCmd->add_option("ADDRESS", write.address, "Point address, or N7:12 with --station")->required();
    AddStationOption(writeCmd, write.station);
    // allow_extra_args gathers every remaining word as a value; more than one value makes the
    // write a block.
    writeCmd->add_option("VALUE", write.values,
                         "Values: words -32768..65535 or 0x0..0xFFFF, floats for F, 0 or 1 for a bit")
        ->required()
        ->allow_extra_args();
    writeCmd->callback([&] { exitCode = RunWrite(global, write); });

    PollArgs poll;
    auto *pollCmd = app.add_subcommand("poll", "Read points in a loop and show a live table");
    AddLineOptions(pollCmd, poll.line, poll.link, 1000);
    pollCmd->add_option("ADDRESS", poll.addresses, "Point addresses (13 columns, or N7:12 with --station)");
    pollCmd->add_option("--points", poll.pointsFile, "A file of points, one a line ('12 N7:12' or 05N0070012)");
    AddStationOption(pollCmd, poll.station);
    AddOutputOptions(pollCmd, poll.json, poll.csv);
    pollCmd->add_option("--reopen-after", poll.reopenAfter,
                        "Failed reads in a row after which the port is closed and opened again")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
    pollCmd->add_option("--retry", poll.retryMs,
                        "First delay in ms before a silent station is tried again (doubles up to 60 s)")
        ->capture_default_str()
        ->check(CLI::Range(10, 3600000));
    pollCmd->add_option("--interval", poll.intervalMs, "Milliseconds from the start of one round to the next")
        ->capture_default_str()
        ->check(CLI::Range(0, 3600000));
    pollCmd->add_option("--count", poll.rounds, "Stop after this many rounds (0: until Ctrl-C)")
        ->capture_default_str();
    pollCmd->add_flag("--no-summary", poll.noSummary, "Do not print the link counters when polling stops");
    pollCmd->callback([&] { exitCode = RunPoll(global, poll); });

    ScanArgs scan;
    auto *scanCmd = app.add_subcommand("scan", "Try a one-word read at every station 0..63 and list those that answer");
    // A default of 0 lets RunScan work the timeout out from the baud rate unless --timeout was
    // given.
    auto *scanTimeout = AddLineOptions(scanCmd, scan.line, scan.link, 0);
    scanTimeout->description("Read timeout in milliseconds (default: what one exchange takes at the baud rate)");
    scanCmd->add_option("--point", scan.point, "The word to read: N7:0, or a 13-column text without its station")
        ->capture_default_str();
    AddOutputOptions(scanCmd, scan.json, scan.csv);
    scanCmd->callback([&] {
        // Set inside the callback because count() is only known after parsing.
        scan.timeoutGiven = scanTimeout->count() > 0;
        exitCode = RunScan(global, scan);
    });

    DetectArgs detect;
    auto *detectCmd = app.add_subcommand(
        "detect", "Find the baud rate and parity at which the interface acknowledges frames, then the stations");
    detectCmd->add_option("PORT", detect.port, "Serial port")->required();
    detectCmd->add_flag("--all", detect.all, "Try every setting, not only up to the first that works");
    detectCmd->add_option("--station", detect.probeStation, "The station the probing read asks for")
        ->capture_default_str();
    detectCmd->add_flag("--no-stations", detect.noStations, "Find the line settings only");
    detectCmd->add_option("--channel", detect.channel, "Channel number (names the station file)")
        ->capture_default_str();
    detectCmd->callback([&] { exitCode = RunDetect(global, detect); });

    DemoArgs demo;
    auto *demoCmd = app.add_subcommand("demo", "Start the simulator on a pty and tour the driver against it");
    demoCmd->add_option("--sim", demo.simulator, "The plc3sim program (default: next to this program or in the build tree)");
    demoCmd->callback([&] { exitCode = RunDemo(global, demo); });

    // The help and version exceptions derive from CLI::ParseError, so they must be caught first.
    // Each is printed by app.exit with its own code, which is 0 for help and version.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // app.exit prints the parse error, but the process still exits with the usage code rather
        // than CLI11's.
        app.exit(e);
        return kExitUsage;
    }
    return exitCode;
}
