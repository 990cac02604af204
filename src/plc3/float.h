// The PLC-3's 32-bit floating-point format (the layout of DEC F-floating: two
// 16-bit words, sign and exponent first, exponent biased by 129) and the
// host's IEEE single precision, converted on bit patterns only.
#ifndef KOVLYN_PLC3_FLOAT_H
#define KOVLYN_PLC3_FLOAT_H

#include <stdint.h>

namespace kov {

// source: the host's 4-byte IEEE value; destination: the 4 message bytes.
void EncodePlc3Float(uint8_t *destination, const uint8_t *source);

// source: 4 bytes of reply data; destination: the host's 4-byte IEEE value.
void DecodePlc3Float(uint8_t *destination, const uint8_t *source);

} // namespace kov

#endif
