// The driver's wire trace (KOVLYN_TRACE) read back: lines parsed into events,
// a file followed as it grows, and events in words for a live view. The
// counters built from the events are in counters.h.
#ifndef KOVLYN_TOOLS_HOST_TRACE_H
#define KOVLYN_TOOLS_HOST_TRACE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kovhost {

// One line of the trace: its fields by name, in order, and its bytes.
struct TraceEvent {
    uint64_t t = 0;  // microseconds, monotonic
    std::string port; // as written (%XX kept)
    std::string ev;   // open, tx, rx, timeout, attempt, check-failed, done, ...
    std::vector<std::pair<std::string, std::string>> fields; // after ev=, before hex=
    std::vector<uint8_t> bytes;

    // The value of a field, or "" when the line has none.
    const std::string &Get(const std::string &key) const;
    bool Has(const std::string &key) const;
    // A decimal or 0x field as a number, or `otherwise`.
    long long Number(const std::string &key, long long otherwise = -1) const;
};

// Parses one line; false for a line that is not format 1 (kt=1) or is cut off.
bool ParseTraceLine(const std::string &line, TraceEvent &event);
// Every format-1 line of a text; other lines are skipped.
std::vector<TraceEvent> ParseTrace(const std::string &text);

// A trace file followed as it grows: each Take returns the events of the
// whole lines appended since the last one.
class TraceFollower {
public:
    TraceFollower() = default;
    ~TraceFollower();
    TraceFollower(const TraceFollower &) = delete;
    TraceFollower &operator=(const TraceFollower &) = delete;

    // Starts at the file's current end (it need not exist yet).
    void Follow(const std::string &path);
    const std::string &path() const { return path_; }
    std::vector<TraceEvent> Take();
    // The raw lines of the last Take, for a copy or a live view.
    const std::vector<std::string> &lastLines() const { return lines_; }

private:
    std::string path_;
    long long offset_ = 0;
    std::string pending_;
    std::vector<std::string> lines_;
};

// The trace a program turns on for its own channels: KOVLYN_TRACE set to a
// private temporary file (removed at the end) or to the file the user named,
// before the channel opens, and followed from there.
class TraceSession {
public:
    TraceSession() = default;
    ~TraceSession();
    TraceSession(const TraceSession &) = delete;
    TraceSession &operator=(const TraceSession &) = delete;

    // `keepPath` empty: a private file, removed at the end. False with
    // `error` when the file cannot be written.
    bool Start(const std::string &keepPath, std::string &error);
    // Turns the trace off for channels opened from now on.
    void Stop();
    std::vector<TraceEvent> Take() { return follower_.Take(); }
    const std::vector<std::string> &lastLines() const { return follower_.lastLines(); }
    const std::string &path() const { return follower_.path(); }

private:
    TraceFollower follower_;
    std::string privatePath_;
};

// A trace line in words for a live view: "+12.345 ms  -> frame  read N7:0 ... | 10 02 ...".
// `origin` is the t the offsets count from.
std::string DescribeEvent(const TraceEvent &event, uint64_t origin);
// A DF1 frame in words ("8->5 cmd 0x0F tns 1", "5->8 reply sts 0x00 tns 1 data 2 bytes"),
// or "" when the bytes are no frame.
std::string DescribeFrame(const std::vector<uint8_t> &frame);

} // namespace kovhost

#endif
