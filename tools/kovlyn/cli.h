// What the kovlyn subcommands share: exit codes, the global options, and the
// steps every command takes the same way (load the driver, check the line,
// parse a point, explain a failure), each printing its problem as
// "kovlyn: ...". The work itself is the host library's (tools/host).
#ifndef KOVLYN_TOOLS_KOVLYN_CLI_H
#define KOVLYN_TOOLS_KOVLYN_CLI_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "channel.h"
#include "driver.h"
#include "line.h"
#include "points.h"
#include "status.h"
#include "values.h"

namespace kovcli {

using namespace kovhost;

// Exit codes of every command.
enum ExitCode : int {
    kExitOk = 0,
    kExitRejected = 1, // the driver returned 1: a rejected address or reply
    kExitFailed = 2,   // the driver returned 2, or the port or driver could not be used
    kExitUsage = 64,   // bad arguments
};

// The exit code for a driver result code (0, 1, 2; anything else counts as failed).
int ExitCodeForResult(int32_t result);
// Combines two exit codes: the worse one wins (failed over rejected over ok).
int WorseExit(int a, int b);

struct GlobalOptions {
    std::string driverPath; // --driver; empty: next to the program or in the build tree
    bool quiet = false;     // --quiet: keep the driver's messages to explain failures only
};

// Prints "kovlyn: text" on standard error.
void Say(const std::string &text);
double MsSince(std::chrono::steady_clock::time_point start);

// Loads the driver named by --driver or found by default; prints why not on failure.
KovMainFunction LoadDriverOrSay(const GlobalOptions &g);
// Checks the line settings; prints the problem and returns false on a usage error.
bool MakeLineOptions(const LineArgs &a, LineOptions &out);
// How every command on a port starts: the line checked, then the driver
// loaded. Returns kExitOk, or the exit code after printing the problem.
int StartOnPort(const GlobalOptions &g, const LineArgs &a, LineOptions &line, KovMainFunction &entry);
// Opens the channel and forgets the driver's messages so far; on failure
// prints why (and first the driver's kept messages when `showMessages`).
bool OpenOrSay(Channel &channel, const LineOptions &line, bool showMessages);
// Parses an address for a transfer; on rejection prints the column diagnosis.
int32_t ParseForTransfer(Driver &driver, const std::string &text, int count, Point &point);
// Prints the diagnosis of a rejected text.
void PrintDiagnosis(const std::string &text, PointKind kind, bool block, int count);
// The failure explanation for the messages gathered since the last TakeMessages().
std::vector<std::string> ExplainLastFailure(int32_t result);
// "05N0070012 (station 5 (octal 5), N7:12)"
std::string PointTitle(const Point &p);

// Output formats of read, poll and scan.
enum class Format { Text, Json, Csv };
Format PickFormat(bool json, bool csv);

// Turns an address into a point: a 13-column text through the driver
// (command 3 or 4), or a conventional form ("N7:12") at the station of
// `station` ("12", "0o14"). Prints the problem; returns kExitOk, kExitUsage
// or the exit code of the driver's rejection.
int ResolvePoint(Driver &driver, const std::string &text, const std::string &station, int count, Point &point);
// The addresses of a command line and of a point list file, as points.
int ResolvePoints(Driver &driver, const std::vector<std::string> &addresses, const std::string &pointsFile,
                  const std::string &station, std::vector<Point> &points);
// When the first argument looks like an address and a later one like a
// port, says that the port comes first and returns false.
bool CheckPortFirst(const std::string &command, const std::string &port, const std::vector<std::string> &rest);
bool LooksLikeAddress(const std::string &text);
bool LooksLikePort(const std::string &text);

// The station texts the address syntax allows: "00".."09", "10".."19", ... "39".
std::vector<std::string> ScanStationTexts();
// A progress bar "[#####.....]" of `width` cells.
std::string ProgressBar(int done, int total, int width);

} // namespace kovcli

#endif
