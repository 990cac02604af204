/*
 * Reads back the driver's wire trace. ParseTraceLine splits one kt=1 line into fixed leading
 * fields, named fields and a hex byte tail; ParseTrace runs it over a whole text. TraceFollower
 * keeps a byte offset into a growing file plus any unfinished last line, so each Take parses only
 * complete lines added since the previous one. TraceSession chooses the file, points KOVLYN_TRACE
 * at it and follows it. DescribeFrame and DescribeEvent turn frames and events into text.
 */
#include "trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "system.h"

namespace kovhost {

namespace {

// Static, so the reference Get returns for a missing key stays valid.
const std::string kNone;

bool HexDigit(char c, uint8_t &v)
{
    if (c >= '0' && c <= '9')
        v = static_cast<uint8_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
        v = static_cast<uint8_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
        v = static_cast<uint8_t>(c - 'a' + 10);
    else
        return false;
    return true;
}

bool ParseHex(const std::string &text, std::vector<uint8_t> &bytes)
{
    // Two hex digits per byte and one space between pairs: '10 02' gives 0x10 0x02, '1' or '10-02'
    // fails, and empty text gives no bytes.
    size_t i = 0;
    while (i < text.size()) {
        uint8_t hi, lo;
        if (i + 1 >= text.size() || !HexDigit(text[i], hi) || !HexDigit(text[i + 1], lo))
            return false;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
        i += 2;
        if (i < text.size() && text[i++] != ' ')
            return false;
    }
    return true;
}

} // namespace

const std::string &TraceEvent::Get(const std::string &key) const
{
    for (const auto &f : fields)
        if (f.first == key)
            return f.second;
    return kNone;
}

bool TraceEvent::Has(const std::string &key) const
{
    for (const auto &f : fields)
        if (f.first == key)
            return true;
    return false;
}

long long TraceEvent::Number(const std::string &key, long long otherwise) const
{
    const std::string &v = Get(key);
    if (v.empty())
        return otherwise;
    char *end = nullptr;
    // '0x1F' is read in base 16 and gives 31; leftover characters, as in '12a', give otherwise.
    const long long n = std::strtoll(v.c_str(), &end, v.rfind("0x", 0) == 0 ? 16 : 10);
    return end && *end == '\0' ? n : otherwise;
}

bool ParseTraceLine(const std::string &rawLine, TraceEvent &event)
{
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("kt=1 ", 0) != 0)
        return false;
    event = TraceEvent{};
    std::string head = line;
    // The hex tail holds spaces, so it is cut off before the head is split on spaces.
    const size_t hex = line.find(" hex=");
    if (hex != std::string::npos) {
        head = line.substr(0, hex);
        if (!ParseHex(line.substr(hex + 5), event.bytes))
            return false;
    }
    size_t pos = 0;
    int index = 0;
    // Fields go by position: kt, then t, port and ev, then named fields. Empty fields from
    // repeated spaces are skipped without advancing index.
    while (pos <= head.size()) {
        size_t end = head.find(' ', pos);
        if (end == std::string::npos)
            end = head.size();
        const std::string field = head.substr(pos, end - pos);
        pos = end + 1;
        if (field.empty())
            continue;
        const size_t eq = field.find('=');
        if (eq == std::string::npos)
            return false;
        std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        switch (index++) {
        case 0: break; // kt=1
        case 1:
            if (key != "t")
                return false;
            event.t = std::strtoull(value.c_str(), nullptr, 10);
            break;
        case 2:
            if (key != "port")
                return false;
            event.port = value;
            break;
        case 3:
            if (key != "ev")
                return false;
            event.ev = value;
            break;
        default: event.fields.emplace_back(std::move(key), std::move(value));
        }
    }
    if (index < 4)
        return false;
    // A line with bytes must carry as many as it says (or shows).
    if (hex != std::string::npos) {
        // Without shown, len is compared; with neither, -1 never matches. 'len=2 hex=10 06'
        // passes, while 'len=3 hex=10 06' fails.
        const long long shown = event.Number("shown", event.Number("len"));
        if (shown != static_cast<long long>(event.bytes.size()))
            return false;
    }
    return true;
}

