// Commands 3 (ParseAddress) and 4 (CheckBlockAddress).
#include "address/address.h"

#include <stddef.h>

namespace kov {
namespace {

// The address work buffer of one call: 13 columns and an end mark, so that
// reading a field never runs past column 12. Each command 3 or 4 has its own
// on the stack, so parses on different threads never see each other's text.
struct WorkBuffer {
    char columns[kAddressColumns + 1];
};

const char kDigits[] = "0123456789";
const char kOctal[] = "01234567";
const char kStation[] = "0123456";

// For every column, the characters that may stand there.
struct Pattern {
    const char *columns[kAddressColumns];
};

const Pattern kWordPattern = {{kStation, kDigits, "ABNDF", kDigits, kDigits, kDigits, kDigits, kDigits,
                               kDigits, kDigits, "01 ", "01234567 ", " "}};
const Pattern kIoPattern = {{kStation, kDigits, "IO", kDigits, kDigits, kDigits, kOctal, kOctal, kOctal,
                             kOctal, "01 ", "01234567 ", " "}};
const Pattern kTimerPattern = {{kStation, kDigits, "TC", kDigits, kDigits, kDigits, kDigits, kDigits,
                                kDigits, kDigits, "012", "01 ", "01234567 "}};

bool InSet(char c, const char *set)
{
    for (; *set != '\0'; ++set)
        if (*set == c)
            return true;
    return false;
}

bool Fits(const WorkBuffer &work, const Pattern &pattern)
{
    for (int column = 0; column < kAddressColumns; ++column)
        if (!InSet(work.columns[column], pattern.columns[column]))
            return false;
    return true;
}

// Copies the text into the work buffer, upper-cased and padded with spaces.
// A longer text is accepted only when everything after column 12 is blank,
// so that a mistyped extra digit is never silently dropped.
bool FillWorkBuffer(WorkBuffer &work, const char *text)
{
    char *columns = work.columns;
    int column = 0;
    for (; column < kAddressColumns && text[column] != '\0'; ++column) {
        const signed char c = static_cast<signed char>(text[column]);
        // 0x61..0x7F are lowered by 32; bytes from 0x80 up are negative and stay.
        columns[column] = (c >= 0x61) ? static_cast<char>(c - 32) : text[column];
    }
    for (int pad = column; pad < kAddressColumns; ++pad)
        columns[pad] = ' ';
    columns[kAddressColumns] = '\0';
    if (column == kAddressColumns)
        for (const char *rest = text + kAddressColumns; *rest != '\0'; ++rest)
            if (*rest != ' ')
                return false;
    return true;
}

int32_t Number(const WorkBuffer &work, int first, int width, int base)
{
    int32_t value = 0;
    for (int column = first; column < first + width; ++column)
        value = value * base + (work.columns[column] - '0');
    return value;
}

// The parse of commands 3 and 4. validateOnly (command 4) stops before the
// bit number and the kind check.
int32_t Parse(PointDefinition *point, bool validateOnly, WorkBuffer &work)
{
    if (point == nullptr || point->addressText == nullptr)
        return KOV_REJECTED;
    if (!FillWorkBuffer(work, point->addressText))
        return KOV_REJECTED;
    if (!Fits(work, kWordPattern) && !Fits(work, kIoPattern) && !Fits(work, kTimerPattern))
        return KOV_REJECTED;

    point->bitNumber = KOV_NO_BIT;
    point->elementBits = 16;

    point->station = Number(work, 0, 2, 16);
    if (point->station > 63)
        return KOV_REJECTED;

    const char *columns = work.columns;
    const char type = columns[2];
    const bool octal = type == 'I' || type == 'O';
    const bool timer = type == 'T' || type == 'C';
    const uint32_t file = static_cast<uint32_t>(Number(work, 3, 3, 10));
    const uint32_t element = static_cast<uint32_t>(Number(work, 6, 4, octal ? 8 : 10));
    const uint32_t subElement = timer ? static_cast<uint32_t>(columns[10] - '0') : kNoSubElement;
    point->packedAddress = element | (file << 16) | (subElement << 28);
    point->fileType = type;
    if (type == 'F')
        point->elementBits = 32;

    if (validateOnly)
        return KOV_OK;

    // The bit field: columns 11-12 for T and C, 10-11 for the rest.
    const int first = timer ? 11 : 10;
    const int base = octal ? 8 : 10;
    int32_t bit = KOV_NO_BIT;
    for (int column = first; column < first + 2; ++column) {
        if (columns[column] == ' ')
            continue;
        bit = (bit == KOV_NO_BIT ? 0 : bit * base) + (columns[column] - '0');
    }
    point->bitNumber = bit;

    if (point->kind == KOV_KIND_BIT) {
        if (bit == KOV_NO_BIT)
            return KOV_REJECTED;
        if (timer && subElement != 0)
            return KOV_REJECTED;
        if (bit > 15)
            return KOV_REJECTED;
        return KOV_OK;
    }
    if (bit != KOV_NO_BIT)
        return KOV_REJECTED;
    if (type == 'F' && point->kind != KOV_KIND_FLOAT)
        return KOV_REJECTED;
    return KOV_OK;
}

} // namespace

int32_t ParseAddress(DriverRequest *request)
{
    WorkBuffer work;
    return Parse(static_cast<PointDefinition *>(request->params), false, work);
}

int32_t CheckBlockAddress(DriverRequest *request)
{
    WorkBuffer work;
    if (Parse(static_cast<PointDefinition *>(request->params), true, work) != KOV_OK)
        return KOV_REJECTED;
    if (work.columns[11] != ' ')
        return KOV_REJECTED;
    const PointDefinition *point = static_cast<const PointDefinition *>(request->params);
    if (point->count > KOV_MAX_BLOCK)
        return KOV_REJECTED;
    return KOV_OK;
}

} // namespace kov
