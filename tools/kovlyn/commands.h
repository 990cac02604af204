// The subcommands of the kovlyn program, one file each. Each returns the
// program's exit code.
#ifndef KOVLYN_TOOLS_KOVLYN_COMMANDS_H
#define KOVLYN_TOOLS_KOVLYN_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"

namespace kovcli {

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

int RunInfo(const GlobalOptions &g);        // info.cpp
int RunParse(const GlobalOptions &g, const ParseArgs &a); // parse.cpp
int RunRead(const GlobalOptions &g, const ReadArgs &a);   // read.cpp
int RunWrite(const GlobalOptions &g, const WriteArgs &a); // write.cpp
int RunPoll(const GlobalOptions &g, const PollArgs &a);   // poll.cpp
int RunScan(const GlobalOptions &g, const ScanArgs &a);   // scan.cpp
int RunDemo(const GlobalOptions &g, const DemoArgs &a);   // demo.cpp

} // namespace kovcli

#endif