std::vector<TraceEvent> ParseTrace(const std::string &text)
{
    std::vector<TraceEvent> events;
    size_t pos = 0;
    // A last line without a newline is parsed too; lines that fail are dropped.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        TraceEvent e;
        if (ParseTraceLine(text.substr(pos, end - pos), e))
            events.push_back(std::move(e));
        pos = end + 1;
    }
    return events;
}

TraceFollower::~TraceFollower() = default;

void TraceFollower::Follow(const std::string &path)
{
    path_ = path;
    pending_.clear();
    // Whatever the file holds now is skipped; a missing file counts as size 0.
    offset_ = os::FileSize(path);
    if (offset_ < 0)
        offset_ = 0;
}

std::vector<TraceEvent> TraceFollower::Take()
{
    lines_.clear();
    std::vector<TraceEvent> events;
    if (path_.empty())
        return events;
    std::FILE *f = std::fopen(path_.c_str(), "rb");
    if (f == nullptr)
        return events;
    // A file shorter than before was replaced or cut: start over.
    if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) < offset_) {
        offset_ = 0;
        pending_.clear();
    }
    // offset_ advances by the bytes read, so the next Take resumes where this one stopped.
    if (std::fseek(f, static_cast<long>(offset_), SEEK_SET) == 0) {
        char buffer[8192];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            pending_.append(buffer, n);
            offset_ += static_cast<long long>(n);
        }
    }
    std::fclose(f);
    size_t pos = 0, end;
    // Every newline-ended line goes into lines_, parsed or not; an unfinished tail stays in
    // pending_ for the next call.
    while ((end = pending_.find('\n', pos)) != std::string::npos) {
        lines_.push_back(pending_.substr(pos, end - pos));
        TraceEvent e;
        if (ParseTraceLine(lines_.back(), e))
            events.push_back(std::move(e));
        pos = end + 1;
    }
    pending_.erase(0, pos);
    return events;
}

TraceSession::~TraceSession()
{
    if (!privatePath_.empty())
        std::remove(privatePath_.c_str());
}

bool TraceSession::Start(const std::string &keepPath, std::string &error)
{
    std::string path = keepPath;
    if (path.empty()) {
        path = os::TempFileName("wire.trace");
        privatePath_ = path;
    }
    // Made now, so that a name that cannot be written is said before the open.
    std::FILE *f = std::fopen(path.c_str(), "ab");
    // Append mode creates the file without cutting a kept one. On failure privatePath_ is cleared,
    // so the destructor removes nothing.
    if (f == nullptr) {
        error = fmt::format("cannot write the trace file {}: {}", path, std::strerror(errno));
        privatePath_.clear();
        return false;
    }
    std::fclose(f);
    // Set before Follow, so channels opened from now on write here, while Follow skips what a kept
    // file already held.
    os::SetEnv("KOVLYN_TRACE", path);
    follower_.Follow(path);
    return true;
}

// The follower is left as it is, so Take still returns lines appended later.
void TraceSession::Stop() { os::SetEnv("KOVLYN_TRACE", ""); }

namespace {

// The message bytes of a frame: DLE STX ... DLE ETX BCC, DLEs undoubled.
bool FrameBody(const std::vector<uint8_t> &frame, std::vector<uint8_t> &body)
{
    // A doubled DLE adds one 0x10 to body and DLE ETX ends it; any other byte after DLE, or no DLE
    // ETX, fails. 10 02 05 10 10 03 10 03 gives body 05 10 03, and the byte after DLE ETX is not
    // read.
    if (frame.size() < 5 || frame[0] != 0x10 || frame[1] != 0x02)
        return false;
    for (size_t i = 2; i + 1 < frame.size(); ++i) {
        if (frame[i] == 0x10) {
            if (frame[i + 1] == 0x03)
                return true;
            if (frame[i + 1] != 0x10)
                return false;
            ++i;
        }
        body.push_back(frame[i]);
    }
    return false;
}

std::string Hex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    for (uint8_t b : bytes)
        s += fmt::format("{}{:02X}", s.empty() ? "" : " ", b);
    return s;
}

} // namespace

