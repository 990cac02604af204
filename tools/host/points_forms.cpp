// The conventional point forms engineers write ("N7:12", "T4:3.ACC",
// "I1:017/3") and the station option, turned into points without the driver's
// 13-column texts, so that every station 0..63 can be named.
#include "points.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace kovhost {

namespace {

// Reads digits of `base` at `pos`; false when there are none or the value
// passes `max`.
bool Number(const std::string &s, size_t &pos, unsigned base, unsigned max, unsigned &value)
{
    // A digit that is too large for the base rejects the whole number instead of ending it, so
    // "I1:018" fails rather than reading "01". On failure `value` is unchanged while `pos` may
    // have moved.
    const size_t start = pos;
    unsigned long v = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        const unsigned d = static_cast<unsigned>(s[pos] - '0');
        if (d >= base)
            return false;
        v = v * base + d;
        // The limit is checked after each digit, so a long run of digits cannot overflow before it
        // fails.
        if (v > max)
            return false;
        ++pos;
    }
    value = static_cast<unsigned>(v);
    // An empty run of digits is false even though `value` is set to 0.
    return pos > start;
}

// Spaces are dropped as well as letters upper-cased, so "n7 : 12" is parsed as "N7:12".
std::string Upper(const std::string &text)
{
    std::string s;
    for (char c : text)
        if (c != ' ')
            s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The sub-element after a '.': a name or its number.
bool SubElement(const std::string &word, unsigned &sub)
{
    // The row index is the sub-element number; nullptr pads the shorter rows.
    static const char *const names[][3] = {{"CTL", "CONTROL", "0"}, {"PRE", "1", nullptr}, {"ACC", "2", nullptr}};
    for (unsigned i = 0; i < 3; ++i)
        for (const char *n : names[i])
            if (n && word == n) {
                sub = i;
                return true;
            }
    return false;
}

} // namespace

bool LooksConventional(const std::string &text)
{
    // A 13-column text starts with the station's digits; a conventional form with its file type letter.
    return text.find(':') != std::string::npos || (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0])));
}

bool ParseConventional(const std::string &text, int32_t station, int count, Point &out, std::string &error)
{
    // Parsing works on the cleaned copy, while error messages quote the text as given.
    const std::string s = Upper(text);
    auto fail = [&](const std::string &why) {
        error = fmt::format("'{}': {}", text, why);
        return false;
    };
    if (station < 0 || station > 63)
        return fail("the station must lie in 0..63 (--station)");
    if (s.empty() || !std::strchr("ABNDFIOTC", s[0]))
        return fail("expected a file type letter first: A B N D F, I O, T C (e.g. N7:12)");
    const char type = s[0];
    const bool octal = IsOctalFile(type);
    size_t pos = 1;
    unsigned file = 0, element = 0, sub = 0, bit = 255;
    if (!Number(s, pos, 10, 999, file))
        return fail("expected the file number 0-999 after the letter (e.g. N7:12)");
    if (pos >= s.size() || s[pos] != ':')
        return fail("expected ':' after the file number (e.g. N7:12)");
    ++pos;
    if (!Number(s, pos, octal ? 8 : 10, octal ? 07777 : 9999, element))
        return fail(octal ? "expected the element in octal, 0-7777 (e.g. I1:017)"
                          : "expected the element number 0-9999 after ':'");
    if (pos < s.size() && s[pos] == '.') {
        if (!IsTimerOrCounter(type))
            return fail("only timers and counters (T, C) have sub-elements (.PRE, .ACC)");
        const size_t slash = s.find('/', pos);
        // The sub-element word runs from after the '.' up to the '/' or the end: "C5:0.PRE/13"
        // gives "PRE".
        const std::string word = s.substr(pos + 1, slash == std::string::npos ? std::string::npos : slash - pos - 1);
        if (!SubElement(word, sub))
            return fail(fmt::format("unknown sub-element '.{}': use .CTL, .PRE or .ACC", word));
        pos = slash == std::string::npos ? s.size() : slash;
    }
    if (pos < s.size() && s[pos] == '/') {
        ++pos;
        if (type == 'F')
            return fail("F holds floating-point values, which have no bits to address");
        if (IsTimerOrCounter(type) && sub != 0)
            return fail("a bit of a timer or counter lies in its control word (.CTL), not in .PRE or .ACC");
        // The bit limit is 15 in either base, so octal allows "17" at most.
        if (!Number(s, pos, octal ? 8 : 10, 15, bit))
            return fail(octal ? "expected the bit in octal, 0-17" : "expected the bit number 0-15 after '/'");
    }
    if (pos != s.size())
        return fail(fmt::format("unexpected '{}' at the end", s.substr(pos)));
    // The bit and count checks come after the whole text is read, so a syntax error is reported
    // before them.
    if (bit != 255 && count > 1)
        return fail("a bit point is one bit: no block");
    if (count < 1 || count > 120)
        return fail("a block holds 1 to 120 elements");
    // Other file types than T and C carry 3 in the sub-element bits, as the
    // driver's own parse gives them (the wire ignores it).
    if (!IsTimerOrCounter(type))
        sub = 3;
    // "T4:3.ACC" packs element 3, file 4 and sub 2; "N7:12" packs sub 3 and is given bitNumber 255
    // because no '/' was read.
    out = DirectPoint(station, type, PackAddress(file, element, sub), static_cast<int32_t>(bit), count);
    // DirectPoint's generated text is replaced by the text as the user wrote it.
    out.text = text;
    return true;
}

