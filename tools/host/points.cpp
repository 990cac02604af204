/*
 * Checks, names and packs point addresses without calling the driver. DiagnoseAddress normalizes a
 * 13-column text with NormalizeAddress and checks each column against the set its file-type
 * pattern allows. It then applies the station, block and bit rules, and PointAt draws the result
 * as a caret under the faulty columns. The packed address keeps the element in bits 0-15, the file
 * in bits 16-27 and the sub-element in bits 28-31. PackAddress, the ...Of readers, PointName,
 * DirectPoint and ElementLabel all rely on that layout.
 */
#include "points.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace kovhost {

uint32_t KindCode(PointKind kind)
{
    // Bit maps to 6 and Float to 3; Word falls to the default and gets 0.
    switch (kind) {
    case PointKind::Bit: return 6;
    case PointKind::Float: return 3;
    default: return 0;
    }
}

namespace {

// Every address text is checked over exactly this many columns, 0 to 12, after padding.
constexpr int kColumns = 13;

enum class Pattern { Word, Io, Timer };

const char *const kDigits = "0123456789";
const char *const kOctal = "01234567";

// The characters allowed in one column under one pattern; a space in a set means the column may be
// left blank.
const char *ColumnSet(Pattern p, int column)
{
    switch (column) {
    case 0: return "0123456";
    case 1: return kDigits;
    case 2: return p == Pattern::Word ? "ABNDF" : p == Pattern::Io ? "IO" : "TC";
    case 3: case 4: case 5: return kDigits;
    case 6: case 7: case 8: case 9: return p == Pattern::Io ? kOctal : kDigits;
    // For timers and counters column 10 holds the sub-element, so their bit number starts one
    // column later than for the other patterns.
    case 10: return p == Pattern::Timer ? "012" : "01 ";
    case 11: return p == Pattern::Timer ? "01 " : "01234567 ";
    default: return p == Pattern::Timer ? "01234567 " : " ";
    }
}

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

// Columns at or past the length of the user's text are padding, so they are reported as the end of
// the text, not as a space.
std::string Found(const std::string &original, const std::string &norm, int column)
{
    if (column >= static_cast<int>(original.size()))
        return "the end of the text";
    const char c = norm[column];
    if (c == ' ')
        return "a space";
    const unsigned char u = static_cast<unsigned char>(c);
    // Control and non-ASCII bytes are shown in hexadecimal so the message stays printable.
    if (u < 0x20 || u >= 0x7F)
        return fmt::format("byte 0x{:02X}", u);
    return fmt::format("'{}'", c);
}

// The '\0' test is needed because strchr also finds the terminator, which would accept a NUL byte
// as a member of every set.
bool InSet(char c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; }

} // namespace

std::string NormalizeAddress(const std::string &text)
{
    std::string norm = text;
    for (char &c : norm) {
        const signed char s = static_cast<signed char>(c);
        // Every byte from 0x61 upward is shifted down by 32; bytes at 0x80 and above are negative
        // as signed char and stay as they are.
        if (s >= 0x61)
            c = static_cast<char>(s - 32);
    }
    // A longer text keeps its length, so DiagnoseAddress can still point at the extra columns.
    if (norm.size() < kColumns)
        norm.append(kColumns - norm.size(), ' ');
    return norm;
}

