// Point address texts through KovMain commands 3 and 4.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kovlyn/kovlyn.h"

namespace {

constexpr int32_t kUnset = 0x5A5A5A5A;

struct Outcome {
    int32_t result;
    PointDefinition point;
};

Outcome Call(int command, const char *text, uint32_t kind, int32_t count = 0)
{
    Outcome out{};
    std::memset(&out.point, 0x5A, sizeof out.point);
    out.point.addressText = text;
    out.point.kind = kind;
    out.point.count = count;
    DriverRequest request{};
    request.command = command;
    request.params = &out.point;
    out.result = KovMain(&request);
    return out;
}

struct ParseCase {
    const char *text;
    uint32_t kind;
    int32_t result;
    // Expected outputs when accepted (or partly filled before a late rejection).
    int32_t station;
    int32_t fileType;
    uint32_t packedAddress;
    int32_t bitNumber;
    int32_t elementBits;
};

constexpr uint32_t kWord = 0;
constexpr uint32_t kBit = KOV_KIND_BIT;
constexpr uint32_t kFloat = KOV_KIND_FLOAT;

// Accepted texts: every output is checked.
const ParseCase kAccepted[] = {
    {"05N0070012", kWord, 0, 5, 'N', 0x3007000C, 255, 16},
    {"05n0070012", kWord, 0, 5, 'N', 0x3007000C, 255, 16},
    {"05N007001215", kBit, 0, 5, 'N', 0x3007000C, 15, 16},
    {"05N0070012 5", kBit, 0, 5, 'N', 0x3007000C, 5, 16},
    {"05N00700121", kBit, 0, 5, 'N', 0x3007000C, 1, 16},
    {"10I001001717", kBit, 0, 16, 'I', 0x3001000F, 15, 16},
    {"10I0017777", kWord, 0, 16, 'I', 0x30010FFF, 255, 16},
    {"02o0030010 7", kBit, 0, 2, 'O', 0x30030008, 7, 16},
    {"00N9999999", kWord, 0, 0, 'N', 0x33E7270F, 255, 16},
    {"39N0070012", kWord, 0, 57, 'N', 0x3007000C, 255, 16},
    {"00T00400052", kWord, 0, 0, 'T', 0x20040005, 255, 16},
    {"00T0040005015", kBit, 0, 0, 'T', 0x00040005, 15, 16},
    {"00c00400050 7", kBit, 0, 0, 'C', 0x00040005, 7, 16},
    {"00C00400051", kWord, 0, 0, 'C', 0x10040005, 255, 16},
    {"05F0080000", kFloat, 0, 5, 'F', 0x30080000, 255, 32},
    {"05F008000012", kBit, 0, 5, 'F', 0x30080000, 12, 32},
    {"01A0010002", kWord, 0, 1, 'A', 0x30010002, 255, 16},
    {"01B0030010", kWord, 0, 1, 'B', 0x3003000A, 255, 16},
    {"01D0020100", kFloat, 0, 1, 'D', 0x30020064, 255, 16}, // kind 3 on a word file is fine
    // Padding after column 12 is harmless.
    {"05N0070012   ", kWord, 0, 5, 'N', 0x3007000C, 255, 16},
    {"05N0070012        ", kWord, 0, 5, 'N', 0x3007000C, 255, 16},
};

TEST(ParseAddress, AcceptedTextsGiveEveryOutput)
{
    for (const ParseCase &c : kAccepted) {
        const Outcome out = Call(KOV_CMD_PARSE_ADDRESS, c.text, c.kind);
        SCOPED_TRACE(std::string("text '") + c.text + "' kind " + std::to_string(c.kind));
        ASSERT_EQ(out.result, 0);
        EXPECT_EQ(out.point.station, c.station);
        EXPECT_EQ(out.point.fileType, c.fileType);
        EXPECT_EQ(out.point.packedAddress, c.packedAddress);
        EXPECT_EQ(out.point.bitNumber, c.bitNumber);
        EXPECT_EQ(out.point.elementBits, c.elementBits);
    }
}

struct Rejected {
    const char *text;
    uint32_t kind;
    bool untouched; // true when no pattern fits: nothing may be written
};

const Rejected kRejected[] = {
    {"05N007001216", kBit, false},  // bit above 15
    {"05N007001217", kBit, false},
    {"05N007001208", kBit, true},   // decimal bit fields cannot hold 8 or 9
    {"05N0070012 8", kBit, true},
    {"05N00700128", kBit, true},
    {"05N0070012", kBit, false},    // bit point without a bit
    {"05N00700121", kWord, false},  // bit given on a word point
    {"40N0070012", kWord, false},   // station 0x40
    {"70N0070012", kWord, true},    // column 0 admits 0..6 only
    {"00T0040005115", kBit, false}, // bit of a timer needs sub-element 0
    {"00T0040005 5", kBit, true},   // timers need the sub-element digit
    {"00T00400053", kWord, true},   // sub-element above 2
    {"05F0080000", kWord, false},   // F needs kind 3
    {"", kWord, true},
    {"05N007001", kWord, true},     // column 9 padded with a space
    {"05E0070012", kWord, true},    // no such file type
    {"05I0070018", kWord, true},    // octal element
    {"05N0070012X", kWord, true},
    {"05N0070012 ", kBit, false},   // blank bit field
    {"05N00700121599", kWord, true}, // too long: a 14th digit is not dropped
    {"05N0070012     7", kWord, true},
    {"05N0070012\xA0", kWord, true},
};

TEST(ParseAddress, RejectedTextsReturnOne)
{
    for (const Rejected &c : kRejected) {
        const Outcome out = Call(KOV_CMD_PARSE_ADDRESS, c.text, c.kind);
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(out.result, 1);
        if (c.untouched) {
            EXPECT_EQ(out.point.station, kUnset);
            EXPECT_EQ(out.point.fileType, kUnset);
            EXPECT_EQ(static_cast<int32_t>(out.point.packedAddress), kUnset);
            EXPECT_EQ(out.point.bitNumber, kUnset);
            EXPECT_EQ(out.point.elementBits, kUnset);
        }
    }
}

TEST(ParseAddress, StationAboveLimitKeepsWhatWasWrittenBefore)
{
    const Outcome out = Call(KOV_CMD_PARSE_ADDRESS, "40N0070012", kWord);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.point.station, 64);
    EXPECT_EQ(out.point.bitNumber, 255);
    EXPECT_EQ(out.point.elementBits, 16);
    EXPECT_EQ(out.point.fileType, kUnset);
    EXPECT_EQ(static_cast<int32_t>(out.point.packedAddress), kUnset);
}

