// Conversion between host IEEE single precision and the PLC-3 float format.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "plc3/float.h"

namespace {

using Four = std::array<uint8_t, 4>;

// Checks the conversions between a host 32-bit float and the controller's four-byte float in four
// ways: a table of fixed values, controller patterns decoded on their own, a large random round
// trip, and use at unaligned buffer offsets. Encode and Decode wrap the library calls so that each
// case is a uint32_t bit pattern, split into bytes lowest first and put back together in the same
// order. The table shows that values the controller cannot hold do not survive the round trip:
// signed zeros and subnormals come back as +0, and infinities, NaNs and the top exponents come
// back as the largest finite value of their sign.
Four Encode(uint32_t bits)
{
    // Bytes go lowest first, so 0x3F800000 enters the encoder as 00 00 80 3F.
    uint8_t host[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    // Value-initialised, so the result never depends on stack contents if a byte is left
    // unwritten.
    Four out{};
    kov::EncodePlc3Float(out.data(), host);
    return out;
}

uint32_t Decode(const Four &plc)
{
    uint8_t host[4];
    kov::DecodePlc3Float(host, plc.data());
    // Reassembles in the same byte order Encode used, so Decode(Encode(x)) can be compared with x
    // as a plain integer.
    return uint32_t(host[0]) | uint32_t(host[1]) << 8 | uint32_t(host[2]) << 16 | uint32_t(host[3]) << 24;
}

// One table case: the host pattern, the four bytes Encode must produce, and the host pattern
// expected after the round trip. back differs from host only where the value cannot be held.
struct Row {
    const char *what;
    uint32_t host;
    Four plc;
    uint32_t back;
};

// Zeros and subnormals travel as the controller's zero and come back as zeros.
const Row kRows[] = {
    {"1.0", 0x3F800000, {0x80, 0x40, 0x00, 0x00}, 0x3F800000},
    {"-1.0", 0xBF800000, {0x80, 0xC0, 0x00, 0x00}, 0xBF800000},
    {"0.5", 0x3F000000, {0x00, 0x40, 0x00, 0x00}, 0x3F000000},
    {"-2.5", 0xC0200000, {0x20, 0xC1, 0x00, 0x00}, 0xC0200000},
    {"100.0", 0x42C80000, {0xC8, 0x43, 0x00, 0x00}, 0x42C80000},
    {"3.14159274", 0x40490FDB, {0x49, 0x41, 0xDB, 0x0F}, 0x40490FDB},
    {"0.0", 0x00000000, {0x00, 0x00, 0x00, 0x00}, 0x00000000},
    {"-0.0", 0x80000000, {0x00, 0x00, 0x00, 0x00}, 0x00000000},
    {"smallest subnormal", 0x00000001, {0x00, 0x00, 0x00, 0x00}, 0x00000000},
    {"largest negative subnormal", 0x807FFFFF, {0x00, 0x00, 0x00, 0x00}, 0x00000000},
    {"1.17549435e-38", 0x00800000, {0x80, 0x01, 0x00, 0x00}, 0x00800000},
    {"1.70141173e38", 0x7EFFFFFF, {0xFF, 0x7F, 0xFF, 0xFF}, 0x7EFFFFFF},
    {"2^127", 0x7F000000, {0xFF, 0x7F, 0xFF, 0xFF}, 0x7EFFFFFF},
    {"3.40282347e38", 0x7F7FFFFF, {0xFF, 0x7F, 0xFF, 0xFF}, 0x7EFFFFFF},
    {"-3.40282347e38", 0xFF7FFFFF, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFEFFFFFF},
    {"+infinity", 0x7F800000, {0xFF, 0x7F, 0xFF, 0xFF}, 0x7EFFFFFF},
    {"-infinity", 0xFF800000, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFEFFFFFF},
    {"NaN", 0x7FC00000, {0xFF, 0x7F, 0xFF, 0xFF}, 0x7EFFFFFF},
    {"negative NaN", 0xFFC00001, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFEFFFFFF},
};

TEST(Plc3Float, TableOfValues)
{
    for (const Row &r : kRows) {
        EXPECT_EQ(Encode(r.host), r.plc) << r.what;
        // Decodes the encoder's own output rather than r.plc, so this checks the pair together.
        // For 2^127 the encoded FF 7F FF FF decodes to 0x7EFFFFFF.
        EXPECT_EQ(Decode(Encode(r.host)), r.back) << r.what;
    }
}

TEST(Plc3Float, DecodingControllerPatterns)
{
    // These cover patterns the encoder never produces, such as a zero with the sign bit set or a
    // nonzero fraction under exponent 0, so the decoder is checked on its own.
    const struct {
        const char *what;
        Four plc;
        uint32_t host;
    } rows[] = {
        {"zero", {0x00, 0x00, 0x00, 0x00}, 0x00000000},
        {"zero with sign", {0x00, 0x80, 0x00, 0x00}, 0x80000000},
        {"exponent 0 ignores the fraction", {0x7F, 0x00, 0xFF, 0xFF}, 0x00000000},
        {"exponent 1", {0x80, 0x00, 0x12, 0x34}, 0x00800000},
        {"exponent 2 negative", {0x00, 0x81, 0x00, 0x00}, 0x80800000},
        {"exponent 3", {0x80, 0x01, 0x00, 0x00}, 0x00800000},
        {"largest negative", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFEFFFFFF},
    };
    for (const auto &r : rows)
        EXPECT_EQ(Decode(r.plc), r.host) << r.what;
}

TEST(Plc3Float, NormalValuesRoundTripBitForBit)
{
    // A fixed seed gives the same 200000 draws on each run, so a failure can be reproduced from
    // the printed pattern.
    std::mt19937 random(12345);
    for (int i = 0; i < 200000; ++i) {
        uint32_t bits = random();
        const uint32_t exponent = (bits >> 23) & 0xFF;
        // Exponent 0 holds zeros and subnormals, and 254 and 255 hold the values the table shows
        // clamped to 0x7EFFFFFF. Every pattern in between must come back unchanged.
        if (exponent == 0 || exponent >= 254)
            continue;
        ASSERT_EQ(Decode(Encode(bits)), bits) << std::hex << bits;
    }
    // These are edges the random draws may miss: the three lowest exponents, the middle one and
    // the two highest that still round trip, each with both signs.
    for (uint32_t exponent : {1u, 2u, 3u, 127u, 252u, 253u})
        for (uint32_t sign : {0u, 0x80000000u}) {
            // 0x7FFFFF sets every fraction bit, so no low-order bit may be lost.
            const uint32_t bits = sign | exponent << 23 | 0x7FFFFF;
            EXPECT_EQ(Decode(Encode(bits)), bits) << std::hex << bits;
        }
}

TEST(Plc3Float, WorksAtUnalignedOffsets)
{
    uint8_t buffer[16] = {};
    const uint8_t host[4] = {0xDB, 0x0F, 0x49, 0x40};
    // The offsets 3, 9 and 1 place the source and destination off any four-byte boundary.
    std::memcpy(buffer + 3, host, 4);
    kov::EncodePlc3Float(buffer + 9, buffer + 3);
    EXPECT_EQ(Four({buffer[9], buffer[10], buffer[11], buffer[12]}), Four({0x49, 0x41, 0xDB, 0x0F}));
    // This writes bytes 1 to 4, overlapping the host copy at 3 and 4. The memcmp therefore
    // compares against the separate host array, not the buffer.
    kov::DecodePlc3Float(buffer + 1, buffer + 9);
    EXPECT_EQ(std::memcmp(buffer + 1, host, 4), 0);
}

} // namespace
