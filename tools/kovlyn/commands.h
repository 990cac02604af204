// The subcommands of the kovlyn program, one file each. Each returns the
// program's exit code.
#ifndef KOVLYN_TOOLS_KOVLYN_COMMANDS_H
#define KOVLYN_TOOLS_KOVLYN_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "link.h"

namespace kovcli {

struct ParseArgs {
    std::string address;
    std::string station; // --station for a conventional form
    std::string kind; // word, bit, float, or empty: as the text suggests
    int count = 1;
};

struct ReadArgs {
    LineArgs line;
    LinkArgs link;
    std::vector<std::string> addresses;
    std::string pointsFile;
    std::string station;
    int count = 1;
    bool json = false;
    bool csv = false;
};

struct WriteArgs {
    LineArgs line;
    LinkArgs link;
    std::string address;
    std::vector<std::string> values;
    std::string station;
};

struct PollArgs {
    LineArgs line;
    LinkArgs link;
    std::vector<std::string> addresses;
    std::string pointsFile;
    std::string station;
    uint32_t intervalMs = 1000;
    uint32_t rounds = 0;      // 0: until interrupted
    uint32_t reopenAfter = 5; // failed reads in a row before the port is opened again
    uint32_t retryMs = 2000;  // first retry delay of a silent station (doubles up to 60 s)
    bool json = false;
    bool csv = false;
    bool noSummary = false;
};

struct ScanArgs {
    LineArgs line;
    LinkArgs link;
    bool timeoutGiven = false;
    std::string point = "N7:0"; // N7:0, or a 13-column text without its station (N0070000)
    bool json = false;
    bool csv = false;
};

struct DetectArgs {
    std::string port;
    bool all = false;            // every setting, not only the first that works
    std::string probeStation = "1";
    bool noStations = false;     // the line settings only
    uint32_t channel = 1;
};

struct DemoArgs {
    std::string simulator; // --sim; empty: next to the program or in the build tree
};

int RunInfo(const GlobalOptions &g);        // info.cpp
int RunParse(const GlobalOptions &g, const ParseArgs &a); // parse.cpp
int RunRead(const GlobalOptions &g, const ReadArgs &a);   // read.cpp
int RunWrite(const GlobalOptions &g, const WriteArgs &a); // write.cpp
int RunPoll(const GlobalOptions &g, const PollArgs &a);   // poll.cpp
int RunScan(const GlobalOptions &g, const ScanArgs &a);   // scan.cpp
int RunDetect(const GlobalOptions &g, const DetectArgs &a); // detect.cpp
int RunDemo(const GlobalOptions &g, const DemoArgs &a);   // demo.cpp

} // namespace kovcli

#endif