Diagnosis DiagnoseAddress(const std::string &text, PointKind kind, bool block, int count)
{
    Diagnosis d;
    // The lambda fills the shared Diagnosis and returns a copy of it, so each check can end with
    // one return.
    auto fail = [&d](int column, int width, std::string problem) {
        d.ok = false;
        d.column = column;
        d.width = width;
        d.problem = std::move(problem);
        return d;
    };
    const std::string norm = NormalizeAddress(text);
    // Any non-space after column 12 fails first, spanning from there to the end of the text.
    for (size_t i = kColumns; i < norm.size(); ++i)
        if (norm[i] != ' ')
            return fail(static_cast<int>(i), static_cast<int>(norm.size() - i),
                        fmt::format("column {}: found {}, expected nothing: an address has 13 columns (0-12)", i,
                                    Found(text, norm, static_cast<int>(i))));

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
        return fail(2, 1, fmt::format("column 2: found {}, expected {}", Found(text, norm, 2),
                                      ColumnExpects(Pattern::Word, 2)));
    }
    // The pattern comes only from column 2, so every column, 2 included, is checked against that
    // pattern's sets.
    for (int column = 0; column < kColumns; ++column)
        if (!InSet(norm[column], ColumnSet(p, column)))
            return fail(column, 1, fmt::format("column {}: found {}, expected {}", column, Found(text, norm, column),
                                               ColumnExpects(p, column)));

    // The two station digits are read as hexadecimal: "12" gives 0x12 = 18, "39" gives 57. Column
    // 0 admits up to '6', so "40" gives 64 and fails here.
    const int station = (norm[0] - '0') * 16 + (norm[1] - '0');
    if (station > 63)
        return fail(0, 2, fmt::format("columns 0-1: station {} is read as hexadecimal 0x{:02X} = {}, above the "
                                      "highest station 63; use 00 to 39",
                                      norm.substr(0, 2), station, station));

    const bool timer = p == Pattern::Timer;
    if (block) {
        if (norm[11] != ' ')
            return fail(11, 1, fmt::format("column 11: found {}, expected a space: a block address has no bit number",
                                           Found(text, norm, 11)));
        // The count is not tied to one column, so column -1 gets no caret in PointAt.
        if (count > 120)
            return fail(-1, 1, fmt::format("a block holds at most 120 elements, {} were asked for", count));
        return d;
    }

    const int first = timer ? 11 : 10;
    const int base = p == Pattern::Io ? 8 : 10;
    int bit = -1;
    // The bit is read from two columns in base 8 for I/O and base 10 otherwise; a blank column is
    // skipped. For I/O, "17" gives 1*8+7 = 15. A single digit in either column gives that digit,
    // and two blanks leave -1.
    for (int column = first; column < first + 2; ++column)
        if (norm[column] != ' ')
            bit = (bit < 0 ? 0 : bit * base) + (norm[column] - '0');

    if (kind == PointKind::Bit) {
        if (bit < 0)
            return fail(first, 2, fmt::format("columns {}-{}: a bit point needs a bit number there", first, first + 1));
        // Column 10 is a timer's sub-element; a bit is only accepted in sub-element 0.
        if (timer && norm[10] != '0')
            return fail(10, 1, "column 10: a bit of a timer or counter lies in its control word: sub-element 0");
        if (bit > 15)
            return fail(first, 2,
                        fmt::format("columns {}-{}: bit {} is above 15{}", first, first + 1, bit,
                                    p == Pattern::Io ? " (I/O bits are octal: 00-17)" : ""));
        return d;
    }
    if (bit >= 0)
        return fail(first, 2,
                    fmt::format("columns {}-{}: a bit number is given, but this is a {} point; "
                                "leave the columns blank or read it as a bit",
                                first, first + 1, kind == PointKind::Float ? "float" : "word"));
    // Reached only for word and float points with the bit columns blank; an F file read as a word
    // is refused here.
    if (type == 'F' && kind != PointKind::Float)
        return fail(2, 1, "column 2: file type F holds floating-point values; read it as a float point");
    return d;
}

std::vector<std::string> PointAt(const std::string &text, const Diagnosis &d)
{
    std::vector<std::string> lines;
    const std::string norm = NormalizeAddress(text);
    std::string shown;
    for (char c : norm) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Unprintable bytes become '?' and spaces become '_', so every column stays visible above
        // the ruler.
        shown += (u < 0x20 || u >= 0x7F) ? '?' : (c == ' ' ? '_' : c);
    }
    lines.push_back(shown);
    // The ruler numbers columns 0-12 and is padded to the length of a longer text.
    lines.push_back("0123456789012" + std::string(norm.size() > 13 ? norm.size() - 13 : 0, ' '));
    if (d.column >= 0)
        lines.push_back(std::string(d.column, ' ') + std::string(std::max(1, d.width), '^'));
    return lines;
}

