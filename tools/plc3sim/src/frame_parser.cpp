/*
 * Splits a serial byte stream into link events one byte at a time. The events are DLE-led control
 * symbols (ACK, NAK, ENQ), complete frames and bad frames. Feed runs a state machine through Idle,
 * IdleDle, Body, BodyDle and Bcc, keeping the partial frame in message_ (unstuffed payload) and
 * raw_ (bytes as received). Reset empties both and returns to Idle after each finished or bad
 * frame. Bytes outside any frame are counted in junk_, which the caller drains with TakeJunkCount.
 */
#include "plc3sim/frame_parser.h"

#include <cstdio>

namespace plc3sim {

namespace {
// Builds an event of the given kind with empty message and raw bytes, for the single-symbol cases.
std::optional<LinkEvent> Symbol(LinkEvent::Kind k) {
    LinkEvent e;
    e.kind = k;
    return e;
}
}  // namespace

void FrameParser::Reset() {
    state_ = State::Idle;
    message_.clear();
    raw_.clear();
}

// Returns the discarded-byte count since the last call and zeroes it, so each junk byte is
// reported once.
size_t FrameParser::TakeJunkCount() {
    const size_t n = junk_;
    junk_ = 0;
    return n;
}

// Moves the partial frame into the BadFrame event before Reset clears it, so the caller sees what
// was gathered, including any byte already appended by the caller.
std::optional<LinkEvent> FrameParser::Bad(const std::string& problem) {
    LinkEvent e;
    e.kind = LinkEvent::BadFrame;
    e.message = std::move(message_);
    e.raw = std::move(raw_);
    e.problem = problem;
    Reset();
    return e;
}

std::optional<LinkEvent> FrameParser::Feed(uint8_t b) {
    switch (state_) {
        case State::Idle:
            // Outside a frame only DLE can begin something; every other byte is junk.
            if (b == DLE)
                state_ = State::IdleDle;
            else
                ++junk_;
            return std::nullopt;
        case State::IdleDle:
            // Falls back to Idle first, so each case below that sets no state ends outside a
            // frame.
            state_ = State::Idle;
            switch (b) {
                case STX:
                    state_ = State::Body;
                    message_.clear();
                    // raw_ keeps the DLE STX opener, so a finished frame's raw holds the whole
                    // wire image.
                    raw_ = {DLE, STX};
                    return std::nullopt;
                case ACK: return Symbol(LinkEvent::Ack);
                case NAK: return Symbol(LinkEvent::Nak);
                case ENQ: return Symbol(LinkEvent::Enq);
                // For DLE DLE outside a frame, the first DLE is junk and the second may still open
                // a symbol, so the state stays IdleDle.
                case DLE:
                    ++junk_;
                    state_ = State::IdleDle;
                    return std::nullopt;
                default:
                    // Both the DLE and the unknown byte after it are dropped, hence 2.
                    junk_ += 2;
                    return std::nullopt;
            }
        case State::Body:
            // raw_ gets every byte, while message_ gets only payload; a DLE is held back until the
            // next byte decides what it means.
            raw_.push_back(b);
            if (b == DLE) {
                state_ = State::BodyDle;
            } else {
                message_.push_back(b);
                if (message_.size() > kMaxMessage) return Bad("frame longer than " + std::to_string(kMaxMessage) + " bytes");
            }
            return std::nullopt;
        case State::BodyDle:
            switch (b) {
                case DLE:
                    raw_.push_back(b);
                    // DLE DLE is a stuffed data byte: one DLE goes into the payload, both stay in
                    // raw_.
                    message_.push_back(DLE);
                    state_ = State::Body;
                    if (message_.size() > kMaxMessage) return Bad("frame longer than " + std::to_string(kMaxMessage) + " bytes");
                    return std::nullopt;
                case ETX:
                    raw_.push_back(b);
                    // ETX is not payload; the next byte is the block check.
                    state_ = State::Bcc;
                    return std::nullopt;
                case STX:
                    // A new frame starts over the unfinished one.
                    junk_ += raw_.size() - 1;
                    message_.clear();
                    raw_ = {DLE, STX};
                    state_ = State::Body;
                    return std::nullopt;
                // Symbols of the other direction may come inside a frame.
                case ACK:
                case NAK:
                case ENQ:
                    // Drops the DLE pushed in Body so the frame's raw image reads as if the symbol
                    // never came, and the frame goes on.
                    raw_.pop_back();
                    state_ = State::Body;
                    return Symbol(b == ACK ? LinkEvent::Ack : b == NAK ? LinkEvent::Nak : LinkEvent::Enq);
                default: {
                    raw_.push_back(b);
                    char why[48];
                    std::snprintf(why, sizeof why, "DLE followed by 0x%02X inside the frame", b);
                    return Bad(why);
                }
            }
        case State::Bcc: {
            raw_.push_back(b);
            // The check is computed over the unstuffed payload, not over raw_.
            const uint8_t want = BlockCheck(message_);
            if (b != want) {
                char why[48];
                std::snprintf(why, sizeof why, "BCC 0x%02X, expected 0x%02X", b, want);
                return Bad(why);
            }
            LinkEvent e;
            e.kind = LinkEvent::Frame;
            e.message = std::move(message_);
            e.raw = std::move(raw_);
            Reset();
            return e;
        }
    }
    return std::nullopt;
}

}  // namespace plc3sim
