// The command line host's own logic: exit codes, value formatting and parsing,
// status texts, the column diagnosis (checked against the driver's own
// commands 3 and 4), the banner conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_text.h"
#include "driver.h"
#include "kovlyn/kovlyn.h"

using namespace kovcli;

namespace {

TEST(ExitCodes, FollowTheResultCodesAndTheWorseWins)
{
    // Results 0 to 2 keep their value and anything else maps to 2. In WorseExit the code 64
    // outranks 1 but yields to 2, as the last two cases show.
    EXPECT_EQ(ExitCodeForResult(0), 0);
    EXPECT_EQ(ExitCodeForResult(1), 1);
    EXPECT_EQ(ExitCodeForResult(2), 2);
    EXPECT_EQ(ExitCodeForResult(7), 2);
    EXPECT_EQ(ExitCodeForResult(-1), 2);
    struct Case {
        int a, b, worse;
    } cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 2, 2}, {2, 1, 2}, {0, 2, 2}, {64, 1, 64}, {2, 64, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(WorseExit(c.a, c.b), c.worse) << c.a << " vs " << c.b;
}

// Each word prints as its two's-complement signed value followed by four upper-case hex digits:
// 0xFB2E is 64302, and 64302 minus 65536 gives -1234.
TEST(Values, WordsAreShownSignedAndHex)
{
    struct Case {
        uint16_t word;
        const char *text;
    } cases[] = {{0, "0 (0x0000)"},        {12, "12 (0x000C)"},         {0x7FFF, "32767 (0x7FFF)"},
                 {0x8000, "-32768 (0x8000)"}, {0xFB2E, "-1234 (0xFB2E)"}, {0xFFFF, "-1 (0xFFFF)"}};
    for (const Case &c : cases)
        EXPECT_EQ(FormatWord(c.word), c.text);
}

// Whole numbers keep a '.0' so the text still reads as a float, and large ones switch to exponent
// form. Each text must parse back to the identical float. Since -0.0 equals 0.0, only the text
// check tells the two signs of zero apart.
TEST(Values, FloatsAlwaysLookLikeFloatsAndReadBackExactly)
{
    struct Case {
        float value;
        const char *text;
    } cases[] = {{0.0f, "0.0"},      {-0.0f, "-0.0"},    {1.5f, "1.5"},     {-12.5f, "-12.5"},
                 {3.0f, "3.0"},      {-1000.0f, "-1000.0"}, {0.1f, "0.1"},   {1e20f, "1e+20"},
                 {-0.375f, "-0.375"}};
    for (const Case &c : cases) {
        EXPECT_EQ(FormatFloat(c.value), c.text);
        auto back = ParseFloat(FormatFloat(c.value));
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, c.value) << c.text;
    }
}

// Decimal texts from -32768 to 65535 are accepted, with negatives stored as two's complement (-1
// becomes 0xFFFF). Hex needs a 0x or 0X prefix and must stay within 0xFFFF. A leading space is
// accepted, but trailing letters, a fraction, an empty text, a bare prefix and a signed hex text
// are not.
TEST(Values, WordTextsParseWithinSixteenBits)
{
    struct Case {
        const char *text;
        bool ok;
        uint16_t word;
    } cases[] = {
        {"0", true, 0},          {"-1", true, 0xFFFF},     {"-32768", true, 0x8000}, {"65535", true, 0xFFFF},
        {"0x10", true, 0x10},    {"0XfFfF", true, 0xFFFF}, {"32767", true, 0x7FFF},  {"-32769", false, 0},
        {"65536", false, 0},     {"0x10000", false, 0},    {"", false, 0},           {"12a", false, 0},
        {"0x", false, 0},        {"1.5", false, 0},        {" 5", true, 5},          {"0x-1", false, 0},
    };
    for (const Case &c : cases) {
        auto w = ParseWord(c.text);
        EXPECT_EQ(w.has_value(), c.ok) << "'" << c.text << "'";
        // The value is compared only when a value exists, so a wrong has_value does not also lead
        // to dereferencing an empty optional.
        if (c.ok && w)
            EXPECT_EQ(*w, c.word) << c.text;
    }
    // ParseFloat refuses nan, infinity, trailing text and 1e40, which lies beyond the largest
    // float. ParseBit takes 1 but not 2 or an empty text.
    EXPECT_FALSE(ParseFloat("nan").has_value());
    EXPECT_FALSE(ParseFloat("inf").has_value());
    EXPECT_FALSE(ParseFloat("1e40").has_value());
    EXPECT_FALSE(ParseFloat("1.5x").has_value());
    EXPECT_FALSE(ParseBit("2").has_value());
    EXPECT_FALSE(ParseBit("").has_value());
    EXPECT_EQ(ParseBit("1").value(), 1);
}

