// plc3sim: a PLC-3 controller behind a DF1 full-duplex interface, on a
// pseudo-terminal or a serial device.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>

#include "client.h"
#include "plc3sim/control_socket.h"
#include "plc3sim/line.h"
#include "plc3sim/preset.h"
#include "plc3sim/simulator.h"

namespace {

// Runs the simulator program. Client verbs go to RunClient before any option parsing. Otherwise it
// parses options and builds one table per station, the demo table or an empty one, then applies
// the preset. It starts serving a pty or a serial device, opens a control socket, and then polls
// until a signal arrives or standard input ends. The signal handlers only write a byte into
// g_signalPipe, which the main loop polls, so all shutdown work runs outside the handler. The
// order matters: the line is served and the control socket listens before the slave path is
// printed, and the control server goes before the simulator stops.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    // errno is saved and restored because write can change it while the interrupted code may be
    // about to read it; a failed write is ignored, and the (void)! only discards the result.
    const int saved = errno;
    const char c = 's';
    (void)!write(g_signalPipe[1], &c, 1);
    errno = saved;
}

const char* kDescription =
    "plc3sim: a simulated Allen-Bradley PLC-3 answering DF1 full-duplex requests\n"
    "(word range read, word range write, bit write) on a pseudo-terminal or a\n"
    "serial device.\n";

// Printed by --help after the option list; its examples and defaults describe what main and the
// library do, so it must be changed along with them.
const char* kFooter = R"(
Line:
  With --pty the first line of standard output is the path of the pty's
  slave side, the port the driver opens. The simulator keeps serving while
  clients open and close it. --link makes a symlink to it (for a Wine
  dosdevices/comN entry) and removes it on exit.

Stations: --station 5,7,9 serves several stations, each with its own table
  (the demo table, changed by the preset's common lines and its
  [station N] section). A request for a station not served gets DLE ACK and
  no reply (--absent silent), or a reply with STS 0x02, "the remote node does
  not acknowledge", as an interface reports a station missing from the
  highway (--absent sts; --absent sts=0xNN for another status).

Line model: --line 19200,8,E,1 runs the line at 19200 baud with 11 bits a
  character, pacing both directions (unless --baud 0). On a pty the
  simulator sees the speed the other end set: bytes sent at another speed are
  noise, never acknowledged. A Linux pty keeps no parity or data bits, so
  only the speed is checked there.

Control (while a host polls): plc3sim get|set|animate|still|animations|
  stations|status, see plc3sim set --help. The socket is --control PATH,
  else LINK.ctl with --link, else $PLC3SIM_CONTROL, $XDG_RUNTIME_DIR/plc3sim.ctl
  or /tmp/plc3sim-UID.ctl. --console takes the same commands on standard input.

Preset file (--preset), one item a line, '#' starts a comment:
  file N7 size 1000        create a file (or resize it) with that many elements
  N7:0 = 1 2 0x10 -5       consecutive words from N7:0 (also 0b101)
  F8:0 = 1.5 -2 3e4        consecutive floats
  T4:0.PRE = 100           one sub-element word: CTL, PRE, ACC (or 0, 1, 2)
  C5:0 = 0 50 7            words walk the structure: CTL, PRE, ACC, next element...
  B3:0/5 = 1               one bit
  [station 7]              the lines after it are for station 7 only
  Without --strict the preset changes the built-in demo table; with --strict
  the table holds only what the preset defines.

Built-in demo table:
  N7:0-999 = n   F8:0-299 = n*1.5   B3:0-63 = 1 << (n%16)
  T4:0-19 PRE = 100+10n ACC = 5n    C5:0-19 PRE = 50+n ACC = n   I1, O1:0-63 = 0

Faults (--fault KIND[:N] applies to the next N requests for this station,
in the order given; --fault-rate picks one at random per request):
  silent          no answer at all (request not performed)
  nak             DLE NAK instead of DLE ACK (not performed)
  enq             DLE ENQ instead of DLE ACK (not performed)
  bad-bcc         reply with a wrong block check
  bad-tns         reply with another transaction number
  other-station   reply whose source is another station
  sts=0xNN[,ext=0xNN]  reply with that STS (and EXT STS when 0xF0), not performed
  stray           a stray byte between DLE ACK and the reply's DLE STX
  short           reply cut off halfway, then silence
  trailing        garbage bytes after the reply
  slow            reply bytes paced by --slow-gap

