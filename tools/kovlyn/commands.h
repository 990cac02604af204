// The commands of the kovlyn program. Each returns the program's exit code.
#ifndef KOVLYN_TOOLS_KOVLYN_COMMANDS_H
#define KOVLYN_TOOLS_KOVLYN_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "driver.h"

namespace kovcli {

struct GlobalOptions {
    std::string driverPath; // --driver; empty: next to the program or in the build tree
    bool quiet = false;     // --quiet: keep the driver's messages to explain failures only
};

// Line settings as typed, before they are checked.
struct LineArgs {
    std::string port;
    uint32_t baud = 9600;
    uint32_t dataBits = 8;
    std::string parity = "none";
    std::string stopBits = "1";
    uint32_t timeoutMs = 1000;
    uint32_t channel = 1;
};

struct ParseArgs {
    std::string address;
    std::string kind; // word, bit, float, or empty: as the text suggests
    int count = 1;
};

struct ReadArgs {
    LineArgs line;
    std::string address;
    int count = 1;
};

struct WriteArgs {
    LineArgs line;
    std::string address;
    std::vector<std::string> values;
};

struct PollArgs {
    LineArgs line;
    std::vector<std::string> addresses;
    uint32_t intervalMs = 1000;
    uint32_t rounds = 0; // 0: until interrupted
};

struct ScanArgs {
    LineArgs line;
    std::string point = "N0070000"; // the address text after the station
};

struct DemoArgs {
    std::string simulator; // --sim; empty: next to the program or in the build tree
};

int RunInfo(const GlobalOptions &g);
int RunParse(const GlobalOptions &g, const ParseArgs &a);
int RunRead(const GlobalOptions &g, const ReadArgs &a);
int RunWrite(const GlobalOptions &g, const WriteArgs &a);
int RunPoll(const GlobalOptions &g, const PollArgs &a);
int RunScan(const GlobalOptions &g, const ScanArgs &a);
int RunDemo(const GlobalOptions &g, const DemoArgs &a);

// Shared by the commands.

// Loads the driver named by --driver or found by default; prints why not on failure.
KovMainFunction LoadDriverOrSay(const GlobalOptions &g);
// Checks the line settings; prints the problem and returns false on a usage error.
bool MakeLineOptions(const LineArgs &a, LineOptions &out);
// Parses an address for a transfer; on rejection prints the column diagnosis.
int32_t ParseForTransfer(Driver &driver, const std::string &text, int count, Point &point);
// Prints the diagnosis of a rejected text.
void PrintDiagnosis(const std::string &text, PointKind kind, bool block, int count);
// The failure explanation for the messages gathered since the last TakeMessages().
std::vector<std::string> ExplainLastFailure(int32_t result);
// A one-line summary of a failure for tables.
std::string ShortFailure(int32_t result, const StatusReport &report);

// Opens a channel on the port (with a short link when the name is long) and
// closes it and removes the link when it goes.
class OpenChannel {
public:
    OpenChannel(Driver &driver, const LineOptions &line);
    ~OpenChannel();
    int32_t result() const { return result_; }
    const std::string &error() const { return error_; }

private:
    Driver &driver_;
    std::string shortName_;
    bool madeLink_ = false;
    int32_t result_ = 2;
    std::string error_;
};

} // namespace kovcli

#endif
