// DF1 full-duplex link layer: framing with DLE STX / DLE ETX, DLE doubling,
// the block check character, and the handshake with DLE ACK, NAK and ENQ.
// Messages are opaque byte strings here; failures come back as 2 and nothing
// is logged.
#ifndef KOVLYN_DF1_LINK_H
#define KOVLYN_DF1_LINK_H

#include <stdint.h>

#include "kovlyn/kovlyn.h"

namespace kov {

// DF1 control characters.
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kEnq = 0x05;

// Every caller's reply buffer: message bytes, DLE, ETX, block check.
constexpr int32_t kReplyBufferSize = 300;

// Pairs the reply-start search drops before it gives up on a babbling line.
constexpr int32_t kMaxPairsBeforeReply = kReplyBufferSize / 2;

// The longest message the driver builds: a word range write of 255 data bytes
// behind a 20-byte header and address.
constexpr int32_t kMaxMessageLength = 275;

// A frame of that message when every byte is a DLE: DLE STX, 2n bytes,
// DLE ETX, BCC.
constexpr int32_t kFrameBufferSize = 2 * kMaxMessageLength + 5;

// The longest reply the link accepts, as it may come on the line: the
// two-byte acknowledgement, DLE STX, every byte of a full reply buffer's
// message doubled, DLE ETX and the block check.
constexpr uint32_t kLongestReplyWireBytes = 2 + 2 + 2 * (kReplyBufferSize - 3) + 3;

// Slack on top of the longest reply's wire time and the read timeouts.
constexpr uint32_t kReplyMarginMs = 500;

// How long the reply to one request may take, from the end of its frame:
// two read timeouts (the acknowledgement, then the reply's start may each
// come just within one), the longest reply's wire time at the channel's
// line settings, and kReplyMarginMs. A line that keeps sending bytes but
// never completes a reply (slow noise) fails the attempt after it.
uint32_t ReplyAllowanceMs(const ChannelBlock *channel);

// Two's complement of the 8-bit sum of the bytes; 0 for no bytes.
uint8_t ComputeBcc(const uint8_t *bytes, int32_t length);

// Copies source to destination writing every 0x10 twice; returns the number
// of bytes added. destination needs room for length plus that number.
int32_t DoubleDles(uint8_t *destination, const uint8_t *source, int32_t length);

// Frames the message and writes it in one write: 0 when written whole, else 2.
// A message longer than kMaxMessageLength is refused with 2.
int32_t SendFrame(ChannelBlock *channel, const uint8_t *message, int32_t length);

// Reads the peer's two-byte response and then pairs until the reply start:
// 0 when found, 2 on a failed read, a DLE NAK / DLE ENQ response, after
// kMaxPairsBeforeReply pairs without a start, or once ReplyAllowanceMs has
// passed.
int32_t AwaitReplyStart(ChannelBlock *channel);

// Collects the reply frame into reply (kReplyBufferSize bytes) up to DLE ETX
// and the BCC, then acknowledges it. 0 on success, else 2. When stored is not
// null it receives the number of bytes stored (message, DLE, ETX, BCC) on
// success. A frame that would run past the buffer, or that is not complete
// ReplyAllowanceMs after the call began, stops the read with 2.
int32_t ReceiveReply(ChannelBlock *channel, uint8_t *reply, int32_t *stored);

// 1 ms pause, then DLE ACK: 1 when written whole, else 0.
int32_t SendAck(ChannelBlock *channel);

// Purges pending input, then writes: 1 when exactly count bytes went out.
int32_t LinkWrite(ChannelBlock *channel, const uint8_t *bytes, int32_t count);

// 1 when exactly count bytes arrived.
int32_t LinkRead(ChannelBlock *channel, uint8_t *buffer, int32_t count);

} // namespace kov

#endif
