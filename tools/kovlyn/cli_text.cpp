/*
 * Turns the driver's numeric results and messages into words for the kovlyn commands: exit codes,
 * DF1 status texts, failure explanations, point names and value formatting and parsing. For an
 * address text the driver rejects, DiagnoseAddress replays the 13-column check column by column
 * and names the first column that fails, and PointAt draws that column under the text.
 * ReadStatusMessages collects the status values from the driver's message lines, and
 * ExplainFailure turns them into readable lines. Nothing here keeps state between calls, so every
 * function can be called in any order.
 */
#include "cli_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace kovcli {

// Only 0 and 1 have their own codes; negative results, 3 and any larger value all map to
// kExitFailed.
int ExitCodeForResult(int32_t result)
{
    if (result == 0)
        return kExitOk;
    if (result == 1)
        return kExitRejected;
    return kExitFailed;
}

// Used when one command touches several points and must report one exit code for all of them.
int WorseExit(int a, int b)
{
    // Usage ranks between failed and rejected, so WorseExit(kExitUsage, kExitRejected) gives 64
    // and WorseExit(kExitUsage, kExitFailed) gives 2; any unknown code ranks like ok.
    auto rank = [](int code) { return code == kExitFailed ? 3 : code == kExitUsage ? 2 : code == kExitRejected ? 1 : 0; };
    // On a tie `a` is kept.
    return rank(a) >= rank(b) ? a : b;
}

// Any code other than 0, 1 or 2 keeps its number, so 7 becomes "7 (unknown result code)".
std::string ResultText(int32_t result)
{
    switch (result) {
    case 0: return "0 success";
    case 1: return "1 rejected";
    case 2: return "2 failed";
    default: return fmt::format("{} (unknown result code)", result);
    }
}

// --- status bytes --------------------------------------------------------------

