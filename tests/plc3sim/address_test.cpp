/*
 * Checks the binary address codec and the text address parser against tables of expected results.
 * Each section letter is joined with every file and element width, wrapped in its mask and section
 * bytes, decoded, compared field by field and then encoded again. Worked examples pair wire bytes
 * with their printed form. Cut-off wires and two masks must be refused. Preset-style texts must
 * parse to the right letter, file, element, sub-element and bit, or throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include "plc3sim/address.h"

namespace plc3sim {
namespace {

// One section letter: the mask byte that opens its wire address and the section number
// SectionByLetter must report. Here mask 0x3C marks a letter whose address carries a sub-element
// byte.
struct LetterCase {
    char letter;
    uint8_t mask;
    uint8_t section;
};

const LetterCase kLetters[] = {
    {'A', 0x2C, 9}, {'B', 0x2C, 8}, {'C', 0x3C, 4}, {'D', 0x2C, 7}, {'F', 0x2C, 6},  {'H', 0x2C, 10},
    {'I', 0x2C, 2}, {'N', 0x2C, 5}, {'O', 0x2C, 1}, {'S', 0x2C, 13}, {'T', 0x3C, 3},
};

struct WidthCase {
    uint16_t value;
    Bytes wire;
};

// Values up to 254 take one byte. Larger values take an 0xFF marker and then the value low byte
// first, so 300 (0x012C) becomes FF 2C 01 and 9999 (0x270F) becomes FF 0F 27.
const WidthCase kWidths[] = {
    {0, {0x00}},
    {7, {0x07}},
    {254, {0xFE}},
    {255, {0xFF, 0xFF, 0x00}},
    {300, {0xFF, 0x2C, 0x01}},
    {999, {0xFF, 0xE7, 0x03}},
    {4095, {0xFF, 0xFF, 0x0F}},
    {9999, {0xFF, 0x0F, 0x27}},
};

// Every letter with every width of file and element field: the decoder
// reads back what the wire carries, consuming exactly the address bytes.
TEST(AddressDecoder, EveryLetterAndFieldWidth) {
    for (const auto& l : kLetters) {
        const SectionInfo* info = SectionByLetter(l.letter);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->section, l.section);
        EXPECT_EQ(info->subElementAddress, l.mask == 0x3C);
        for (const auto& file : kWidths) {
            for (const auto& element : kWidths) {
                // Wire order is mask, section, file field, element field, then a sub-element byte
                // only for mask 0x3C; 11 letters times 8 by 8 widths give 704 addresses.
                Bytes wire{l.mask, l.section};
                wire.insert(wire.end(), file.wire.begin(), file.wire.end());
                wire.insert(wire.end(), element.wire.begin(), element.wire.end());
                if (l.mask == 0x3C) wire.push_back(2);
                const size_t length = wire.size();
                wire.push_back(0x99);  // the byte after the address is not consumed
                size_t used = 0;
                const auto a = DecodeAddress(wire.data(), wire.size(), used);
                ASSERT_TRUE(a.has_value()) << ::testing::PrintToString(wire);
                // used must stop at length, not at the trailing 0x99, so a decoder that reads one
                // byte too many fails here.
                EXPECT_EQ(used, length);
                EXPECT_EQ(a->Letter(), l.letter);
                EXPECT_EQ(a->file, file.value);
                EXPECT_EQ(a->element, element.value);
                EXPECT_EQ(a->HasSubElement(), l.mask == 0x3C);
                if (l.mask == 0x3C) EXPECT_EQ(a->subElement, 2);
                // Encoding the decoded address must give back the same bytes, so the encoder has
                // to choose the one-byte form below 255 just as the table does.
                EXPECT_EQ(EncodeAddress(*a), Bytes(wire.begin(), wire.begin() + long(length)));
            }
        }
    }
}

// Decoded addresses are formatted as text: sub-element 1 prints as PRE on T and 2 as ACC on C,
// while on N it stays a number.
TEST(AddressDecoder, WorkedExamples) {
    struct Case {
        Bytes wire;
        std::string text;
    } cases[] = {
        {{0x2C, 0x05, 0x07, 0x00}, "N7:0"},
        {{0x2C, 0x05, 0x07, 0xFF, 0x2C, 0x01}, "N7:300"},
        {{0x3C, 0x03, 0x04, 0x02, 0x01}, "T4:2.PRE"},
        {{0x3C, 0x04, 0x05, 0x00, 0x02}, "C5:0.ACC"},
        {{0x2C, 0x08, 0x03, 0x0A}, "B3:10"},
        {{0x2C, 0x06, 0x08, 0xFE}, "F8:254"},
        {{0x3C, 0x05, 0x07, 0x01, 0x00}, "N7:1.0"},  // a sub-element on a word file
        {{0x2C, 0x0B, 0x01, 0x02}, "S#11/1:2"},       // a section no file type uses
    };
    for (const auto& c : cases) {
        size_t used = 0;
        const auto a = DecodeAddress(c.wire.data(), c.wire.size(), used);
        ASSERT_TRUE(a.has_value()) << c.text;
        EXPECT_EQ(used, c.wire.size());
        EXPECT_EQ(FormatAddress(*a), c.text);
    }
}

TEST(AddressDecoder, RefusesUnknownMaskAndCutOffAddresses) {
    // The first seven inputs end before the address does. The last two carry masks 0x1C and 0x00
    // and must be refused, though the rest is a whole N7:0 address.
    const Bytes cases[] = {
        {},
        {0x2C},
        {0x2C, 0x05},
        {0x2C, 0x05, 0x07},
        {0x2C, 0x05, 0xFF, 0x07},        // 16-bit file cut short
        {0x2C, 0x05, 0x07, 0xFF, 0x2C},  // 16-bit element cut short
        {0x3C, 0x03, 0x04, 0x02},        // sub-element missing
        {0x1C, 0x05, 0x07, 0x00},
        {0x00, 0x05, 0x07, 0x00},
    };
    for (const auto& wire : cases) {
        size_t used = 0;
        EXPECT_FALSE(DecodeAddress(wire.data(), wire.size(), used).has_value()) << ::testing::PrintToString(wire);
    }
}

// Letters are read without regard to case, ACC, PRE and CTL name sub-elements 2, 1 and 0, and bit
// is -1 when no /bit is given.
TEST(TextAddress, ParsesPresetForms) {
    struct Case {
        std::string text;
        char letter;
        uint16_t file, element;
        uint8_t sub;
        int bit;
    } cases[] = {
        {"N7:0", 'N', 7, 0, 0, -1},       {"n7:999", 'N', 7, 999, 0, -1},  {"T4:2.ACC", 'T', 4, 2, 2, -1},
        {"T4:2.pre", 'T', 4, 2, 1, -1},   {"C5:3.1", 'C', 5, 3, 1, -1},    {"B3:10/13", 'B', 3, 10, 0, 13},
        {"T4:0.CTL/15", 'T', 4, 0, 0, 15}, {"F8:299", 'F', 8, 299, 0, -1}, {"F8:2.1", 'F', 8, 2, 1, -1},
    };
    for (const auto& c : cases) {
        const TextAddress t = ParseTextAddress(c.text);
        EXPECT_EQ(t.letter, c.letter) << c.text;
        EXPECT_EQ(t.file, c.file) << c.text;
        EXPECT_EQ(t.element, c.element) << c.text;
        EXPECT_EQ(t.subElement, c.sub) << c.text;
        EXPECT_EQ(t.bit, c.bit) << c.text;
    }
    // Refused: a missing part, an unknown letter, a sub-element on N, a named sub-element on F,
    // sub-element 3 on T, bit 16, a trailing space or junk, and file 70000.
    for (const char* bad : {"", "X7:0", "N7", "N:0", "N7:", "N7:0.1", "N7:0.ACC", "T4:0.3", "F8:0.PRE", "B3:0/16",
                            "N7:0 ", "N70000:0", "N7:1x"})
        EXPECT_THROW(ParseTextAddress(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace plc3sim
