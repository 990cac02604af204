// Reads the driver's side of the line byte by byte: DLE STX ... DLE ETX BCC
// frames (doubled DLE taken as one data byte) and the DLE ACK / NAK / ENQ
// symbols, also when one arrives inside a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "plc3sim/codec.h"

namespace plc3sim {

struct LinkEvent {
    enum Kind { Frame, BadFrame, Ack, Nak, Enq } kind = Frame;
    Bytes message;      // Frame / BadFrame: the unstuffed message bytes so far
    Bytes raw;          // Frame / BadFrame: the bytes as they came on the line
    std::string problem;  // BadFrame: why
};

class FrameParser {
public:
    static constexpr size_t kMaxMessage = 600;

    std::optional<LinkEvent> Feed(uint8_t byte);
    // Drops a frame in progress (after a silence inside it).
    void Reset();
    bool InFrame() const { return state_ != State::Idle && state_ != State::IdleDle; }
    // Bytes outside any frame or symbol, dropped since the last call.
    size_t TakeJunkCount();

private:
    enum class State { Idle, IdleDle, Body, BodyDle, Bcc };
    std::optional<LinkEvent> Bad(const std::string& problem);
    State state_ = State::Idle;
    Bytes message_;
    Bytes raw_;
    size_t junk_ = 0;
};

}  // namespace plc3sim
