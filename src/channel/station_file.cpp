// The station file rirEDInn.int: its first line gives the driver's own
// station address after an '='.
#include <stdio.h>
#include <string.h>

#include "channel/channel.h"
#include "entry/host_log.h"

namespace kov {
namespace {

// Digits after an optional sign, as atoi reads them; a number too long to
// matter saturates instead of overflowing (it is out of range either way).
int32_t DecimalValue(const char *text)
{
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    int32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value < 100000)
            value = value * 10 + (*text - '0');
    return negative ? -value : value;
}

} // namespace

void ReadStationLine(FILE *file, char *buffer)
{
    uint32_t kept = 0;
    int c;
    while ((c = fgetc(file)) != EOF) {
        // Blanks, control characters and bytes 0x80..0xFF (negative as
        // signed 8-bit) are dropped; past the buffer the rest is dropped too.
        if (static_cast<signed char>(c) > 32 && kept < kStationLineSize - 1)
            buffer[kept++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[kept] = '\0';
}

void LoadStationFile(ChannelBlock *channel, uint32_t channelNumber)
{
    channel->ownStation = kDefaultStation;

    // Formatted as the signed number the host's field has always been read
    // as; the buffer holds any 32-bit value.
    char name[32];
    snprintf(name, sizeof name, "rirEDI%.2d.int", static_cast<int>(static_cast<int32_t>(channelNumber)));
    FILE *file = fopen(name, "r");
    if (file == nullptr) {
        HostLog("RirEDI: Can not find rirEDInn.int file, addr = 8");
        return;
    }

    char line[kStationLineSize] = {};
    ReadStationLine(file, line);
    const char *equals = strchr(line, '=');
    if (equals != nullptr) {
        const int32_t station = DecimalValue(equals + 1);
        if (station >= 1 && station <= 63)
            channel->ownStation = station;
        else
            HostLog("RirEDI: Illegat Station Address (valid 01..63)");
    }
    fclose(file);
}

} // namespace kov
