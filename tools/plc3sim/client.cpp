// plc3sim get/set/animate/...: the client side of the control socket.
#include "client.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "plc3sim/control_socket.h"

namespace {

// The words IsClientVerb accepts as the start of a client command.
const char* kVerbs[] = {"get", "set", "animate", "still", "animations", "offline", "online", "stations", "status"};

const char* kClientFooter = R"(
POINT is a 13-column point text as hosts use it (05N0070012, 00T00400052,
05B003000105; quote one with spaces: "05N0070012 5"), or a table text
(N7:12, T4:3.ACC, F8:0, B3:1/5) for the first station or the one --station names.

Examples:
  plc3sim set 05N0070012 5
  plc3sim get 05F0080000
  plc3sim animate 05C0050000 counter period=500
  plc3sim animate 05T00400002 timer
  plc3sim animate 05F0080001 ramp low=0 high=50 seconds=20
  plc3sim animate N7:0 counter --station 12 --control /tmp/com5
  plc3sim still all
  plc3sim offline 7        (station 7 stops answering; plc3sim online 7 brings it back)
)";

}  // namespace

// The comparison is exact and case-sensitive.
bool IsClientVerb(const char* word) {
    for (const char* v : kVerbs)
        if (std::string(word) == v) return true;
    return false;
}

// argv[1] must be the verb. Parsing starts at argv + 1, so CLI11 treats the verb as the program
// name and sees only what follows it.
int RunClient(int argc, char** argv) {
    const std::string verb = argv[1];
    CLI::App app{"plc3sim " + verb + ": talk to a running simulator through its control socket",
                 "plc3sim " + verb};
    app.footer(kClientFooter);
    std::vector<std::string> args;
    std::string control;
    int station = -1;
    app.add_option("args", args, "POINT [VALUE | KIND [KEY=VALUE...]]");
    app.add_option("--control", control,
                   "The simulator's control socket, or its --link path (default: the simulator's default socket)");
    app.add_option("--station", station, "Station of a table text point (decimal)")->check(CLI::Range(0, 255));
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& e) {
        // Help and version exit with 0, and every other parse error exits with 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    const bool takesStation = verb == "offline" || verb == "online"; // a served station, decimal
    const bool takesPoint = !takesStation && verb != "animations" && verb != "stations" && verb != "status";
    // set takes exactly 2 arguments; get, still, offline and online take 1; animate takes at least
    // 2; animations, stations and status take none.
    const size_t wanted = verb == "set" ? 2 : verb == "get" || verb == "still" || takesStation ? 1 : 0;
    if ((takesPoint && args.empty()) || (wanted && args.size() != wanted) ||
        (!takesPoint && !takesStation && !args.empty()) ||
        (verb == "animate" && args.size() < 2)) {
        std::cerr << "plc3sim " << verb << ": wrong arguments (see plc3sim " << verb << " --help)\n";
        return 2;
    }
    std::string line = verb;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (i == 0 && takesPoint) {
            // --station turns "N7:0" into "12/N7:0" for station 12. "all" is sent unchanged.
            if (station >= 0 && a != "all") a = std::to_string(station) + "/" + a;
            // A point holding a space is quoted so the simulator reads it as one word.
            if (a.find(' ') != std::string::npos) a = "\"" + a + "\"";
        }
        line += " " + a;
    }
    const std::string path = control.empty() ? plc3sim::DefaultControlPath() : plc3sim::ResolveControlPath(control);
    try {
        const std::string answer = plc3sim::SendControl(path, line);
        // An answer starting with "ok" is success. Anything after "ok " is printed, so "ok 5"
        // prints "5".
        if (answer.rfind("ok", 0) == 0) {
            if (answer.size() > 3) std::cout << answer.substr(3) << "\n";
            return 0;
        }
        // A leading "error: " is stripped; any other answer is shown whole.
        std::cerr << "plc3sim " << verb << ": " << (answer.rfind("error: ", 0) == 0 ? answer.substr(7) : answer) << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "plc3sim " << verb << ": " << e.what() << " (start one with plc3sim --pty, or give --control)\n";
        return 1;
    }
}
