// Point addresses: the column diagnosis (checked against the driver's own
// commands 3 and 4), the kind a text suggests, labels of elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "kovlyn/kovlyn.h"
#include "points.h"

using namespace kovhost;

namespace {

// --- column diagnosis ---------------------------------------------------------

struct DiagCase {
    // The address exactly as typed, handed unchanged to DiagnoseAddress, so spaces and lowercase
    // letters are part of what is judged.
    const char *text;
    PointKind kind;
    // Together with count, asks for the block form, which the driver parses with the word count it
    // is given; a plain point always uses count 1.
    bool block;
    int count;
    // Otherwise the 0-based index of the faulty character; -1 is used when the fault is the block
    // count rather than any column, as in the 121-word case below.
    int column;          // -2: accepted
    // Matched as a substring of the problem text, so an empty excerpt would match anything; it is
    // only checked for rejected cases.
    const char *excerpt; // part of the problem text
};

TEST(Diagnosis, NamesTheColumnAndWhatItExpects)
{
    // The nine characters of "05N007001" put column 9 just past the end, so the fault is the
    // missing last digit. "40N..." fails at column 0 because the station 0x40 = 64 is refused
    // while "39N..." passes. For T files column 10 is the sub-element, so "00T0040005 5" fails
    // there. The count 120 is accepted and 121 is refused with no column.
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
        // SCOPED_TRACE is placed after the call, but it still labels every expectation that
        // follows with the address text.
        const Diagnosis d = DiagnoseAddress(c.text, c.kind, c.block, c.count);
        SCOPED_TRACE(c.text);
        // For accepted cases only ok is checked; column and problem are not compared.
        if (c.column == -2) {
            EXPECT_TRUE(d.ok) << d.problem;
            continue;
        }
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.column, c.column) << d.problem;
        EXPECT_NE(d.problem.find(c.excerpt), std::string::npos) << d.problem;
    }
}

TEST(Diagnosis, CaretSitsUnderTheFaultyColumn)
{
    // The same short text as the column-9 case, through the two-argument form.
    const Diagnosis d = DiagnoseAddress("05N007001", PointKind::Word);
    const std::vector<std::string> lines = PointAt("05N007001", d);
    ASSERT_EQ(lines.size(), 3u);
    // The text is padded with underscores to the 13 columns of a full address: 9 characters plus
    // 4.
    EXPECT_EQ(lines[0], "05N007001____");
    // Nine spaces put the caret under column 9, the first missing character; lines[1] is not
    // checked.
    EXPECT_EQ(lines[2], "         ^");
}

// The diagnosis must agree with the driver: a text it finds nothing wrong with
// is one the driver accepts, and the other way round. Every single-character
// change of a few valid addresses, for every kind, through the real commands.
TEST(Diagnosis, AgreesWithTheDriverOnEveryOneCharacterChange)
{
    // The driver is built on its real entry point, so ParsePoint runs the same code the commands
    // use.
    Driver driver(&KovMain);
    // The bases differ in length and in trailing spaces, so that changes land on the station, the
    // file type, the element, the bit and the padding.
    const std::string bases[] = {"05N0070012", "05N007001215", "10I001001717", "00T00400052", "00C0040005015",
                                 "39F0080000", "05N0070000  ", "05B003000105 "};
    // Digits, the file-type letters, a space and a lowercase letter, so that each one-character
    // change covers both valid and invalid characters.
    const std::string alphabet = "0123456789ABFINOTCZ a";
    const PointKind kinds[] = {PointKind::Word, PointKind::Bit, PointKind::Float};
    int checked = 0;
    for (const std::string &base : bases) {
        // Shortening or lengthening by one character is tried alongside the substitutions.
        std::vector<std::string> texts = {base, base.substr(0, base.size() - 1), base + "1", base + " "};
        // The loop runs to base.size(), and that last pass appends a character instead of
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
                const bool accepted = driver.ParsePoint(t, k, 1, p) == KOV_OK;
                const Diagnosis d = DiagnoseAddress(t, k, false, 1);
                EXPECT_EQ(accepted, d.ok) << "'" << t << "' kind " << static_cast<int>(k) << ": " << d.problem;
                ++checked;
            }
            for (int count : {1, 120, 121}) {
                Point p;
                const bool accepted = driver.ParsePoint(t, PointKind::Word, count, p) == KOV_OK;
                // With count 1 the block form is not compared, because the kind loop above already
                // compared the non-block form.
                if (count == 1)
                    continue; // command 3, covered above
                const Diagnosis d = DiagnoseAddress(t, PointKind::Word, true, count);
                EXPECT_EQ(accepted, d.ok) << "block '" << t << "' count " << count << ": " << d.problem;
            }
        }
    }
    // The first base alone gives 11 × 21 + 4 = 235 texts, or 705 checks over three kinds. This
    // guards against loops that quietly check nothing.
    EXPECT_GT(checked, 1000);
}

TEST(Kinds, GuessedFromTheText)
{
    EXPECT_EQ(GuessKind("05N0070012"), PointKind::Word);
    // Eleven characters with no file-type exception: the extra digit is a bit number.
    EXPECT_EQ(GuessKind("05N00700125"), PointKind::Bit);
    EXPECT_EQ(GuessKind("05N0070012 5"), PointKind::Bit);
    EXPECT_EQ(GuessKind("05F0080000"), PointKind::Float);
    EXPECT_EQ(GuessKind("00T00400052"), PointKind::Word); // column 10 is the sub-element
    // Thirteen characters on a T file: sub-element 0 and then bit 15.
    EXPECT_EQ(GuessKind("00T0040005015"), PointKind::Bit);
}

} // namespace