TEST(Values, ShownByThePointsType)
{
    Point word, bit, real, timer;
    // As the labels below show, the packed address carries the file and element: 0x3007000C labels
    // as N7:12. The fourth field is the bit number, and 255 there means the label shows no bit.
    word.info = {5, 'N', 0x3007000C, 255, 16};
    bit.info = {5, 'B', 0x30030001, 5, 16};
    real.info = {5, 'F', 0x30080000, 255, 32};
    timer.info = {5, 'T', 0x20040003, 255, 16};
    Value v;
    // One Value holds both a word and a real, and FormatValue picks between them by the point's
    // type letter: the same v prints as -5 for N and as -12.5 for F.
    v.word = 0xFFFB;
    v.real = -12.5f;
    EXPECT_EQ(FormatValue(word, v), "-5 (0xFFFB)");
    EXPECT_EQ(FormatValue(bit, Value{1, 0}), "1");
    EXPECT_EQ(FormatValue(real, v), "-12.5");
    EXPECT_EQ(ElementLabel(word, 0), "N7:12");
    // The second argument is an offset in words from the point's element, so 12 plus 3 labels
    // N7:15.
    EXPECT_EQ(ElementLabel(word, 3), "N7:15");
    EXPECT_EQ(ElementLabel(bit, 0), "B3:1/5");
    EXPECT_EQ(ElementLabel(timer, 0), "T4:3.ACC");
    // A timer block walks control, PRE, ACC, then the next structure.
    EXPECT_EQ(ElementLabel(timer, 1), "T4:4.control");
    // A structure here has three words. From the ACC of T4:3, offset 1 moves to word 0 of T4:4,
    // and offset 3 reaches its third word, ACC again.
    EXPECT_EQ(ElementLabel(timer, 3), "T4:4.ACC");
    Point io;
    // Element 15 and bit 15 of an input file both print in octal as 17.
    io.info = {16, 'I', 0x3001000F, 15, 16};
    EXPECT_EQ(ElementLabel(io, 0), "I1:17/17"); // octal, as typed
    std::string error;
    Value parsed;
    // ParseValue checks the text against the point's kind: a bit takes only 0 or 1, a word refuses
    // 70000 as beyond sixteen bits, and the error string says why.
    EXPECT_FALSE(ParseValue(bit, "5", parsed, error));
    EXPECT_NE(error.find("0 or 1"), std::string::npos);
    EXPECT_TRUE(ParseValue(real, "-0.5", parsed, error));
    EXPECT_EQ(parsed.real, -0.5f);
    EXPECT_FALSE(ParseValue(word, "70000", parsed, error));
}

TEST(Status, TextsFromTheStatusTables)
{
    EXPECT_EQ(StatusText(0x10), "illegal command or format");
    EXPECT_EQ(StatusText(0x50), "addressing problem or memory protect rungs");
    EXPECT_EQ(StatusText(0x70), "processor is in program mode");
    EXPECT_EQ(StatusText(0x05), "application layer timed out waiting for a response");
    EXPECT_EQ(StatusText(0xF0), "error code in the EXT STS byte");
    EXPECT_EQ(ExtStatusText(0x06), "address does not point to something usable");
    // An extended code with no table entry still yields a generic text rather than failing.
    EXPECT_EQ(ExtStatusText(0x99), "unassigned extended status code");
    // For 0x52 the text is only searched, because it must carry both the addressing phrase also
    // used for 0x50 and a phrase about delivery.
    EXPECT_NE(StatusText(0x52).find("addressing problem"), std::string::npos);
    EXPECT_NE(StatusText(0x52).find("cannot guarantee delivery"), std::string::npos);
}

