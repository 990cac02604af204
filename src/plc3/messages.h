// PLC-3 command messages: word range write, word range read and bit write,
// each naming its first element by a logical binary address.
#ifndef KOVLYN_PLC3_MESSAGES_H
#define KOVLYN_PLC3_MESSAGES_H

#include <stdint.h>

#include "kovlyn/kovlyn.h"

namespace kov {

constexpr uint8_t kPlc3Command = 0x0F;
constexpr uint8_t kFunctionWordRangeWrite = 0x00;
constexpr uint8_t kFunctionWordRangeRead = 0x01;
constexpr uint8_t kFunctionBitWrite = 0x02;

// The longest logical binary address: mask, section, 3-byte file, 3-byte
// element, sub-element.
constexpr int32_t kMaxAddressLength = 9;

// Mask byte and section number of a file type letter; false for a value
// outside the letter table.
bool LookUpFileType(int32_t fileType, uint8_t *mask, uint8_t *section);

// Writes the logical binary address of request->fileType and ->packedAddress;
// returns its length, 0 for a letter outside the table.
int32_t EncodeLogicalAddress(const IoRequest *request, uint8_t *out);

// Header, packet offset, total transaction and address; returns the address
// length n. The data go at 11 + n.
int32_t BuildWordRangeWrite(const ChannelBlock *channel, const IoRequest *request, uint8_t *out);

// Header and address; returns n. The set and reset masks go at 7 + n.
int32_t BuildBitWrite(const ChannelBlock *channel, const IoRequest *request, uint8_t *out);

// The whole word range read; returns n + 1 (address and size byte).
int32_t BuildWordRangeRead(const ChannelBlock *channel, const IoRequest *request, uint8_t *out);

} // namespace kov

#endif