namespace {

// Local errors (low nibble of STS), reported by the interface module.
const char *const kLocalStatus[16] = {
    nullptr,
    "DST node is out of buffer space",
    "cannot guarantee delivery: the remote node does not acknowledge the command",
    "duplicate token holder detected",
    "local port is disconnected",
    "application layer timed out waiting for a response",
    "duplicate node detected",
    "station is offline",
    "hardware fault",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Remote errors (high nibble of STS), reported by the controller.
const char *const kRemoteStatus[16] = {
    nullptr,
    "illegal command or format",
    "host has a problem and will not communicate",
    "remote node host is missing, disconnected or shut down",
    "host could not complete the function due to a hardware fault",
    "addressing problem or memory protect rungs",
    "function not allowed due to command protection selection",
    "processor is in program mode",
    "compatibility mode file missing or communication zone problem",
    "remote node cannot buffer the command",
    "wait ACK (interface buffer full)",
    "remote node problem due to download",
    "wait ACK (interface buffer full)",
    nullptr,
    nullptr,
    "error code in the EXT STS byte",
};

// One row of the extended status table; rows are matched by `code` alone, not by position, so the
// table can skip codes.
struct ExtEntry {
    unsigned code;
    const char *text;
};

// The table has no rows for 0x1C, 0x1D, 0x20 or 0x21, or for anything above 0x24; ExtStatusText
// reports those as unassigned.
const ExtEntry kExtStatus[] = {
    {0x00, "not used"},
    {0x01, "a field has an illegal value"},
    {0x02, "fewer levels specified in the address than the minimum for any address"},
    {0x03, "more levels specified in the address than the system supports"},
    {0x04, "symbol not found"},
    {0x05, "symbol is of improper format"},
    {0x06, "address does not point to something usable"},
    {0x07, "file is wrong size"},
    {0x08, "cannot complete request, situation has changed since the start of the command"},
    {0x09, "data or file is too large"},
    {0x0A, "transaction size plus word address is too large"},
    {0x0B, "access denied, improper privilege"},
    {0x0C, "condition cannot be generated, resource is not available"},
    {0x0D, "condition already exists, resource is already available"},
    {0x0E, "command cannot be executed"},
    {0x0F, "histogram overflow"},
    {0x10, "no access"},
    {0x11, "illegal data type"},
    {0x12, "invalid parameter or invalid data"},
    {0x13, "address reference exists to deleted area"},
    {0x14, "command execution failure for unknown reason"},
    {0x15, "data conversion error"},
    {0x16, "scanner not able to communicate with 1771 rack adapter"},
    {0x17, "type mismatch"},
    {0x18, "1771 module response was not valid"},
    {0x19, "duplicated label"},
    {0x1A, "file is open; another node owns it"},
    {0x1B, "another node is the program owner"},
    {0x1E, "data table element protection violation"},
    {0x1F, "temporary internal problem"},
    {0x22, "remote rack fault"},
    {0x23, "timeout"},
    {0x24, "unknown error"},
};

} // namespace

// Reads the high nibble as a remote error and the low nibble as a local error, so 0x10 gives
// "illegal command or format" and 0x15 gives both texts joined by "; ".
std::string StatusText(unsigned sts)
{
    // Masking first keeps both nibble indexes within the 16-entry tables, whatever the caller
    // passes.
    sts &= 0xFF;
    if (sts == 0)
        return "success";
    const char *remote = kRemoteStatus[sts >> 4];
    const char *local = kLocalStatus[sts & 0x0F];
    std::string text;
    // A nibble of zero adds no text; a non-zero nibble with a null entry, such as high nibble 0xD,
    // says "unassigned".
    if ((sts >> 4) != 0)
        text = remote ? remote : "unassigned remote error code";
    if ((sts & 0x0F) != 0) {
        if (!text.empty())
            text += "; ";
        text += local ? local : "unassigned local error code";
    }
    return text;
}

// Looks up the low byte of `ext` by a linear search over kExtStatus, so 0x123 is read as 0x23
// ("timeout").
std::string ExtStatusText(unsigned ext)
{
    for (const ExtEntry &e : kExtStatus)
        if (e.code == (ext & 0xFF))
            return e.text;
    return "unassigned extended status code";
}

namespace {

// Reads the hex number that directly follows `prefix` at the start of `message`; an empty result
// means the prefix did not match or no hex digit followed.
std::optional<unsigned> HexAfter(const std::string &message, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    // compare with position 0 and length n only matches when `message` begins with `prefix`.
    if (message.compare(0, n, prefix) != 0)
        return std::nullopt;
    const char *start = message.c_str() + n;
    char *end = nullptr;
    // errno is cleared so that a range error from this call alone rejects the value.
    errno = 0;
    const unsigned long value = std::strtoul(start, &end, 16);
    if (end == start || errno != 0)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

} // namespace

// Walks every message in order, so `sts` ends up holding the last status line and `statusLines`
// counts all of them.
StatusReport ReadStatusMessages(const std::vector<std::string> &messages)
{
    StatusReport report;
    for (const std::string &m : messages) {
        if (auto sts = HexAfter(m, "RIREDI : Status Error: STS = ")) {
            report.sts = *sts;
            // An EXT line belongs to the status line before it; clearing here keeps an older
            // retry's EXT value from being shown with a newer STS.
            report.ext.reset();
            ++report.statusLines;
        } else if (auto ext = HexAfter(m, "RIREDI : EXT Status Error: STS = ")) {
            report.ext = *ext;
        }
    }
    return report;
}

// The first line always gives the result code. A reported STS decides the rest; without one, the
// result code alone chooses the hint.
std::vector<std::string> ExplainFailure(int32_t result, const StatusReport &report)
{
    std::vector<std::string> lines;
    lines.push_back(fmt::format("result {}", ResultText(result)));
    if (report.sts) {
        const unsigned sts = *report.sts & 0xFF;
        // Only 0x01 to 0x08 have a zero high nibble with an assigned local text, so only those are
        // called interface status; 0x18 counts as controller status.
        const bool local = sts >= 1 && sts <= 8;
        lines.push_back(fmt::format("{} status STS 0x{:02X}: {}", local ? "interface (local)" : "controller", sts,
                                    StatusText(sts)));
        // 0xF0 is the STS whose high nibble points to the EXT STS byte; other values never print
        // an extended line.
        if (sts == 0xF0) {
            if (report.ext)
                lines.push_back(fmt::format("extended status EXT STS 0x{:02X}: {}", *report.ext & 0xFF,
                                            ExtStatusText(*report.ext)));
            else
                lines.push_back("extended status: not reported");
        }
        // With two or more status lines the transfer was retried, and each attempt got a status
        // back.
        if (report.statusLines > 1)
            lines.push_back(fmt::format("the status came back on {} attempts", report.statusLines));
        return lines;
    }
    // These hints are only reached without any status line, because a status report returns early.
    if (result == 1)
        lines.push_back("the reply failed a check: it came from another station, carried another "
                        "transaction number, or failed its block check");
    else if (result == 2)
        lines.push_back("no valid reply: no answer within the timeout, a NAK or ENQ instead of a reply, "
                        "a reply cut short, or a write reply with a wrong block check; check the port, "
                        "the line settings, the cable and the station number");
    return lines;
}

// --- point addresses -------------------------------------------------------------

uint32_t KindCode(PointKind kind)
{
    // Any other kind, including Word, gets 0.
    switch (kind) {
    case PointKind::Bit: return 6;
    case PointKind::Float: return 3;
    default: return 0;
    }
}

namespace {

// Width of a driver address: station 0-1, file type 2, file 3-5, element 6-9, then columns 10-12
// for the sub-element and the bit.
constexpr int kColumns = 13;

enum class Pattern { Word, Io, Timer };

const char *const kDigits = "0123456789";
const char *const kOctal = "01234567";

// The characters the driver accepts in one column for each pattern; each set ends with a space
// where the column may be left blank.
const char *ColumnSet(Pattern p, int column)
{
    switch (column) {
    case 0: return "0123456";
    case 1: return kDigits;
    // Column 2 decides the pattern, so only the set of the matching pattern is ever checked
    // against the real text.
    case 2: return p == Pattern::Word ? "ABNDF" : p == Pattern::Io ? "IO" : "TC";
    case 3: case 4: case 5: return kDigits;
    // I/O elements are octal, so digits 8 and 9 fail there but pass in word and timer files.
    case 6: case 7: case 8: case 9: return p == Pattern::Io ? kOctal : kDigits;
    case 10: return p == Pattern::Timer ? "012" : "01 ";
    // Bit numbers move one column right for timers and counters, whose column 10 holds the
    // sub-element.
    case 11: return p == Pattern::Timer ? "01 " : "01234567 ";
    default: return p == Pattern::Timer ? "01234567 " : " ";
    }
}

// The words printed after "expected"; each case must name the same characters as ColumnSet for
// that pattern and column.
std::string ColumnExpects(Pattern p, int column)
{
    switch (column) {
    case 0: return "a digit 0-6 (first digit of the station; stations run 00 to 39)";
    case 1: return "a digit 0-9 (second digit of the station)";
    case 2: return "a file type letter: A B N D F (words; F floats), I O (inputs, outputs), T C (timers, counters)";
    case 3: case 4: case 5: return "a digit 0-9 (the file number has three digits, 000-999)";
    case 6: case 7: case 8: case 9:
        return p == Pattern::Io ? "an octal digit 0-7 (I/O elements have four octal digits, 0000-7777)"
                                : "a digit 0-9 (the element has four digits, 0000-9999)";
    case 10:
        return p == Pattern::Timer ? "the sub-element 0, 1 or 2 (0 control, 1 PRE, 2 ACC)"
                                   : "0, 1 or a space (first digit of the bit number)";
    case 11:
        if (p == Pattern::Timer)
            return "0, 1 or a space (first digit of the bit number)";
        return p == Pattern::Io ? "0-7 or a space (last digit of the octal bit number)"
                                : "0-7 or a space (last digit of the bit number; bits 8 and 9 cannot be addressed)";
    default:
        return p == Pattern::Timer ? "0-7 or a space (last digit of the bit number)"
                                   : "a space (nothing follows the bit number)";
    }
}

// Describes the character found at `column`: control and high bytes are shown as hex so that they
// print readably.
std::string Found(const std::string &original, const std::string &norm, int column)
{
    // Columns past the typed text hold padding, so they are reported as the end of the text rather
    // than as a space.
    if (column >= static_cast<int>(original.size()))
        return "the end of the text";
    const char c = norm[column];
    if (c == ' ')
        return "a space";
    const unsigned char u = static_cast<unsigned char>(c);
    // The character comes from the upper-cased text, so a typed 'n' is shown as 'N'.
    if (u < 0x20 || u >= 0x7F)
        return fmt::format("byte 0x{:02X}", u);
    return fmt::format("'{}'", c);
}

// The NUL check is needed because strchr finds the terminator of `set`, so a NUL byte would
// otherwise count as a member.
bool InSet(char c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; }

} // namespace

// The driver compares upper-case letters, so lower case is folded before any column is checked;
// texts shorter than 13 are padded with spaces and longer ones keep their length.
std::string NormalizeAddress(const std::string &text)
{
    std::string norm = text;
    for (char &c : norm) {
        // The signed view leaves bytes 0x80 and above, which are negative, as they are.
        const signed char s = static_cast<signed char>(c);
        if (s >= 0x61)
            c = static_cast<char>(s - 32);
    }
    if (norm.size() < kColumns)
        norm.append(kColumns - norm.size(), ' ');
    return norm;
}

// Checks in a fixed order and stops at the first fault: text past column 12, the file type, every
// column against its set, the station value, and then the block limits or the bit rules.
Diagnosis DiagnoseAddress(const std::string &text, PointKind kind, bool block, int count)
{
    Diagnosis d;
    // Every fault goes through this lambda, which fills `d` and returns a copy, so the caller gets
    // the column and width for PointAt together with the text.
    auto fail = [&d](int column, int width, std::string problem) {
        d.ok = false;
        d.column = column;
        d.width = width;
        d.problem = std::move(problem);
        return d;
    };
    const std::string norm = NormalizeAddress(text);
    // Only text past the 13 columns is checked here, because padding makes every shorter text
    // exactly 13 columns long.
    for (size_t i = kColumns; i < norm.size(); ++i)
        if (norm[i] != ' ')
            return fail(static_cast<int>(i), static_cast<int>(norm.size() - i),
                        fmt::format("column {}: found {}, expected nothing: an address has 13 columns (0-12)", i,
                                    Found(text, norm, static_cast<int>(i))));

    // The type letter picks the pattern; if it fits none, columns 0-1 are still checked first so
    // that the leftmost fault is the one reported.
    const char type = norm[2];
    Pattern p;
    if (InSet(type, "ABNDF"))
        p = Pattern::Word;
    else if (InSet(type, "IO"))
        p = Pattern::Io;
    else if (InSet(type, "TC"))
        p = Pattern::Timer;
    else {
        // No pattern fits: report the first of columns 0-2 that is wrong.
        for (int column = 0; column < 2; ++column)
            if (!InSet(norm[column], ColumnSet(Pattern::Word, column)))
                return fail(column, 1, fmt::format("column {}: found {}, expected {}", column,
                                                   Found(text, norm, column), ColumnExpects(Pattern::Word, column)));
        // Falls back to the word pattern's wording, which lists every file type letter.
        return fail(2, 1, fmt::format("column 2: found {}, expected {}", Found(text, norm, 2),
                                      ColumnExpects(Pattern::Word, 2)));
    }
    // Column 0 is checked before column 12, so the reported fault is always the leftmost one.
    for (int column = 0; column < kColumns; ++column)
        if (!InSet(norm[column], ColumnSet(p, column)))
            return fail(column, 1, fmt::format("column {}: found {}, expected {}", column, Found(text, norm, column),
                                               ColumnExpects(p, column)));

    // The two station digits are read as hexadecimal: "10" is 16 and "39" is 57, so only text 64
    // and above fails here; column 0 allows up to 6, so "69" gives 105.
    const int station = (norm[0] - '0') * 16 + (norm[1] - '0');
    if (station > 63)
        return fail(0, 2, fmt::format("columns 0-1: station {} is read as hexadecimal 0x{:02X} = {}, above the "
                                      "highest station 63; use 00 to 39",
                                      norm.substr(0, 2), station, station));

    const bool timer = p == Pattern::Timer;
    // A block address skips the bit parsing and the kind checks; only column 11 and the element
    // count are checked.
    if (block) {
        if (norm[11] != ' ')
            return fail(11, 1, fmt::format("column 11: found {}, expected a space: a block address has no bit number",
                                           Found(text, norm, 11)));
        // The fault spans no single column, so column -1 tells PointAt to draw no caret.
        if (count > 120)
            return fail(-1, 1, fmt::format("a block holds at most 120 elements, {} were asked for", count));
        return d;
    }

    // The bit sits in columns 10-11, or 11-12 for timers and counters; a single digit counts
    // alone, so "1 " is bit 1.
    const int first = timer ? 11 : 10;
    const int base = p == Pattern::Io ? 8 : 10;
    int bit = -1;
    // Digits are combined in the file's base: "15" gives 1*10+5 = 15 in a word file, while "17" in
    // an I/O file gives 1*8+7 = 15.
    for (int column = first; column < first + 2; ++column)
        if (norm[column] != ' ')
            bit = (bit < 0 ? 0 : bit * base) + (norm[column] - '0');

    // The checks on octal digits and digits 0-1 already hold here, so the bit is at most 19, or 15
    // in octal.
    if (kind == PointKind::Bit) {
        if (bit < 0)
            return fail(first, 2, fmt::format("columns {}-{}: a bit point needs a bit number there", first, first + 1));
        // A timer or counter bit must be in sub-element 0; "1" or "2" in column 10 is rejected
        // even when the bit itself is valid.
        if (timer && norm[10] != '0')
            return fail(10, 1, "column 10: a bit of a timer or counter lies in its control word: sub-element 0");
        if (bit > 15)
            return fail(first, 2,
                        fmt::format("columns {}-{}: bit {} is above 15{}", first, first + 1, bit,
                                    p == Pattern::Io ? " (I/O bits are octal: 00-17)" : ""));
        return d;
    }
    // Word and float points must leave the bit columns blank.
    if (bit >= 0)
        return fail(first, 2,
                    fmt::format("columns {}-{}: a bit number is given, but this is a {} point; "
                                "leave the columns blank or read it as a bit",
                                first, first + 1, kind == PointKind::Float ? "float" : "word"));
    // A file-type F text is only accepted as a float point, so a word read of F8:0 stops here.
    if (type == 'F' && kind != PointKind::Float)
        return fail(2, 1, "column 2: file type F holds floating-point values; read it as a float point");
    return d;
}

// Returns the upper-cased text with spaces as '_' and unprintable bytes as '?', a 0-12 ruler, and
// a caret line when the column is known.
std::vector<std::string> PointAt(const std::string &text, const Diagnosis &d)
{
    std::vector<std::string> lines;
    const std::string norm = NormalizeAddress(text);
    std::string shown;
    for (char c : norm) {
        const unsigned char u = static_cast<unsigned char>(c);
        shown += (u < 0x20 || u >= 0x7F) ? '?' : (c == ' ' ? '_' : c);
    }
    lines.push_back(shown);
    // The ruler covers only 13 columns; for longer texts it is padded with spaces to the same
    // length.
    lines.push_back("0123456789012" + std::string(norm.size() > 13 ? norm.size() - 13 : 0, ' '));
    // The caret line starts `column` spaces in and is `width` carets long, with at least one
    // caret.
    if (d.column >= 0)
        lines.push_back(std::string(d.column, ' ') + std::string(std::max(1, d.width), '^'));
    return lines;
}

// Looks only at the file type and the bit columns, not at the rest of the text, so it gives a kind
// even for an address DiagnoseAddress would reject.
PointKind GuessKind(const std::string &text)
{
    const std::string norm = NormalizeAddress(text);
    const bool timer = norm[2] == 'T' || norm[2] == 'C';
    const int first = timer ? 11 : 10;
    // Any non-blank bit column makes a bit point, before the F check, so an F text with a bit
    // digit is guessed as a bit point.
    if (norm[first] != ' ' || norm[first + 1] != ' ')
        return PointKind::Bit;
    if (norm[2] == 'F')
        return PointKind::Float;
    return PointKind::Word;
}

// The element is the low 16 bits of the packed address.
unsigned ElementOf(uint32_t packed) { return packed & 0xFFFF; }
// The file number sits in bits 16-27, so 0x1004000C holds file 4 and element 12.
unsigned FileOf(uint32_t packed) { return (packed >> 16) & 0x0FFF; }
// The sub-element is the top four bits: 0x1004000C has sub-element 1, so a T file prints it as
// "T4:12.PRE".
unsigned SubElementOf(uint32_t packed) { return packed >> 28; }
bool IsTimerOrCounter(char fileType) { return fileType == 'T' || fileType == 'C'; }
bool IsOctalFile(char fileType) { return fileType == 'I' || fileType == 'O'; }

std::string SubElementName(unsigned sub)
{
    switch (sub) {
    case 0: return "control";
    case 1: return "PRE";
    case 2: return "ACC";
    default: return fmt::format("sub-element {}", sub);
    }
}

// Builds type letter, file, colon and element, then ".sub-element" for T and C files and "/bit"
// when a bit is given.
std::string PointName(const PointInfo &p)
{
    const bool octal = IsOctalFile(p.fileType);
    std::string name = fmt::format("{}{}:", p.fileType, FileOf(p.packedAddress));
    name += octal ? fmt::format("{:o}", ElementOf(p.packedAddress)) : fmt::format("{}", ElementOf(p.packedAddress));
    if (IsTimerOrCounter(p.fileType))
        name += "." + SubElementName(SubElementOf(p.packedAddress));
    // 255 means the point has no bit number.
    if (p.bitNumber != 255)
        name += octal ? fmt::format("/{:o}", p.bitNumber) : fmt::format("/{}", p.bitNumber);
    return name;
}

// Prints the low byte in hex, the inverse of the hexadecimal station reading in DiagnoseAddress:
// station 16 gives "10".
std::string StationText(int32_t station) { return fmt::format("{:02X}", station & 0xFF); }

// --- values ------------------------------------------------------------------------

std::string FormatWord(uint16_t word)
{
    // The signed value comes first, then the raw bits, so 0xFFFB reads "-5 (0xFFFB)".
    return fmt::format("{} (0x{:04X})", static_cast<int16_t>(word), word);
}

std::string FormatFloat(float value)
{
    // fmt's default form is the shortest text that reads back as the same float.
    std::string text = fmt::format("{}", value);
    // Only a text made of a sign and digits gets ".0" added; texts with a point or an exponent,
    // such as "1e+20", are left as they are.
    if (text.find_first_not_of("-0123456789") == std::string::npos)
        text += ".0";
    return text;
}

std::string FormatBit(uint16_t bit) { return bit ? "1" : "0"; }

// Returns nothing for empty text, trailing characters, a range error or a value out of range.
std::optional<uint16_t> ParseWord(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    const char *s = text.c_str();
    char *end = nullptr;
    errno = 0;
    // A hex value needs at least one digit after "0x"; a bare "0x" falls through to the decimal
    // parse and is rejected at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Requiring a hex digit here keeps strtoul from accepting a sign or leading blanks after
        // the prefix.
        if (!std::isxdigit(static_cast<unsigned char>(text[2])))
            return std::nullopt;
        const unsigned long v = std::strtoul(s + 2, &end, 16);
        if (*end != '\0' || errno != 0 || v > 0xFFFF)
            return std::nullopt;
        return static_cast<uint16_t>(v);
    }
    // Decimal allows both signed and unsigned 16-bit ranges; -5 and 65531 both give 0xFFFB.
    const long v = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || errno != 0 || v < -32768 || v > 65535)
        return std::nullopt;
    // The mask keeps the two's complement bits of a negative value.
    return static_cast<uint16_t>(v & 0xFFFF);
}