TEST(Status, DriverMessagesAreReadAndExplained)
{
    struct Case {
        std::vector<std::string> messages;
        int32_t result;
        std::vector<std::string> expect; // substrings of the explanation, in order of lines
    } cases[] = {
        {{"RIREDI : Status Error: STS = 50", "RIREDI : Status Error: STS = 50"},
         1,
         {"1 rejected", "controller status STS 0x50: addressing problem", "on 2 attempts"}},
        {{"RIREDI : Status Error: STS = F0", "RIREDI : EXT Status Error: STS = 6"},
         1,
         {"1 rejected", "STS 0xF0", "EXT STS 0x06: address does not point"}},
        {{"RIREDI : Status Error: STS = 2"}, 2, {"2 failed", "interface (local) status STS 0x02"}},
        {{"RirEDI: Can not find rirEDInn.int file, addr = 8"}, 2, {"2 failed", "no valid reply"}},
        {{}, 1, {"1 rejected", "failed a check"}},
    };
    for (const Case &c : cases) {
        // ReadStatusMessages turns the driver's message lines into a report, and ExplainFailure
        // adds the result code to it. Result 1 reads as rejected and 2 as failed, two identical
        // status lines count as two attempts, a message with no STS means no valid reply, and no
        // messages at all means a failed check.
        const std::vector<std::string> lines = ExplainFailure(c.result, ReadStatusMessages(c.messages));
        // Asserting the count first keeps the loop from indexing past a short explanation.
        ASSERT_GE(lines.size(), c.expect.size());
        for (size_t i = 0; i < c.expect.size(); ++i)
            EXPECT_NE(lines[i].find(c.expect[i]), std::string::npos) << lines[i] << " lacks " << c.expect[i];
    }
    // An extended status belongs to the status line before it.
    const StatusReport r = ReadStatusMessages({"RIREDI : Status Error: STS = F0", "RIREDI : EXT Status Error: STS = 6",
                                               "RIREDI : Status Error: STS = 10"});
    // The third line starts a new status, so STS 0x10 replaces 0xF0 and the EXT code read for 0xF0
    // is dropped. statusLines counts the two Status Error lines but not the EXT line.
    EXPECT_EQ(r.sts.value(), 0x10u);
    EXPECT_FALSE(r.ext.has_value());
    EXPECT_EQ(r.statusLines, 2);
}

// --- column diagnosis ---------------------------------------------------------

struct DiagCase {
    const char *text;
    PointKind kind;
    bool block;
    // count matters only when block is set. Column -1 marks a fault that has no column, such as a
    // block of 121.
    int count;
    int column;          // -2: accepted
    const char *excerpt; // part of the problem text
};

TEST(Diagnosis, NamesTheColumnAndWhatItExpects)
{
    // The cases show the 13-column layout: station in columns 0-1, file type letter in 2, file
    // number in 3-5 and element in 6-9. A bit number or sub-element may follow from column 10.
    // Trailing spaces through column 12 are accepted, but anything in column 13 is not.
    const DiagCase cases[] = {
        {"05N0070012", PointKind::Word, false, 1, -2, ""},
        {"05n0070012", PointKind::Word, false, 1, -2, ""},
        {"05N007001", PointKind::Word, false, 1, 9, "found the end of the text, expected a digit 0-9"},
        {"", PointKind::Word, false, 1, 0, "first digit of the station"},
        {"N0070012", PointKind::Word, false, 1, 0, "found 'N'"},
        {"05X0070012", PointKind::Word, false, 1, 2, "file type letter"},
        {"05N00A0012", PointKind::Word, false, 1, 5, "file number"},
        {"05I0010018", PointKind::Word, false, 1, 9, "octal digit 0-7"},
        {"05N007001208", PointKind::Bit, false, 1, 11, "bits 8 and 9 cannot be addressed"},
        {"05N0070012 8", PointKind::Bit, false, 1, 11, "found '8'"},
        {"05N00700121 5", PointKind::Bit, false, 1, 12, "a space (nothing follows the bit number)"},
        {"00T0040005 5", PointKind::Bit, false, 1, 10, "the sub-element 0, 1 or 2"},
        {"00T0040005315", PointKind::Bit, false, 1, 10, "found '3'"},
        {"40N0070012", PointKind::Word, false, 1, 0, "hexadecimal 0x40 = 64"},
        {"39N0070012", PointKind::Word, false, 1, -2, ""},
        {"05N007001216", PointKind::Bit, false, 1, 10, "bit 16 is above 15"},
        {"10I001001717", PointKind::Bit, false, 1, -2, ""},
        {"05N0070012", PointKind::Bit, false, 1, 10, "needs a bit number"},
        {"05N00700121", PointKind::Word, false, 1, 10, "a bit number is given"},
        {"00T0040005115", PointKind::Bit, false, 1, 10, "control word"},
        {"00T0040005015", PointKind::Bit, false, 1, -2, ""},
        {"05F0080000", PointKind::Word, false, 1, 2, "floating-point"},
        {"05F0080000", PointKind::Float, false, 1, -2, ""},
        {"05F008000012", PointKind::Bit, false, 1, -2, ""},
        {"05N0070012   ", PointKind::Word, false, 1, -2, ""},
        {"05N00700120", PointKind::Bit, false, 1, -2, ""},
        {"05N0070012  9", PointKind::Word, false, 1, 12, "found '9'"},
        {"05N0070012   x", PointKind::Word, false, 1, 13, "an address has 13 columns"},
        {"05N0070000", PointKind::Word, true, 120, -2, ""},
        {"05N0070000", PointKind::Word, true, 121, -1, "at most 120"},
        {"05N00700001", PointKind::Word, true, 5, -2, ""},
        {"05N007000010", PointKind::Word, true, 5, 11, "no bit number"},
        {"00T004000501", PointKind::Word, true, 5, 11, "no bit number"},
    };
    for (const DiagCase &c : cases) {
        const Diagnosis d = DiagnoseAddress(c.text, c.kind, c.block, c.count);
        SCOPED_TRACE(c.text);
        if (c.column == -2) {
            EXPECT_TRUE(d.ok) << d.problem;
            continue;
        }
        EXPECT_FALSE(d.ok);
        // A refused text must blame the listed column and mention the excerpt. For '05N007001',
        // which is nine characters long, the blamed column 9 is where the text ends.
        EXPECT_EQ(d.column, c.column) << d.problem;
        EXPECT_NE(d.problem.find(c.excerpt), std::string::npos) << d.problem;
    }
}