PointKind GuessKind(const std::string &text)
{
    const std::string norm = NormalizeAddress(text);
    // The bit columns move with the pattern as in DiagnoseAddress: 11-12 for T and C, 10-11
    // otherwise.
    const bool timer = norm[2] == 'T' || norm[2] == 'C';
    const int first = timer ? 11 : 10;
    if (norm[first] != ' ' || norm[first + 1] != ' ')
        return PointKind::Bit;
    if (norm[2] == 'F')
        return PointKind::Float;
    return PointKind::Word;
}

unsigned ElementOf(uint32_t packed) { return packed & 0xFFFF; }
unsigned FileOf(uint32_t packed) { return (packed >> 16) & 0x0FFF; }
// The sub-element is the top four bits, so it needs no mask.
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

std::string PointName(const PointInfo &p)
{
    const bool octal = IsOctalFile(p.fileType);
    std::string name = fmt::format("{}{}:", p.fileType, FileOf(p.packedAddress));
    name += octal ? fmt::format("{:o}", ElementOf(p.packedAddress)) : fmt::format("{}", ElementOf(p.packedAddress));
    if (IsTimerOrCounter(p.fileType))
        name += "." + SubElementName(SubElementOf(p.packedAddress));
    if (p.bitNumber != 255)
        name += octal ? fmt::format("/{:o}", p.bitNumber) : fmt::format("/{}", p.bitNumber);
    return name;
}

// Only the low byte is printed, as two hex digits: 12 gives "0C", 16 gives "10".
std::string StationText(int32_t station) { return fmt::format("{:02X}", station & 0xFF); }

uint32_t PackAddress(unsigned file, unsigned element, unsigned subElement)
{
    // The element and file are masked to their fields; the sub-element is shifted into bits 28-31,
    // and any higher bits fall off the 32-bit value.
    return (element & 0xFFFF) | ((file & 0x0FFF) << 16) | (subElement << 28);
}

Point DirectPoint(int32_t station, char fileType, uint32_t packedAddress, int32_t bitNumber, int count)
{
    Point p;
    p.info.station = station;
    p.info.fileType = fileType;
    p.info.packedAddress = packedAddress;
    p.info.bitNumber = bitNumber;
    p.info.elementBits = fileType == 'F' ? 32 : 16;
    // 255 is the bitNumber that means a whole value. Any other number makes a bit point, and
    // otherwise file type F decides between float and word.
    p.kind = bitNumber != 255 ? PointKind::Bit : fileType == 'F' ? PointKind::Float : PointKind::Word;
    p.block = count > 1;
    // A count of 1 or less becomes a single element that is not a block.
    p.count = p.block ? count : 1;
    // Station 12 with N7:12 gives "0C N7:12".
    p.text = StationText(station) + " " + PointName(p.info);
    return p;
}

std::string ElementLabel(const Point &p, int index)
{
    PointInfo info = p.info;
    if (index != 0) {
        const unsigned element = ElementOf(info.packedAddress);
        const unsigned file = FileOf(info.packedAddress);
        unsigned sub = SubElementOf(info.packedAddress);
        unsigned e = element;
        if (IsTimerOrCounter(info.fileType)) {
            // Timers and counters are three words each: control, PRE, ACC.
            const unsigned word = sub + static_cast<unsigned>(index);
            // The index is counted in words across consecutive timers or counters. With T4:5.ACC
            // (sub 2) and index 1, word is 3, which gives element 6 and sub 0, printed
            // "T4:6.control".
            e = element + word / 3;
            sub = word % 3;
        } else {
            // Other files advance one element per index and keep the sub-element bits they were
            // packed with.
            e = element + static_cast<unsigned>(index);
        }
        info.packedAddress = PackAddress(file, e, sub);
    }
    return PointName(info);
}

} // namespace kovhost
