// Read and write transactions: one attempt per request message, the retry
// loop around it, the reply checks and the reporting of a controller's status.
#ifndef KOVLYN_PLC3_TRANSACTIONS_H
#define KOVLYN_PLC3_TRANSACTIONS_H

#include <stdint.h>

#include "kovlyn/kovlyn.h"

namespace kov {

// Attempts per transaction; each carries a new transaction number.
constexpr int32_t kAttempts = 5;

// Data bytes one request can carry: the read size byte and the write length
// are a single byte. Longer blocks go out as several requests.
constexpr int32_t kMaxRequestDataBytes = 255;

// The most data bytes a split read gathers before handing anything over.
constexpr int32_t kMaxSplitReadBytes = 1024;

// One attempt of each kind: 0, 1 or 2. io->count must already be one
// request's worth (kMaxRequestDataBytes at most).
int32_t WriteBlockAttempt(ChannelBlock *channel, const IoRequest *io);
int32_t WriteBitAttempt(ChannelBlock *channel, const IoRequest *io);
int32_t ReadBlockAttempt(ChannelBlock *channel, const IoRequest *io);

// Reply checks. reply holds `stored` bytes from ReceiveReply (message, DLE,
// ETX, BCC); message is the request that was sent. For a read, length is the
// expected data byte count plus 8.
int32_t CheckWriteReply(const ChannelBlock *channel, const uint8_t *reply, int32_t stored, const uint8_t *message);
int32_t CheckReadReply(const ChannelBlock *channel, const uint8_t *reply, int32_t stored, const uint8_t *message,
                       int32_t length);

// Logs a non-zero status byte (and the extended status of 0xF0); returns 2
// for 1 to 8, else 1.
int32_t ReportStatus(const uint8_t *reply);

} // namespace kov

#endif
