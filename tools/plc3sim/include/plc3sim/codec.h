// Byte-level helpers of the DF1 peer: control characters, block check,
// framing, and the controller's 32-bit float format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plc3sim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t DLE = 0x10;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t ENQ = 0x05;

// Two's complement of the 8-bit sum of the (unstuffed) message bytes.
uint8_t BlockCheck(const uint8_t* bytes, size_t length);
inline uint8_t BlockCheck(const Bytes& bytes) { return BlockCheck(bytes.data(), bytes.size()); }

// DLE STX, the message with each 0x10 doubled, DLE ETX, then the block check
// sent once (it is never doubled).
Bytes FrameMessage(const Bytes& message);

// The controller's float as it stands in a message: word 0 (sign, exponent
// = host exponent + 2, top 7 fraction bits), word 1 (low 16 fraction bits),
// each low byte first. Exponent 0 is the controller's zero.
struct Plc3Float {
    uint16_t word0 = 0;
    uint16_t word1 = 0;
    std::array<uint8_t, 4> Bytes4() const;
    static Plc3Float FromBytes(const uint8_t* four);
};

// Host zeros and subnormals become the controller's zero (exponent 0, sign
// kept); magnitudes of 2^127 and above, infinities and NaNs saturate to the
// largest value of their sign.
Plc3Float EncodePlc3Float(float value);
// Exponent 0 reads as a zero of its sign; exponents 1 and 2 (below the host's
// normal range) read as the smallest normal host value of their sign.
float DecodePlc3Float(Plc3Float value);

uint32_t FloatBits(float value);
float BitsFloat(uint32_t bits);

}  // namespace plc3sim