Trace (--trace, or --trace=hex for the raw bytes too), one line per exchange:
  12:00:01.234 8->5 read N7:0 count=2 size=4 tns=0x0001 | sts=0x00 [4660 16] | acked

Examples:
  plc3sim --pty --trace
  plc3sim --pty --link /tmp/com5 --preset plant.txt --strict
  plc3sim --pty --fault nak:2 --fault sts=0xF0,ext=0x05 --trace=hex
  plc3sim --device /dev/ttyUSB0 --baud 19200 --parity E --station 7
  plc3sim --pty --link /tmp/com5 --station 5,7,9 --line 19200,8,E,1
  plc3sim set 05N0070012 5 --control /tmp/com5
)";

// A request for a station not served: "silent" (0) or "sts[=0xNN]".
uint8_t ParseAbsent(const std::string& text) {
    // "silent" gives 0, which SimulatorOptions reads as "DLE ACK, then nothing", so 0 itself can
    // never be chosen through "sts=".
    if (text == "silent") return 0;
    if (text == "sts") return 0x02;
    if (text.rfind("sts=", 0) == 0) {
        char* end = nullptr;
        // Base 0 lets strtoul take 0x.., leading-zero octal or decimal: "sts=0x05" gives 5. "sts="
        // is refused by the size check, and "sts=5x" is refused because end is not at the
        // terminator.
        const unsigned long v = std::strtoul(text.c_str() + 4, &end, 0);
        // 0xF0 is refused because that status means an EXT STS byte follows, and the absent reply
        // carries none.
        if (text.size() > 4 && !*end && v >= 1 && v <= 0xFF && v != 0xF0) return uint8_t(v);
    }
    throw std::invalid_argument("--absent takes silent, sts or sts=0xNN (1-0xFF, not 0xF0)");
}

}  // namespace

