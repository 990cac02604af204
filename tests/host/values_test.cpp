// Values as text both ways, by the point's type; the driver's banner as UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp437.h"
#include "values.h"

using namespace kovhost;

namespace {

// Words are shown as two's-complement decimal with four uppercase hex digits. For example, 0xFB2E
// = 64302, and 64302 − 65536 = -1234.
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

// A whole number keeps ".0" so it still reads as a float. Each text must parse back to the
// identical float, including 0.1.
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

// Decimal is accepted from -32768 to 65535, with negatives stored as two's complement (-1 becomes
// 0xFFFF), and hex up to 0xFFFF. A leading space is allowed, but trailing characters are not.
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
        if (c.ok && w)
            EXPECT_EQ(*w, c.word) << c.text;
    }
    EXPECT_FALSE(ParseFloat("nan").has_value());
    EXPECT_FALSE(ParseFloat("inf").has_value());
    // 1e40 is beyond the largest float, so it is refused rather than turned into infinity.
    EXPECT_FALSE(ParseFloat("1e40").has_value());
    EXPECT_FALSE(ParseFloat("1.5x").has_value());
    // Only "0" and "1" are bits.
    EXPECT_FALSE(ParseBit("2").has_value());
    EXPECT_FALSE(ParseBit("").has_value());
    EXPECT_EQ(ParseBit("1").value(), 1);
}

TEST(Values, ShownByThePointsType)
{
    Point word, bit, real, timer;
    // The address fields yield the labels checked below: 0x3007000C gives file 7, element 12,
    // which becomes "N7:12".
    word.info = {5, 'N', 0x3007000C, 255, 16};
    bit.info = {5, 'B', 0x30030001, 5, 16};
    real.info = {5, 'F', 0x30080000, 255, 32};
    timer.info = {5, 'T', 0x20040003, 255, 16};
    Value v;
    // Both fields are set so that each point is formatted from the field its type selects: the
    // word as -5 and the float as -12.5.
    v.word = 0xFFFB;
    v.real = -12.5f;
    EXPECT_EQ(FormatValue(word, v), "-5 (0xFFFB)");
    EXPECT_EQ(FormatValue(bit, Value{1, 0}), "1");
    EXPECT_EQ(FormatValue(real, v), "-12.5");
    EXPECT_EQ(ElementLabel(word, 0), "N7:12");
    // The offset is added to the element: 12 + 3 gives N7:15.
    EXPECT_EQ(ElementLabel(word, 3), "N7:15");
    EXPECT_EQ(ElementLabel(bit, 0), "B3:1/5");
    EXPECT_EQ(ElementLabel(timer, 0), "T4:3.ACC");
    // A timer block walks control, PRE, ACC, then the next structure.
    EXPECT_EQ(ElementLabel(timer, 1), "T4:4.control");
    // Index 3 is the third step after T4:3.ACC: control, PRE, then ACC of T4:4.
    EXPECT_EQ(ElementLabel(timer, 3), "T4:4.ACC");
    Point io;
    io.info = {16, 'I', 0x3001000F, 15, 16};
    // Element 15 and bit 15 are both written in octal, as 17.
    EXPECT_EQ(ElementLabel(io, 0), "I1:17/17"); // octal, as typed
    std::string error;
    Value parsed;
    // A bit refuses any value except 0 and 1, and the error text says so.
    EXPECT_FALSE(ParseValue(bit, "5", parsed, error));
    EXPECT_NE(error.find("0 or 1"), std::string::npos);
    EXPECT_TRUE(ParseValue(real, "-0.5", parsed, error));
    EXPECT_EQ(parsed.real, -0.5f);
    // 70000 is above the 16-bit limit of 65535.
    EXPECT_FALSE(ParseValue(word, "70000", parsed, error));
}

TEST(Banner, CodePage437BecomesUtf8BoxCharacters)
{
    const std::string in = "\xC9\xCD\xBB\n\xBA\xDB\xB2\xB1\xB0 A\xBA\n\xC8\xCD\xBC";
    // Bytes above 0x7F are mapped through the code page, while plain letters, the space and the
    // newlines pass through unchanged.
    EXPECT_EQ(Cp437ToUtf8(in), "╔═╗\n║█▓▒░ A║\n╚═╝");
    // The last byte maps to a no-break space, not to an ASCII space.
    EXPECT_EQ(Cp437ToUtf8("\x82\xE1\xFF"), "éß\u00A0");
}

} // namespace
