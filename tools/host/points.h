// Point addresses: the 13-column texts the driver parses (commands 3 and 4),
// what it returns for them, readable names ("N7:12", "T4:5.ACC"), and the
// column diagnosis of a rejected text. Nothing here calls the driver.
#ifndef KOVLYN_TOOLS_HOST_POINTS_H
#define KOVLYN_TOOLS_HOST_POINTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kovhost {

enum class PointKind { Word, Bit, Float };

// Kind codes of PointDefinition.kind.
uint32_t KindCode(PointKind kind);

// What command 3 or 4 returned for a point: the fields of an IoRequest.
struct PointInfo {
    int32_t station = 0;
    char fileType = 'N';
    uint32_t packedAddress = 0;
    int32_t bitNumber = 255; // 255: a whole value
    int32_t elementBits = 16;
};

// A point ready to be copied into an IoRequest: parsed by the driver
// (Driver::ParsePoint) or built from its fields (DirectPoint).
struct Point {
    std::string text;
    PointKind kind = PointKind::Word;
    PointInfo info;
    int count = 1;      // elements; more than 1 makes it a block point
    bool block = false; // a block transfer (commands 6 and 10)
};

// A point from station, file type and packed address, without an address
// text: a word, float (file type F) or, with a bit number, a bit point; a
// block when `count` is above 1. Reaches stations the text cannot spell (40..63).
Point DirectPoint(int32_t station, char fileType, uint32_t packedAddress, int32_t bitNumber = 255, int count = 1);

// element | file << 16 | sub-element << 28, and its parts.
uint32_t PackAddress(unsigned file, unsigned element, unsigned subElement = 0);
unsigned ElementOf(uint32_t packed);
unsigned FileOf(uint32_t packed);
unsigned SubElementOf(uint32_t packed);
bool IsTimerOrCounter(char fileType);
bool IsOctalFile(char fileType);
// "control", "PRE", "ACC" for sub-elements 0, 1, 2 of a timer or counter.
std::string SubElementName(unsigned sub);
// A short readable name of the point: "N7:12", "I1:017/17", "T4:5.ACC", "F8:0".
std::string PointName(const PointInfo &p);
// A label for element i of a point: "N7:12", "N7:13", ... ; "T4:5.ACC".
std::string ElementLabel(const Point &p, int index);
// The station as the address text spells it: 16 -> "10".
std::string StationText(int32_t station);

// The kind that suits a text as the user typed it: a bit point when its bit
// field holds a digit, a float point for file type F, a word point otherwise.
PointKind GuessKind(const std::string &text);

// Why an address text is rejected: the first column that does not fit, and what
// it expects there. `column` is -1 when the fault is not one column (for example
// a bit point without a bit).
struct Diagnosis {
    bool ok = true;
    int column = -1;     // 0-based column, or -1
    int width = 1;       // columns the fault spans (2 for the station)
    std::string problem; // what is wrong
};
// Checks `text` as the driver does for command 3 (`block` false) or 4 (`block`
// true, with `count` elements) and says what is wrong.
Diagnosis DiagnoseAddress(const std::string &text, PointKind kind, bool block = false, int count = 1);
// The text upper-cased and padded to 13 columns (longer texts keep their length).
std::string NormalizeAddress(const std::string &text);
// Two lines showing the text and a caret under the faulty columns.
std::vector<std::string> PointAt(const std::string &text, const Diagnosis &d);

// --- conventional forms (points_forms.cpp) ---------------------------------
// "N7:12", "F8:0", "B3:1/5", "T4:3.ACC", "C5:0.PRE/13", "I1:017/3": file type,
// file, element (octal for I and O, as their bits), a timer or counter
// sub-element (.CTL/.PRE/.ACC, default the control word) and a bit. The
// station is not part of the form: it comes from an option. False with the
// problem in `error`; `count` above 1 makes a block.
// A text that starts with a letter or holds a ':' (not a 13-column text).
bool LooksConventional(const std::string &text);
bool ParseConventional(const std::string &text, int32_t station, int count, Point &out, std::string &error);
// A station as given on a command line: decimal "12", or octal "0o14"; 0..63.
bool ParseStation(const std::string &text, int32_t &station, std::string &error);
// "station 12 (octal 14)".
std::string StationLabel(int32_t station);
// The 13-column text that names the same point, or "" when the columns cannot
// spell it (a station whose hexadecimal digits are not both decimal, as 10-15,
// bits 8 and 9 of a word, a file above 999, an element above 9999).
std::string ThirteenColumnText(const Point &p);

} // namespace kovhost

#endif
