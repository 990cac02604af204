// The command line host's pure logic: exit codes, texts for result and status
// codes, the column diagnosis of a rejected point address, value formatting
// and parsing, and the code page 437 banner. Nothing here touches the driver
// or the operating system, so all of it can be tested on its own.
#ifndef KOVLYN_TOOLS_KOVLYN_CLI_TEXT_H
#define KOVLYN_TOOLS_KOVLYN_CLI_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovcli {

// Exit codes of every command.
enum ExitCode : int {
    kExitOk = 0,
    kExitRejected = 1, // the driver returned 1: a rejected address or reply
    kExitFailed = 2,   // the driver returned 2, or the port or driver could not be used
    kExitUsage = 64,   // bad arguments
};

// The exit code for a driver result code (0, 1, 2; anything else counts as failed).
int ExitCodeForResult(int32_t result);
// Combines two exit codes: the worse one wins (failed over rejected over ok).
int WorseExit(int a, int b);

// "0 success", "1 rejected", "2 failed".
std::string ResultText(int32_t result);

// --- status bytes of a controller's reply ------------------------------------

// Words for a DF1 STS byte (non-zero): "illegal command or format" for 0x10.
std::string StatusText(unsigned sts);
// Words for an extended status byte (after STS 0xF0).
std::string ExtStatusText(unsigned ext);

// What the driver said about one failed transfer, gathered from its messages.
struct StatusReport {
    std::optional<unsigned> sts; // last "Status Error" value
    std::optional<unsigned> ext; // last "EXT Status Error" value
    int statusLines = 0;         // how many "Status Error" lines there were
};
// Scans driver messages for "RIREDI : Status Error: STS = %X" and
// "RIREDI : EXT Status Error: STS = %X".
StatusReport ReadStatusMessages(const std::vector<std::string> &messages);
// Explains a failed transfer in a few lines: the result code, the status in
// words, and what to look at.
std::vector<std::string> ExplainFailure(int32_t result, const StatusReport &report);

// --- point addresses -----------------------------------------------------------

enum class PointKind { Word, Bit, Float };

// Kind codes of PointDefinition.kind.
uint32_t KindCode(PointKind kind);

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

// The kind that suits a text as the user typed it: a bit point when its bit
// field holds a digit, a float point for file type F, a word point otherwise.
PointKind GuessKind(const std::string &text);

// What command 3 or 4 returned for a point.
struct PointInfo {
    int32_t station = 0;
    char fileType = 'N';
    uint32_t packedAddress = 0;
    int32_t bitNumber = 255;
    int32_t elementBits = 16;
};
unsigned ElementOf(uint32_t packed);
unsigned FileOf(uint32_t packed);
unsigned SubElementOf(uint32_t packed);
bool IsTimerOrCounter(char fileType);
bool IsOctalFile(char fileType);
// "control", "PRE", "ACC" for sub-elements 0, 1, 2 of a timer or counter.
std::string SubElementName(unsigned sub);
// A short readable name of the point: "N7:12", "I1:017/17", "T4:5.ACC", "F8:0".
std::string PointName(const PointInfo &p);
// The station as the address text spells it: 16 -> "10".
std::string StationText(int32_t station);

// --- values --------------------------------------------------------------------

// A 16-bit word as "-5 (0xFFFB)".
std::string FormatWord(uint16_t word);
// A float with enough digits to read back the same value; always shows it is
// a float ("0.0", "-12.5", "1e+20").
std::string FormatFloat(float value);
// A bit as "0" or "1".
std::string FormatBit(uint16_t bit);

// Parses a word value: decimal -32768..65535, or hex with 0x. Empty on error.
std::optional<uint16_t> ParseWord(const std::string &text);
std::optional<float> ParseFloat(const std::string &text);
std::optional<uint16_t> ParseBit(const std::string &text);

// --- the driver description ------------------------------------------------------

// Converts code page 437 text to UTF-8 (box drawing and shade characters
// included).
std::string Cp437ToUtf8(const std::string &text);

// --- line settings ---------------------------------------------------------------

std::optional<uint16_t> ParityCode(const std::string &name); // none odd even mark space
std::optional<uint16_t> StopBitsCode(const std::string &text); // 1 1.5 2
// A read timeout in milliseconds as hundredths of a second, rounded up, at least 1.
uint32_t TimeoutHundredths(uint32_t milliseconds);

// --- scan ------------------------------------------------------------------------

// The station texts the address syntax allows: "00".."09", "10".."19", ... "39".
std::vector<std::string> ScanStationTexts();

// A progress bar "[#####.....]" of `width` cells.
std::string ProgressBar(int done, int total, int width);

} // namespace kovcli

#endif