// Rejects empty text, trailing characters, infinities, NaN and values that set ERANGE.
std::optional<float> ParseFloat(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const float v = std::strtof(text.c_str(), &end);
    // Checking `end` against the start catches text with no number at all, which strtof reports
    // without an error.
    if (*end != '\0' || end == text.c_str() || !std::isfinite(v) || errno == ERANGE)
        return std::nullopt;
    return v;
}

// Only the exact texts "0" and "1" are accepted; "01" and "true" are not.
std::optional<uint16_t> ParseBit(const std::string &text)
{
    if (text == "0")
        return 0;
    if (text == "1")
        return 1;
    return std::nullopt;
}

// --- code page 437 -------------------------------------------------------------------

namespace {

// Indexed by the byte minus 0x80; each entry is the Unicode code point that the byte maps to.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Encodes one code point in UTF-8; the three-byte form is the largest one written, enough for
// every code point below 0x10000, which covers every table entry.
void AppendUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // 0x2591 becomes E2 96 91: 0xE0|0x2, then 0x80|0x16, then 0x80|0x11.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

// Reserves three bytes per input byte, the most any single character can take.
std::string Cp437ToUtf8(const std::string &text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes below 0x80 are copied as they are, so plain ASCII text comes out unchanged.
        AppendUtf8(out, u < 0x80 ? u : kCp437High[u - 0x80]);
    }
    return out;
}

