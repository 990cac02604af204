/*
 * Frames messages between DLE STX and DLE ETX with a block check. Converts IEEE single floats to
 * and from a two-word PLC float whose exponent is 2 higher.
 */
#include "plc3sim/codec.h"

#include <cstring>

namespace plc3sim {

uint8_t BlockCheck(const uint8_t* bytes, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    // Returns the two's complement of the byte sum, so message plus check sums to 0 mod 256: bytes
    // 10 20 give D0.
    return static_cast<uint8_t>(0x100 - sum);
}

Bytes FrameMessage(const Bytes& message) {
    Bytes frame;
    frame.reserve(message.size() * 2 + 5);
    frame.push_back(DLE);
    frame.push_back(STX);
    for (uint8_t b : message) {
        frame.push_back(b);
        if (b == DLE) frame.push_back(DLE);
    }
    frame.push_back(DLE);
    frame.push_back(ETX);
    // The check is computed over the unescaped message, so doubled DLE bytes do not count.
    frame.push_back(BlockCheck(message));
    return frame;
}

std::array<uint8_t, 4> Plc3Float::Bytes4() const {
    return {static_cast<uint8_t>(word0 & 0xFF), static_cast<uint8_t>(word0 >> 8),
            static_cast<uint8_t>(word1 & 0xFF), static_cast<uint8_t>(word1 >> 8)};
}

Plc3Float Plc3Float::FromBytes(const uint8_t* four) {
    Plc3Float f;
    f.word0 = static_cast<uint16_t>(four[0] | (four[1] << 8));
    f.word1 = static_cast<uint16_t>(four[2] | (four[3] << 8));
    return f;
}

uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Plc3Float EncodePlc3Float(float value) {
    const uint32_t x = FloatBits(value);
    const uint32_t sign = x & 0x80000000u;
    const uint32_t exponent = (x >> 23) & 0xFF;
    Plc3Float f;
    if (exponent >= 254) {
        f.word0 = sign ? 0xFFFF : 0x7FFF;
        f.word1 = 0xFFFF;
    } else if (exponent == 0) {
        f.word0 = sign ? 0x8000 : 0x0000;
        f.word1 = 0;
    } else {
        // Adding 0x0100 to the upper half raises the exponent by 2, so 1.0f (0x3F800000) becomes
        // 0x4080 0x0000. Exponents of 254 and above would overflow, so they saturate.
        f.word0 = static_cast<uint16_t>((x >> 16) + 0x0100);
        f.word1 = static_cast<uint16_t>(x & 0xFFFF);
    }
    return f;
}

float DecodePlc3Float(Plc3Float f) {
    const uint32_t sign = (f.word0 & 0x8000u) << 16;
    const uint32_t e = (f.word0 >> 7) & 0xFF;
    if (e == 0) return BitsFloat(sign);
    // Exponents 1 and 2 would land at or below 0 after subtracting 2. They become the smallest
    // normal value, with the sign kept.
    if (e <= 2) return BitsFloat(sign | 0x00800000u);
    return BitsFloat(sign | ((e - 2) << 23) | (uint32_t(f.word0 & 0x7F) << 16) | f.word1);
}

}  // namespace plc3sim