TEST(Diagnosis, CaretSitsUnderTheFaultyColumn)
{
    const Diagnosis d = DiagnoseAddress("05N007001", PointKind::Word);
    const std::vector<std::string> lines = PointAt("05N007001", d);
    ASSERT_EQ(lines.size(), 3u);
    // The first line pads the text with '_' to 13 columns (9 characters plus 4). The caret line
    // has nine spaces, so '^' falls under column 9. The middle line is not checked.
    EXPECT_EQ(lines[0], "05N007001____");
    EXPECT_EQ(lines[2], "         ^");
}

// The diagnosis must agree with the driver: a text it finds nothing wrong with
// is one the driver accepts, and the other way round. Every single-character
// change of a few valid addresses, for every kind, through the real commands.
TEST(Diagnosis, AgreesWithTheDriverOnEveryOneCharacterChange)
{
    Driver driver(&KovMain);
    const std::string bases[] = {"05N0070012", "05N007001215", "10I001001717", "00T00400052", "00C0040005015",
                                 "39F0080000", "05N0070000  ", "05B003000105 "};
    // The alphabet mixes digits, upper-case letters, a space and a lower-case letter, so each
    // position sees characters that are allowed there and characters that are not.
    const std::string alphabet = "0123456789ABFINOTCZ a";
    const PointKind kinds[] = {PointKind::Word, PointKind::Bit, PointKind::Float};
    int checked = 0;
    for (const std::string &base : bases) {
        // Besides the one-character changes, each base is also tried one character short, with a
        // digit added and with a space added.
        std::vector<std::string> texts = {base, base.substr(0, base.size() - 1), base + "1", base + " "};
        // The loop runs one step past the end, so its last pass appends the character instead of
        // replacing one.
        for (size_t i = 0; i < base.size() + 1; ++i)
            for (char c : alphabet) {
                std::string t = base;
                if (i < t.size())
                    t[i] = c;
                else
                    t += c;
                texts.push_back(t);
            }
        for (const std::string &t : texts) {
            for (PointKind k : kinds) {
                Point p;
                // Agreement is checked both ways: a text the driver refuses must get a diagnosis,
                // and an accepted one must not.
                const bool accepted = driver.ParsePoint(t, k, 1, p) == KOV_OK;
                const Diagnosis d = DiagnoseAddress(t, k, false, 1);
                EXPECT_EQ(accepted, d.ok) << "'" << t << "' kind " << static_cast<int>(k) << ": " << d.problem;
                ++checked;
            }
            // Block reads are checked at the limit of 120 and one past it. Count 1 is skipped
            // because the loop above already compared it.
            for (int count : {1, 120, 121}) {
                Point p;
                const bool accepted = driver.ParsePoint(t, PointKind::Word, count, p) == KOV_OK;
                if (count == 1)
                    continue; // command 3, covered above
                const Diagnosis d = DiagnoseAddress(t, PointKind::Word, true, count);
                EXPECT_EQ(accepted, d.ok) << "block '" << t << "' count " << count << ": " << d.problem;
            }
        }
    }
    // The first base alone gives 4 + 11 x 21 = 235 texts, and times three kinds that is 705
    // checks, so two bases already pass this floor.
    EXPECT_GT(checked, 1000);
}

