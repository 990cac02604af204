// The simulator's end of the line, timed as a serial line would carry it.
//
// A pty moves bytes at once. With a byte time set, the line keeps two
// clocks: the receiver's (a byte written by the other side is not "in" before
// the previous one is in and one byte time has passed since it was seen) and
// the transmitter's (a byte is handed to the pty when its last bit would have
// left, and bytes queue behind each other). Every time is an absolute
// deadline on the monotonic clock, so no error accumulates over a frame.
//
// Input is taken from the descriptor whenever the line waits, also while it
// sends, so the arrival time of a byte does not depend on when the simulator
// got round to reading it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "plc3sim/codec.h"

namespace plc3sim {

using Clock = std::chrono::steady_clock;

// The time one character takes on a line: start bit, data bits, parity, stop bits.
Clock::duration ByteTime(unsigned baud, unsigned bitsPerByte);

class PacedLine {
public:
    struct Byte {
        uint8_t value;
        Clock::time_point arrival;  // when its last bit is in
    };

    PacedLine(int fd, int stopFd, Clock::duration byteTime) : fd_(fd), stopFd_(stopFd), byteTime_(byteTime) {}

    // Called with each chunk read; returns false to throw the bytes away
    // (noise on the line). Set before use.
    std::function<bool(const uint8_t*, size_t)> accept;

    bool Stopped() const { return stopped_; }
    Clock::duration ByteTimeValue() const { return byteTime_; }

    // Waits until input has been taken in or the deadline passes; also takes
    // in whatever is readable. 1: new input queued (or a hangup/error seen),
    // 0: deadline passed, -1: stop.
    int WaitInput(std::optional<Clock::time_point> deadline);
    // Waits until the deadline, taking input in meanwhile; false on stop.
    bool SleepUntil(Clock::time_point deadline);

    // The bytes taken in, in order, with their arrival times.
    std::deque<Byte>& Input() { return input_; }
    // True once a read reported hangup or an error (cleared by the call).
    bool TakeHangup();

    // Sends bytes at the line's pace: each is handed over when its last bit
    // has left, the first starting at `queued` (the moment the simulator
    // decided to send, e.g. when the frame it answers arrived) or after
    // whatever is still going out. A late wake-up is caught up. false on stop.
    bool Send(const Bytes& bytes, Clock::time_point queued);
    // Sends byte i at start + i * gap, the first at once (a slow peer).
    bool SendSpaced(const Bytes& bytes, Clock::duration gap);

private:
    int Poll(short events, std::optional<Clock::time_point> deadline);
    void TakeIn();
    bool WriteAll(const uint8_t* p, size_t n);

    int fd_;
    int stopFd_;
    Clock::duration byteTime_;
    bool stopped_ = false;
    bool hangup_ = false;
    std::deque<Byte> input_;
    Clock::time_point rxFree_{};  // arrival time of the last byte taken in
    Clock::time_point txFree_{};  // when the last byte sent has left
};

}  // namespace plc3sim
