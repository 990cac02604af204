// PLC-3 message encoding; see messages.h.
#include "plc3/messages.h"

namespace kov {
namespace {

constexpr uint8_t kMaskFileElement = 0x2C;
constexpr uint8_t kMaskFileElementSub = 0x3C;

// Indexed by letter - 'A'; a mask of 0 marks a letter without an address.
struct FileTypeEntry {
    uint8_t mask;
    uint8_t section;
};
const FileTypeEntry kFileTypes['T' - 'A' + 1] = {
    {kMaskFileElement, 9},     // A
    {kMaskFileElement, 8},     // B
    {kMaskFileElementSub, 4},  // C
    {kMaskFileElement, 7},     // D
    {0, 0},                    // E
    {kMaskFileElement, 6},     // F
    {0, 0},                    // G
    {kMaskFileElement, 10},    // H
    {kMaskFileElement, 2},     // I
    {0, 0},                    // J
    {0, 0},                    // K
    {0, 0},                    // L
    {0, 0},                    // M
    {kMaskFileElement, 5},     // N
    {kMaskFileElement, 1},     // O
    {0, 0},                    // P
    {0, 0},                    // Q
    {0, 0},                    // R
    {kMaskFileElement, 13},    // S
    {kMaskFileElementSub, 3},  // T
};

int32_t PutWord(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value & 0xFF);
    out[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    return 2;
}

// DST, SRC, CMD, STS, TNS, FNC.
void PutHeader(const ChannelBlock *channel, const IoRequest *request, uint8_t function, uint8_t *out)
{
    out[0] = static_cast<uint8_t>(request->station & 0xFF);
    out[1] = static_cast<uint8_t>(channel->ownStation & 0xFF);
    out[2] = kPlc3Command;
    out[3] = 0x00;
    PutWord(out + 4, static_cast<uint16_t>(channel->tns));
    out[6] = function;
}

// Data bytes of count elements: 4 per floating-point value, 2 per word.
uint32_t DataBytes(const IoRequest *request)
{
    const uint32_t width = request->fileType == 'F' ? 4u : 2u;
    return static_cast<uint32_t>(request->count) * width;
}

} // namespace

bool LookUpFileType(int32_t fileType, uint8_t *mask, uint8_t *section)
{
    if (fileType < 'A' || fileType > 'T')
        return false;
    const FileTypeEntry &entry = kFileTypes[fileType - 'A'];
    if (entry.mask == 0)
        return false;
    if (mask != nullptr)
        *mask = entry.mask;
    if (section != nullptr)
        *section = entry.section;
    return true;
}

int32_t EncodeLogicalAddress(const IoRequest *request, uint8_t *out)
{
    uint8_t mask = 0;
    uint8_t section = 0;
    if (!LookUpFileType(request->fileType, &mask, &section))
        return 0;
    int32_t n = 0;
    out[n++] = mask;
    out[n++] = section;

    const uint32_t file = (request->packedAddress >> 16) & 0xFFF;
    if (file <= 254) {
        out[n++] = static_cast<uint8_t>(file);
    } else {
        out[n++] = 0xFF;
        n += PutWord(out + n, file);
    }

    // Judged as a signed number: an element with its top bit set takes the
    // one-byte form.
    const int16_t element = static_cast<int16_t>(request->packedAddress & 0xFFFF);
    if (element <= 254) {
        out[n++] = static_cast<uint8_t>(element & 0xFF);
    } else {
        out[n++] = 0xFF;
        n += PutWord(out + n, static_cast<uint16_t>(element));
    }

    if (mask == kMaskFileElementSub)
        out[n++] = static_cast<uint8_t>(request->packedAddress >> 28);
    return n;
}

int32_t BuildWordRangeWrite(const ChannelBlock *channel, const IoRequest *request, uint8_t *out)
{
    PutHeader(channel, request, kFunctionWordRangeWrite, out);
    PutWord(out + 7, 0);                                       // packet offset
    PutWord(out + 9, static_cast<uint32_t>(request->count));   // total transaction
    return EncodeLogicalAddress(request, out + 11);
}

int32_t BuildBitWrite(const ChannelBlock *channel, const IoRequest *request, uint8_t *out)
{
    PutHeader(channel, request, kFunctionBitWrite, out);
    return EncodeLogicalAddress(request, out + 7);
}

int32_t BuildWordRangeRead(const ChannelBlock *channel, const IoRequest *request, uint8_t *out)
{
    PutHeader(channel, request, kFunctionWordRangeRead, out);
    PutWord(out + 7, 0);
    PutWord(out + 9, static_cast<uint32_t>(request->count));
    const int32_t n = EncodeLogicalAddress(request, out + 11);
    out[11 + n] = static_cast<uint8_t>(DataBytes(request) & 0xFF);
    return n + 1;
}

} // namespace kov