TEST(Kinds, GuessedFromTheText)
{
    // A float file letter yields Float, and text after the element yields Bit, except for a timer,
    // where one more column is only the sub-element.
    EXPECT_EQ(GuessKind("05N0070012"), PointKind::Word);
    EXPECT_EQ(GuessKind("05N00700125"), PointKind::Bit);
    EXPECT_EQ(GuessKind("05N0070012 5"), PointKind::Bit);
    EXPECT_EQ(GuessKind("05F0080000"), PointKind::Float);
    EXPECT_EQ(GuessKind("00T00400052"), PointKind::Word); // column 10 is the sub-element
    EXPECT_EQ(GuessKind("00T0040005015"), PointKind::Bit);
}

// --- banner, line settings, scan ------------------------------------------------

TEST(Banner, CodePage437BecomesUtf8BoxCharacters)
{
    // Bytes above 0x7F become multi-byte UTF-8, while newline, space and 'A' pass through
    // unchanged, so the banner keeps its line breaks.
    const std::string in = "\xC9\xCD\xBB\n\xBA\xDB\xB2\xB1\xB0 A\xBA\n\xC8\xCD\xBC";
    EXPECT_EQ(Cp437ToUtf8(in), "╔═╗\n║█▓▒░ A║\n╚═╝");
    EXPECT_EQ(Cp437ToUtf8("\x82\xE1\xFF"), "éß\u00A0");
}

TEST(LineSettings, NamesAndTimeouts)
{
    // Parity names map to codes: 0 for none, 2 for even and 4 for space. Stop bits 1, 1.5 and 2
    // map to 0, 1 and 2. An unknown name gives an empty optional.
    EXPECT_EQ(ParityCode("none").value(), 0);
    EXPECT_EQ(ParityCode("even").value(), 2);
    EXPECT_EQ(ParityCode("space").value(), 4);
    EXPECT_FALSE(ParityCode("bogus").has_value());
    EXPECT_EQ(StopBitsCode("1").value(), 0);
    EXPECT_EQ(StopBitsCode("1.5").value(), 1);
    EXPECT_EQ(StopBitsCode("2").value(), 2);
    EXPECT_FALSE(StopBitsCode("3").has_value());
    struct Case {
        uint32_t ms, hundredths;
    } cases[] = {{0, 1}, {1, 1}, {10, 1}, {11, 2}, {1000, 100}, {20, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(TimeoutHundredths(c.ms), c.hundredths) << c.ms;
}

TEST(Scan, StationTextsAreTheFortyTheAddressAllows)
{
    // Each scan text from 00 to 39 must survive a parse by the driver and print back unchanged,
    // while 40 must be refused.
    const std::vector<std::string> texts = ScanStationTexts();
    ASSERT_EQ(texts.size(), 40u);
    EXPECT_EQ(texts.front(), "00");
    EXPECT_EQ(texts[10], "10");
    EXPECT_EQ(texts.back(), "39");
    Driver driver(&KovMain);
    for (const std::string &t : texts) {
        Point p;
        ASSERT_EQ(driver.ParsePoint(t + "N0070000", PointKind::Word, 1, p), KOV_OK) << t;
        EXPECT_EQ(StationText(p.info.station), t);
    }
    Point p;
    EXPECT_NE(driver.ParsePoint("40N0070000", PointKind::Word, 1, p), KOV_OK);
    EXPECT_EQ(ProgressBar(5, 10, 10), "[#####.....]");
    EXPECT_EQ(ProgressBar(40, 40, 4), "[####]");
}

} // namespace
