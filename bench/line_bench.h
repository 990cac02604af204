// The end-to-end line benchmark: transactions through KovMain against a
// controller on a serial line, timed one by one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kovlyn/kovlyn.h"

#include "driver.h"

namespace bench {

using kovhost::KovMainFunction;

// One kind of transaction: a command with its transfer block.
struct Case {
    const char *name; // "1-word read", ...
    const char *key;  // "read1", ... for files and options
    int32_t command;
    int32_t fileType;
    uint32_t packed;
    int32_t bit;
    int32_t count;
};
const std::vector<Case> &Cases();
const Case *FindCase(const std::string &key);

// Figures of one case at one line speed.
struct Row {
    std::string platform;
    std::string caseKey;
    unsigned baud = 0; // 0: unpaced
    int transactions = 0;
    int failures = 0;
    double perSecond = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double cpuUs = 0;      // driver thread CPU per transaction
    double wireBytes = 0;  // bytes on the line per transaction, both ways
    double efficiency = 0; // ideal line time / measured time; 0 when unpaced
    double wakeups = 0;    // times the driver thread gave up the processor, per transaction
};

// How long a case runs: at least minCount transactions, then until
// seconds have passed or maxCount transactions are done.
struct Budget {
    int minCount = 20;
    int maxCount = 2000;
    double seconds = 2.5;
};

// Opens the channel on port, runs the case, closes the channel. wireBytes
// (per transaction) must be known for the efficiency; 0 leaves it out.
bool RunCase(KovMainFunction kovMain, const char *port, unsigned baud, const Case &c, const Budget &budget,
             double wireBytes, Row &row);

// Tab-separated: platform case baud transactions failures per_second median_ms
// p99_ms cpu_us wire_bytes efficiency wakeups
std::string RowLine(const Row &row);
void PrintRow(const Row &row);

// --- what differs between systems (line_os_posix.cpp, line_os_win32.cpp);
// the driver is loaded by the host library (kovhost::LoadDriver) ---
// CPU time (user + system) of the calling thread, in microseconds.
double ThreadCpuMicros();
// Voluntary context switches of the calling thread (0 where not known).
double ThreadWaits();
const char *PlatformName();
const char *DefaultDriverPath();
// The in-process simulator where there is one: serves a pty at baud, runs
// the cases, adds a row per case (with the bytes seen on the line) and a
// pacing check line to pacing. False where there is none.
bool RunAgainstSimulator(KovMainFunction kovMain, unsigned baud, const std::vector<const Case *> &cases,
                         const Budget &budget, std::vector<Row> &rows, std::string &pacing);

} // namespace bench