TEST(ParseAddress, MissingTextOrParametersAreRejected)
{
    EXPECT_EQ(Call(KOV_CMD_PARSE_ADDRESS, nullptr, kWord).result, 1);
    DriverRequest request{};
    request.command = KOV_CMD_PARSE_ADDRESS;
    EXPECT_EQ(KovMain(&request), 1);
    request.command = KOV_CMD_CHECK_BLOCK;
    EXPECT_EQ(KovMain(&request), 1);
}

struct BlockCase {
    const char *text;
    int32_t count;
    int32_t result;
};

const BlockCase kBlocks[] = {
    {"05N0070000", 120, 0},
    {"05N0070000", 0, 0},
    {"05N0070000", -5, 0},
    {"05N0070000", 121, 1},
    {"05F0080000", 120, 0},
    {"05N00700001", 10, 0},   // column 10 is not examined
    {"05N007000010", 10, 1},  // column 11 must be blank
    {"00T00400050", 10, 0},
    {"00T004000501", 10, 1},
    {"00T0040005015", 10, 1},
    {"40N0070000", 10, 1},
    {"05X0070000", 10, 1},
};

TEST(CheckBlockAddress, ColumnElevenAndCount)
{
    for (const BlockCase &c : kBlocks) {
        // kind 6 would demand a bit on command 3; command 4 must ignore it.
        const Outcome out = Call(KOV_CMD_CHECK_BLOCK, c.text, kBit, c.count);
        SCOPED_TRACE(std::string("block '") + c.text + "' count " + std::to_string(c.count));
        EXPECT_EQ(out.result, c.result);
        if (c.result == 0)
            EXPECT_EQ(out.point.bitNumber, 255);
    }
}

TEST(CheckBlockAddress, FillsTheSameOutputsAsParse)
{
    const Outcome out = Call(KOV_CMD_CHECK_BLOCK, "05F0080000", 0, 120);
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(out.point.station, 5);
    EXPECT_EQ(out.point.fileType, 'F');
    EXPECT_EQ(out.point.packedAddress, 0x30080000u);
    EXPECT_EQ(out.point.elementBits, 32);
}

TEST(CheckBlockAddress, LeavesCommandThreeUnaffected)
{
    // The validate-only mode of command 4 must end with it: the next command 3
    // reads the bit again and checks the kind.
    ASSERT_EQ(Call(KOV_CMD_CHECK_BLOCK, "05N0070000", 0, 10).result, 0);
    EXPECT_EQ(Call(KOV_CMD_PARSE_ADDRESS, "05N0070012", kBit).result, 1);
    ASSERT_EQ(Call(KOV_CMD_CHECK_BLOCK, "05N007000010", 0, 10).result, 1);
    const Outcome out = Call(KOV_CMD_PARSE_ADDRESS, "05N007001210", kBit);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.point.bitNumber, 10);
}

} // namespace
