// What poll shows: the live table on a terminal (fitted to its width and
// height, changed values highlighted), a line per read elsewhere, or JSON
// lines and CSV rows for scripts.
#ifndef KOVLYN_TOOLS_KOVLYN_POLL_VIEW_H
#define KOVLYN_TOOLS_KOVLYN_POLL_VIEW_H

#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "counters.h"
#include "quality.h"

namespace kovcli {

// One polled point and what poll knows of it.
struct PollPoint {
    Point point;
    PolledValue value;
    unsigned successes = 0;
    unsigned failures = 0;
    std::string lastError = "-";
    double rttMs = 0;
    bool readThisRound = false;
    LinkCounters counters; // of every read of this point, from the wire trace
    std::string retryNote; // ", 3 attempts (1 timeout, 1 NAK)" for the last read, if it needed retries
};

// A text for the value column: the value, or "-" before the first good read.
std::string ValueText(const PollPoint &p);
// "3.2s", "5m", "2h": how long ago a moment was.
std::string Ago(std::chrono::steady_clock::time_point t);

// The live table for a terminal of `columns` x `rows`: the rows that fit,
// each at most `columns` wide, ending with the status lines.
std::vector<std::string> TableLines(const std::vector<PollPoint> &points, const std::vector<std::string> &status,
                                    int columns, int rows);

// One read as a plain line, a JSON object or a CSV row.
std::string ReadLine(const PollPoint &p);
std::string ReadJson(const PollPoint &p);
std::string CsvHeader();
std::string ReadCsv(const PollPoint &p);
// ", 3 attempts (2 timeout)": what a read cost beyond its first attempt,
// from the counters after it and before it; empty for one attempt.
std::string RetryNote(const LinkCounters &now, const LinkCounters &before);
// When polling stops: the link counters per point and per station, as lines.
std::vector<std::string> SummaryLines(const std::vector<PollPoint> &points, const std::map<int, LinkCounters> &stations,
                                      uint32_t rounds);

// An event of the poll (link down, reopened, station demoted or back) as JSON.
std::string EventJson(const std::string &event, const std::string &text, int station = -1);

} // namespace kovcli

#endif