std::string DescribeFrame(const std::vector<uint8_t> &frame)
{
    std::vector<uint8_t> b;
    if (!FrameBody(frame, b) || b.size() < 6)
        return "";
    // Body byte 1 is shown as source and byte 0 as destination, tns is little-endian, and bit 0x40
    // of byte 2 picks the reply form: 05 08 4F 00 01 00 AA BB gives '8->5 reply sts 0x00 tns 1
    // data 2 bytes'.
    const unsigned tns = b[4] | b[5] << 8;
    if (b[2] & 0x40)
        return fmt::format("{}->{} reply sts 0x{:02X} tns {}{}", b[1], b[0], b[3], tns,
                           b.size() > 6 ? fmt::format(" data {} bytes", b.size() - 6) : std::string());
    return fmt::format("{}->{} command 0x{:02X} tns {}", b[1], b[0], b[2], tns);
}

std::string DescribeEvent(const TraceEvent &e, uint64_t origin)
{
    // t is in microseconds: t 1512345 with origin 1500000 gives +12.345 ms. An event before origin
    // shows 0 rather than a wrapped difference.
    const double ms = e.t >= origin ? static_cast<double>(e.t - origin) / 1000.0 : 0.0;
    std::string text;
    const std::string &what = e.Get("what");
    if (e.ev == "tx" || e.ev == "rx" || e.ev == "tx-short") {
        const char *arrow = e.ev == "rx" ? "<-" : "->";
        std::string words;
        if (what == "ack" || what == "nak" || what == "enq")
            words = "DLE " + fmt::format("{}", what == "ack" ? "ACK" : what == "nak" ? "NAK" : "ENQ");
        else if (what == "frame")
            words = "frame " + DescribeFrame(e.bytes);
        else
            words = what;
        if (e.ev == "tx-short")
            words += fmt::format(" (only {} bytes written)", e.Get("written"));
        text = fmt::format("{} {:<40} | {}", arrow, words, Hex(e.bytes));
    } else if (e.ev == "attempt") {
        text = fmt::format("attempt {} tns {}: {} station {} {}{}:{}", e.Get("n"), e.Get("tns"), e.Get("op"),
                           e.Get("station"), e.Get("type"), e.Get("file"), e.Get("element"));
    } else if (e.ev == "timeout") {
        text = fmt::format("timeout waiting for {}: {} of {} bytes in {:.0f} ms", e.Get("wait"), e.Get("got"),
                           e.Get("want"), static_cast<double>(e.Number("us", 0)) / 1000.0);
    } else if (e.ev == "check-failed") {
        text = fmt::format("check failed: {} is {}, expected {}{}", e.Get("check"), e.Get("seen"), e.Get("expected"),
                           e.Has("ext") ? " ext " + e.Get("ext") : std::string());
    } else if (e.ev == "attempt-end") {
        text = fmt::format("attempt {} result {}", e.Get("n"), e.Get("result"));
    } else if (e.ev == "done") {
        text = fmt::format("done: result {} after {} attempts", e.Get("result"), e.Get("attempts"));
    } else {
        // Other events list their named fields, leaving out len and hex.
        text = e.ev;
        for (const auto &f : e.fields)
            if (f.first != "len" && f.first != "hex")
                text += " " + f.first + "=" + f.second;
    }
    return fmt::format("{:+10.3f} ms  {}", ms, text);
}

} // namespace kovhost
