// Channel lifecycle internals shared by the command handlers.
#ifndef KOVLYN_CHANNEL_CHANNEL_H
#define KOVLYN_CHANNEL_CHANNEL_H

#include <stdint.h>
#include <stdio.h>

#include "kovlyn/kovlyn.h"

namespace kov {

// The first line of the station file keeps at most this many characters.
constexpr uint32_t kStationLineSize = 136;
constexpr int32_t kDefaultStation = 8;

// The driver's name in DriverInfo and in the open-failure message.
constexpr char kDriverName[] = "Allen Bradley PLC3";

// Opens the port the settings name; returns its handle, or 0 when it does not open.
KovHandle OpenPortFromSettings(const PortSettings *settings);

// Sets channel->ownStation from the station file of this channel number
// (8 when the file is missing or holds no valid address).
void LoadStationFile(ChannelBlock *channel, uint32_t channelNumber);

// Reads the first line of `file` into `buffer` (kStationLineSize bytes),
// keeping only the characters 0x21..0x7F, NUL-terminated.
void ReadStationLine(FILE *file, char *buffer);

} // namespace kov

#endif
