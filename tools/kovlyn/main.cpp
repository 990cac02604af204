// kovlyn: a command line host for the driver. It loads the driver as a host
// application does and reads, writes, polls and scans points in PLC-3
// controllers over a serial port.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "system.h"

namespace {

using namespace kovcli;

void AddLineOptions(CLI::App *cmd, LineArgs &line, uint32_t defaultTimeoutMs)
{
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
}

} // namespace

int main(int argc, char **argv)
{
    os::PrepareConsole();

    CLI::App app{"kovlyn: read and write Allen-Bradley PLC-3 points over DF1 through the kovlyn driver.\n"
                 "Exit codes: 0 success, 1 rejected, 2 failed, 64 usage error.",
                 "kovlyn"};
    app.require_subcommand(1);
    app.fallthrough();
    app.set_help_all_flag("--help-all", "Help for every command");

    GlobalOptions global;
    app.add_option("--driver", global.driverPath,
                   "The driver to load (default: next to this program, else the build tree's)");
    app.add_flag("-q,--quiet", global.quiet, "Do not print the driver's messages (failures are still explained)");

    int exitCode = kExitOk;

    auto *info = app.add_subcommand("info", "Describe the driver: its name, banner and default line");
    info->callback([&] { exitCode = RunInfo(global); });

    ParseArgs parse;
    auto *parseCmd = app.add_subcommand("parse", "Decode a point address, or say which column is wrong");
    parseCmd->add_option("ADDRESS", parse.address, "Point address, e.g. 05N0070012")->required();
    parseCmd->add_option("--kind", parse.kind, "word, bit or float (default: as the text suggests)")
        ->check(CLI::IsMember({"word", "bit", "float"}));
    parseCmd->add_option("--count", parse.count, "Elements of a block (checked as a block above 1)")
        ->check(CLI::Range(1, 1000));
    parseCmd->callback([&] { exitCode = RunParse(global, parse); });

    ReadArgs read;
    auto *readCmd = app.add_subcommand("read", "Read a point, or a block with --count");
    AddLineOptions(readCmd, read.line, 1000);
    readCmd->add_option("ADDRESS", read.address, "Point address, e.g. 05N0070012, 05F0080000, 05B003000105")
        ->required();
    readCmd->add_option("--count", read.count, "Elements to read as a block (1..120)")->check(CLI::Range(1, 120));
    readCmd->callback([&] { exitCode = RunRead(global, read); });

    WriteArgs write;
    auto *writeCmd = app.add_subcommand("write", "Write a point, or a block when given several values");
    AddLineOptions(writeCmd, write.line, 1000);
    writeCmd->add_option("ADDRESS", write.address, "Point address")->required();
    writeCmd->add_option("VALUE", write.values,
                         "Values: words -32768..65535 or 0x0..0xFFFF, floats for F, 0 or 1 for a bit")
        ->required()
        ->allow_extra_args();
    writeCmd->callback([&] { exitCode = RunWrite(global, write); });

    PollArgs poll;
    auto *pollCmd = app.add_subcommand("poll", "Read points in a loop and show a live table");
    AddLineOptions(pollCmd, poll.line, 1000);
    pollCmd->add_option("ADDRESS", poll.addresses, "Point addresses")->required();
    pollCmd->add_option("--interval", poll.intervalMs, "Milliseconds from the start of one round to the next")
        ->capture_default_str()
        ->check(CLI::Range(0, 3600000));
    pollCmd->add_option("--count", poll.rounds, "Stop after this many rounds (0: until Ctrl-C)")
        ->capture_default_str();
    pollCmd->callback([&] { exitCode = RunPoll(global, poll); });

    ScanArgs scan;
    auto *scanCmd = app.add_subcommand("scan", "Try a one-word read at every station 00..39 and list those that answer");
    AddLineOptions(scanCmd, scan.line, 20);
    scanCmd->add_option("--point", scan.point, "The address after the station to read (columns 2-12)")
        ->capture_default_str();
    scanCmd->callback([&] { exitCode = RunScan(global, scan); });

    DemoArgs demo;
    auto *demoCmd = app.add_subcommand("demo", "Start the simulator on a pty and tour the driver against it");
    demoCmd->add_option("--sim", demo.simulator, "The plc3sim program (default: next to this program or in the build tree)");
    demoCmd->callback([&] { exitCode = RunDemo(global, demo); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kExitUsage;
    }
    return exitCode;
}
