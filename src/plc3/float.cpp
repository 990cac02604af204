// PLC-3 floating-point conversion; see float.h.
#include "plc3/float.h"

namespace kov {
namespace {

uint32_t LoadLe32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kSmallestNormal = 0x00800000u;  // 2^-126

} // namespace

void EncodePlc3Float(uint8_t *destination, const uint8_t *source)
{
    const uint32_t x = LoadLe32(source);
    const uint32_t exponent = (x >> 23) & 0xFF;
    uint16_t word0;
    uint16_t word1;
    if (exponent >= 254) {
        // 2^127 and above, infinities and NaNs: the largest magnitude there is.
        word0 = (x & kSign) ? 0xFFFF : 0x7FFF;
        word1 = 0xFFFF;
    } else if (exponent == 0) {
        // Zeros and subnormals become the controller's zero, so that equality
        // with 0 holds in the controller's logic.
        word0 = 0;
        word1 = 0;
    } else {
        word0 = static_cast<uint16_t>((x >> 16) + 0x0100);
        word1 = static_cast<uint16_t>(x & 0xFFFF);
    }
    destination[0] = static_cast<uint8_t>(word0);
    destination[1] = static_cast<uint8_t>(word0 >> 8);
    destination[2] = static_cast<uint8_t>(word1);
    destination[3] = static_cast<uint8_t>(word1 >> 8);
}

void DecodePlc3Float(uint8_t *destination, const uint8_t *source)
{
    const uint32_t word0 = static_cast<uint32_t>(source[0]) | static_cast<uint32_t>(source[1]) << 8;
    const uint32_t word1 = static_cast<uint32_t>(source[2]) | static_cast<uint32_t>(source[3]) << 8;
    const uint32_t sign = (word0 & 0x8000) ? kSign : 0;
    const uint32_t exponent = (word0 >> 7) & 0xFF;
    uint32_t x;
    if (exponent == 0) {
        x = sign; // the controller's zero
    } else if (exponent <= 2) {
        // Below the host's normal range: the smallest normal magnitude.
        x = sign | kSmallestNormal;
    } else {
        x = sign | (exponent - 2) << 23 | (word0 & 0x7F) << 16 | word1;
    }
    StoreLe32(destination, x);
}

} // namespace kov