int main(int argc, char** argv) {
    // Client verbs such as "plc3sim set 05N0070012 5" have their own syntax, so they must be
    // dispatched before the server's option parser sees them.
    if (argc > 1 && IsClientVerb(argv[1])) return RunClient(argc, argv);

    CLI::App app{kDescription, "plc3sim"};
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("plc3sim ") + PLC3SIM_VERSION);

    bool usePty = false;
    std::string link, device, preset, trace, traceFile, parity = "N";
    unsigned baud = 0, dataBits = 8, stopBits = 1, retries = 3;
    std::vector<unsigned> stations{5};
    std::string lineSpec, absent = "silent", control;
    bool console = false;
    unsigned ackTimeoutMs = 1000, slowGapMs = 100;
    bool strict = false, stdinExit = false;
    std::vector<std::string> faults;
    double faultRate = 0;
    uint32_t seed = 1;
    std::vector<std::string> faultKinds;

    auto* ptyOpt = app.add_flag("--pty", usePty, "Create a pseudo-terminal pair and serve it; print the slave path first");
    app.add_option("--link", link, "Also make a symlink PATH -> the pty slave (removed on exit)")->needs(ptyOpt);
    auto* devOpt = app.add_option("--device", device, "Serve this serial device instead of a pty")->excludes(ptyOpt);
    // The option object is kept so that count() can tell an explicit --baud from the default 0
    // when it is reconciled with --line.
    auto* baudOpt = app.add_option("--baud", baud,
                   "Line speed: on a pty both directions are paced at this speed (10 bits a byte, default no pacing); "
                   "on a device it sets the speed (default 9600)");
    auto* lineOpt = app.add_option("--line", lineSpec,
                   "Line model BAUD[,DATA,PARITY,STOP], e.g. 19200,8,E,1: bytes at another speed are noise; "
                   "paces at BAUD unless --baud 0");
    // Data bits, parity and stop bits matter only on a device, and --line already carries them, so
    // these options need --device and exclude --line.
    app.add_option("--data-bits", dataBits, "Device data bits, 5 to 8")
        ->check(CLI::Range(5, 8))
        ->needs(devOpt)
        ->excludes(lineOpt);
    app.add_option("--parity", parity, "Device parity: N, E, O, M or S")
        ->check(CLI::IsMember({"N", "E", "O", "M", "S"}, CLI::ignore_case))
        ->needs(devOpt)
        ->excludes(lineOpt);
    app.add_option("--stop-bits", stopBits, "Device stop bits, 1 or 2")
        ->check(CLI::Range(1, 2))
        ->needs(devOpt)
        ->excludes(lineOpt);
    // Values are checked to 0-255 here because each is later narrowed to uint8_t.
    app.add_option("--station", stations, "Stations served, e.g. 5 or 5,7,9 (decimal, default 5)")
        ->check(CLI::Range(0, 255))
        ->delimiter(',');
    app.add_option("--absent", absent,
                   "A request for a station not served: silent (DLE ACK only, default), sts (reply STS 0x02) "
                   "or sts=0xNN");
    app.add_option("--control", control, "Control socket path (default: LINK.ctl with --link, else a per-user path)");
    app.add_flag("--console", console, "Take control commands on standard input, answers on standard output");
    app.add_option("--preset", preset, "Load the data table from this file (format below)")->check(CLI::ExistingFile);
    app.add_flag("--strict", strict, "Only the files the preset defines (no demo table)");
    app.add_option("--fault", faults, "Inject KIND[:N] for the next N requests (default 1); repeatable");
    app.add_option("--fault-rate", faultRate, "Inject a random fault in this fraction of requests (0 to 1)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--seed", seed, "Seed of the random faults (default 1)");
    app.add_option("--fault-kinds", faultKinds, "Kinds --fault-rate picks from (default: all)")->delimiter(',');
    // The {on} default makes a bare --trace store "on", while --trace=hex stores "hex"; an empty
    // string means no trace.
    app.add_flag("--trace{on}", trace, "Print one line per exchange; --trace=hex adds the raw bytes");
    app.add_option("--trace-file", traceFile, "Write the trace to this file instead of standard output");
    app.add_option("--ack-timeout", ackTimeoutMs,
                   "Milliseconds to wait for the DLE ACK of a reply before sending DLE ENQ (0: never; default 1000)");
    app.add_option("--retries", retries, "Reply repeats on DLE NAK, and DLE ENQs, at most (default 3)");
    app.add_option("--slow-gap", slowGapMs, "Milliseconds between reply bytes under the slow fault (default 100)");
    app.add_flag("--stdin-exit", stdinExit, "Exit when standard input reaches end of file");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or error and returns 0 only for --help and --version;
        // every real parse error becomes exit status 2.
        return app.exit(e) == 0 ? 0 : 2;  // --help is a ParseError too
    }

    if (!usePty && device.empty()) {
        std::cerr << "plc3sim: give --pty or --device PATH (see --help)\n";
        return 2;
    }
    if (!trace.empty() && trace != "on" && trace != "hex") {
        std::cerr << "plc3sim: --trace takes no value or =hex\n";
        return 2;
    }
    if (!faultKinds.empty() && faultRate <= 0) {
        std::cerr << "plc3sim: --fault-kinds needs --fault-rate\n";
        return 2;
    }

    plc3sim::SerialSettings lineSettings;
    uint8_t absentStatus = 0;
    std::vector<std::pair<uint8_t, plc3sim::DataTable>> tables;
    // Tables keep the order given, and the first becomes options.station: with --station 7,5,
    // station 7 is the first served and the default for control points.
    for (unsigned st : stations) {
        for (const auto& t : tables)
            if (t.first == st) {
                std::cerr << "plc3sim: station " << st << " is given twice\n";
                return 2;
            }
        tables.emplace_back(uint8_t(st), strict ? plc3sim::DataTable() : plc3sim::DataTable::Demo());
    }
    std::vector<plc3sim::FaultSpec> faultSpecs;
    std::vector<plc3sim::Fault> pool;
    try {
        if (!lineSpec.empty()) {
            lineSettings = plc3sim::ParseLineSpec(lineSpec);
            if (baudOpt->count() && baud != 0 && baud != lineSettings.baud)
                throw std::invalid_argument("--baud " + std::to_string(baud) + " differs from the --line speed");
            if (!baudOpt->count()) baud = lineSettings.baud;
        }
        absentStatus = ParseAbsent(absent);
        // The preset runs after the tables exist, so its common lines change the demo tables
        // unless --strict left them empty.
        if (!preset.empty()) plc3sim::ApplyStationPresetFile(preset, tables);
        for (const auto& f : faults) faultSpecs.push_back(plc3sim::ParseFaultSpec(f));
        for (const auto& k : faultKinds) pool.push_back(plc3sim::ParseFault(k));
    } catch (const std::exception& e) {
        std::cerr << "plc3sim: " << e.what() << "\n";
        return 2;
    }
    if (strict && preset.empty()) std::cerr << "plc3sim: warning: --strict without --preset: the table is empty\n";

    FILE* traceOut = stdout;
    if (!traceFile.empty()) {
        // Append mode, so the traces of successive runs accumulate in one file.
        traceOut = std::fopen(traceFile.c_str(), "a");
        if (!traceOut) {
            std::cerr << "plc3sim: " << traceFile << ": " << std::strerror(errno) << "\n";
            return 1;
        }
    }
    // Serialises trace lines from the simulator thread with console answers on stdout. It and
    // traceOut are declared before sim, so they outlive it.
    std::mutex traceMutex;

    plc3sim::SimulatorOptions options;
    options.station = tables.front().first;
    options.absentStatus = absentStatus;
    if (!lineSpec.empty()) {
        options.bitsPerByte = plc3sim::BitsPerByte(lineSettings);
        options.lineBaud = lineSettings.baud;
    }
    options.ackTimeout = std::chrono::milliseconds(ackTimeoutMs);
    options.maxRetries = retries;
    options.slowGap = std::chrono::milliseconds(slowGapMs);
    // The log is read only through trace callbacks here, so a few entries are enough.
    options.logLimit = 16;  // the program only traces; keep its memory flat
    // Pacing applies only to a pty. On a device the speed goes into the device settings instead.
    if (usePty) options.baud = baud;
    if (!trace.empty()) {
        options.traceHex = trace == "hex";
        options.trace = [&](const std::string& line) {
            std::lock_guard<std::mutex> lock(traceMutex);
            std::fprintf(traceOut, "%s\n", line.c_str());
            std::fflush(traceOut);
        };
    }

    // The pipe exists before the handlers are installed, so the handler always writes to a valid
    // descriptor; O_CLOEXEC keeps it out of any child process.
    if (pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        std::perror("plc3sim: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // With SIGPIPE ignored, a write to a closed pty or socket fails with EPIPE instead of killing
    // the process.
    signal(SIGPIPE, SIG_IGN);

    plc3sim::Simulator sim(std::move(tables.front().second), options);
    // Extra stations must be added before StartPty or StartFd, as AddStation requires; each table
    // is moved into the simulator.
    for (size_t i = 1; i < tables.size(); ++i) sim.AddStation(tables[i].first, std::move(tables[i].second));
    for (const auto& s : faultSpecs) sim.AddFault(s.fault, s.count);
    // An empty --fault-kinds list means every kind can be picked.
    if (faultRate > 0) sim.SetFaultRate(faultRate, seed, pool.empty() ? plc3sim::AllFaultKinds() : pool);

    std::string served;
    try {
        if (usePty) {
            served = sim.StartPty();
            if (!link.empty()) {
                struct stat st {};
                // Only an existing symlink is replaced; a regular file at the link path makes
                // symlink fail, and the program exits with status 1.
                if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
                if (symlink(served.c_str(), link.c_str()) != 0) {
                    std::cerr << "plc3sim: symlink " << link << ": " << std::strerror(errno) << "\n";
                    sim.Stop();
                    return 1;
                }
            }
        } else {
            // With --line the device settings come entirely from it; otherwise they come from the
            // separate options, with 9600 baud when --baud is absent or 0. The parity is
            // upper-cased because ignore_case lets "e" through.
            plc3sim::SerialSettings s = lineSettings;
            if (lineSpec.empty()) {
                s.baud = baud ? baud : 9600;
                s.dataBits = dataBits;
                s.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(parity[0])));
                s.stopBits = stopBits;
            }
            // owned is true, so Stop closes the descriptor. An open or configure failure throws
            // and ends the program with status 1.
            sim.StartFd(plc3sim::OpenSerialDevice(device, s), true);
            served = device;
        }
    } catch (const std::exception& e) {
        std::cerr << "plc3sim: " << e.what() << "\n";
        return 1;
    }
    plc3sim::Controller controller(sim);
    std::unique_ptr<plc3sim::ControlServer> controlServer;
    {
        const bool explicitPath = !control.empty();
        // --link /tmp/com5 gives /tmp/com5.ctl, the name ResolveControlPath derives for a client
        // given that link.
        const std::string path = explicitPath ? control : !link.empty() ? link + ".ctl" : plc3sim::DefaultControlPath();
        try {
            controlServer = std::make_unique<plc3sim::ControlServer>(controller, path);
        } catch (const std::exception& e) {
            // A failure on a path the user chose, explicitly or through --link, is fatal. A
            // failure on the shared default only loses runtime control.
            if (explicitPath || !link.empty()) {
                std::cerr << "plc3sim: control socket " << e.what() << "\n";
                sim.Stop();
                if (!link.empty()) unlink(link.c_str());
                return 1;
            }
            // The shared default is taken by another simulator: run without.
            std::cerr << "plc3sim: no control socket: " << e.what() << " (give --control PATH)\n";
        }
    }
    if (usePty) {
        // Only now, with the line served and the control socket listening: a
        // caller may open the port (or the link) and send control commands
        // once it reads this.
        std::printf("%s\n", served.c_str());
        std::fflush(stdout);
    }
    std::string stationList;
    for (uint8_t st : sim.Stations()) stationList += (stationList.empty() ? "" : ",") + std::to_string(st);
    // The banner goes to stderr so that the slave path stays the only output on stdout before any
    // trace.
    std::fprintf(stderr, "plc3sim: station%s %s on %s%s%s%s%s%s%s; stop with Ctrl-C\n", stations.size() > 1 ? "s" : "",
                 stationList.c_str(), served.c_str(), link.empty() ? "" : ", link ", link.c_str(),
                 lineSpec.empty() ? "" : ", line ", lineSpec.empty() ? "" : plc3sim::LineSpecText(lineSettings).c_str(),
                 controlServer ? ", control " : "", controlServer ? controlServer->Path().c_str() : "");

    std::string consoleBuffer;
    // Standard input is polled only with --stdin-exit or --console; otherwise the loop waits on
    // the signal pipe alone.
    bool stdinOpen = stdinExit || console;
    for (;;) {
        pollfd p[2] = {{g_signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int n = poll(p, stdinOpen ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        // Any byte on the signal pipe, or a poll error, ends the loop. The pipe is not drained
        // because the program then exits.
        if (n < 0 || p[0].revents) break;
        if (stdinOpen && p[1].revents) {
            char buf[256];
            const ssize_t r = read(STDIN_FILENO, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            // End of file or a read error: with --stdin-exit the program stops; otherwise only the
            // console closes.
            if (r <= 0) {
                if (stdinExit) break;
                stdinOpen = false;  // the console is gone; keep serving
                continue;
            }
            // With --stdin-exit alone, input is read only to notice end of file and is then
            // discarded.
            if (!console) continue;
            consoleBuffer.append(buf, size_t(r));
            // Only complete lines run. For "get N7:0\nset", "get N7:0" is executed and "set" waits
            // in the buffer for its newline.
            for (size_t nl; (nl = consoleBuffer.find('\n')) != std::string::npos;) {
                const std::string command = consoleBuffer.substr(0, nl);
                consoleBuffer.erase(0, nl + 1);
                // Blank lines get no answer, so each answer on stdout matches a command that was
                // sent.
                if (command.find_first_not_of(" \t\r") == std::string::npos) continue;
                const std::string answer = controller.Execute(command);
                std::lock_guard<std::mutex> lock(traceMutex);
                std::fprintf(stdout, "%s\n", answer.c_str());
                std::fflush(stdout);
            }
        }
    }
    // The control server stops taking commands before the simulator stops, so no command reaches a
    // stopped simulator.
    controlServer.reset();
    sim.Stop();
    if (!link.empty()) {
        struct stat st {};
        // The link is removed only if it is still a symlink, so a file put there meanwhile is left
        // alone.
        if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
    }
    if (traceOut != stdout) std::fclose(traceOut);
    return 0;
}