// --- line settings -------------------------------------------------------------------

std::optional<uint16_t> ParityCode(const std::string &name)
{
    // The position in this array is the returned code: none 0, odd 1, even 2, mark 3, space 4.
    static const char *const names[] = {"none", "odd", "even", "mark", "space"};
    // A full name must be lower case; a single letter may be upper or lower case, so "E" and "e"
    // both give even.
    for (uint16_t i = 0; i < 5; ++i)
        if (name == names[i] || (name.size() == 1 && name[0] == names[i][0] - 32) ||
            (name.size() == 1 && name[0] == names[i][0]))
            return i;
    return std::nullopt;
}

std::optional<uint16_t> StopBitsCode(const std::string &text)
{
    if (text == "1")
        return 0;
    if (text == "1.5")
        return 1;
    if (text == "2")
        return 2;
    return std::nullopt;
}

// Rounds up, so 15 ms gives 2 and 10 ms gives 1.
uint32_t TimeoutHundredths(uint32_t milliseconds)
{
    // Zero milliseconds would make zero hundredths, so the result is raised to 1.
    const uint32_t h = (milliseconds + 9) / 10;
    return h == 0 ? 1 : h;
}

// --- scan ------------------------------------------------------------------------------

std::vector<std::string> ScanStationTexts()
{
    // Builds 40 texts, 00 to 39.
    std::vector<std::string> texts;
    for (int hi = 0; hi <= 3; ++hi)
        for (int lo = 0; lo <= 9; ++lo)
            texts.push_back(fmt::format("{}{}", hi, lo));
    return texts;
}

std::string ProgressBar(int done, int total, int width)
{
    // With `total` 0 the bar is shown full; otherwise 3 of 10 at width 20 fills 6 cells.
    const int filled = total > 0 ? (done * width) / total : width;
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

} // namespace kovcli