bool ParseStation(const std::string &text, int32_t &station, std::string &error)
{
    // The octal form needs at least one character after "0o"; a bare "0o" is read as decimal and
    // fails on the 'o'.
    const bool octal = text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O');
    const std::string digits = octal ? text.substr(2) : text;
    size_t pos = 0;
    unsigned value = 0;
    // The whole string must be digits, so "12x" or an empty text fails; "0o14" gives 12, and
    // values above 63 fail in either base.
    if (!Number(digits, pos, octal ? 8 : 10, 63, value) || pos != digits.size()) {
        error = fmt::format("station '{}': give 0..63 in decimal, or in octal as 0o0..0o77 (e.g. 12 or 0o14)", text);
        return false;
    }
    station = static_cast<int32_t>(value);
    return true;
}

// Station 12 gives "station 12 (octal 14)".
std::string StationLabel(int32_t station) { return fmt::format("station {} (octal {:o})", station, station); }

std::string ThirteenColumnText(const Point &p)
{
    const PointInfo &i = p.info;
    const char type = i.fileType;
    const unsigned file = FileOf(i.packedAddress), element = ElementOf(i.packedAddress);
    const unsigned sub = SubElementOf(i.packedAddress);
    // The station's two columns are read as hexadecimal.
    if (i.station < 0 || i.station > 0x39 || (i.station & 0xF) > 9)
        return "";
    if (file > 999 || (IsOctalFile(type) ? element > 07777 : element > 9999))
        return "";
    // Station 5 with N7:12 gives "05N0070012"; a bit 5 then adds "05".
    std::string text = fmt::format("{:02X}{}{:03}", i.station, type, file);
    text += IsOctalFile(type) ? fmt::format("{:04o}", element) : fmt::format("{:04}", element);
    if (IsTimerOrCounter(type))
        text += static_cast<char>('0' + sub);
    if (i.bitNumber != 255) {
        const unsigned bit = static_cast<unsigned>(i.bitNumber);
        if (IsOctalFile(type))
            text += fmt::format("{:02o}", bit);
        else if (bit == 8 || bit == 9 || bit > 17)
            return "";
        else
            text += fmt::format("{:02}", bit);
    }
    return text;
}

} // namespace kovhost
