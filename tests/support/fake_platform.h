// A scripted stand-in for the serial platform layer (src/serial/platform.h).
//
// Link `kovlyn_fake_platform` instead of `kovlyn_platform`. Everything is
// single-threaded and lives until fake::Reset(), which every test should call
// first (a fixture's SetUp).
//
// Two uses:
//  - call sequences: every Platform* call is recorded in order (fake::Calls());
//    any call can be scripted to fail (fake::FailCall); the device keeps a line
//    state and timeouts that Get returns and Set changes.
//  - a scripted line: input is a stream of bytes and silence markers. A read
//    returns at most the bytes before the next marker; a read that stops at a
//    marker (short, possibly 0 bytes = timed out) consumes that marker, as the
//    read's timeout period has then passed. An empty stream is endless silence.
//    Input can be pending already (Arrive) or arrive in response to a write
//    (OnWrite, SetPeer), since the link layer reads away pending input before
//    every write.
#ifndef KOVLYN_TESTS_FAKE_PLATFORM_H
#define KOVLYN_TESTS_FAKE_PLATFORM_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial/platform.h"

namespace fake {

// One Platform* call as it was made.
struct Call {
    std::string name;            // "Open", "Close", "GetLineState", "SetLineState", "GetTimeouts",
                                 // "SetTimeouts", "SetQueueSizes", "InputCount", "Read", "Write",
                                 // "SetBreak", "Sleep" (the Platform prefix dropped)
    KovHandle handle = 0;        // 0 for Open and Sleep
    std::string text;            // Open: the device name
    uint32_t a = 0;              // Read/Write: count asked; SetQueueSizes: input size;
                                 // Sleep: milliseconds; SetBreak: 1 on / 0 off; InputCount: reported
    uint32_t b = 0;              // SetQueueSizes: output size; Read/Write: bytes moved
    std::vector<uint8_t> bytes;  // Write: bytes written; Read: bytes delivered
    kov::PlatformLineState line{};    // Get/SetLineState: the record returned or passed
    kov::PlatformTimeouts timeouts{}; // Get/SetTimeouts: the record returned or passed
    bool ok = true;              // what the call returned
};

// A stream entry that is not a byte: the line stays silent for one read timeout.
constexpr int kSilence = -1;
// A stream entry for a pause: the clock moves on by `ms`, and a read goes on
// across it unless its total timeout (counted from the read's start) runs out
// first; the rest of the pause then stays for the next read.
constexpr int Pause(int ms) { return -1000 - ms; }
using Script = std::vector<int>; // bytes 0..255 and kSilence

// Forgets all calls, scripts, input and open handles; the device gets its
// initial state (InitialLineState(), timeouts all 0).
void Reset();

// --- call record -----------------------------------------------------------
const std::vector<Call> &Calls();
std::vector<std::string> CallNames(); // names only, in order
std::vector<Call> CallsNamed(const std::string &name);

// --- failures ---------------------------------------------------------------
// The nth call (1-based, counted per name since Reset) of `name` returns false.
// A failing call changes nothing: Set* leave the device, Read consumes no input,
// Write delivers nothing to the peer, Open holds nothing.
void FailCall(const std::string &name, int nth);
// Every call of `name` from now on fails.
void FailAlways(const std::string &name);
// The OS error code PlatformLastError reports after a failed call (5 unless set).
void SetErrorCode(uint32_t code);
// The nth Write takes only `written` bytes (a short write that still succeeds).
void ShortWrite(int nth, uint32_t written);

// --- devices and handles ----------------------------------------------------
// Open of this name fails (no such device).
void SetMissing(const std::string &name);
// This name opens but has no line state (GetLineState fails), like a plain file.
void SetNotSerial(const std::string &name);
// Every open returns a new handle (0x100, 0x101, ...). A name already held by
// an open handle cannot be opened again (share mode 0), except "NUL".
// Close of a handle that is not open fails. PlatformIsOpen answers from the
// open handles and is not recorded as a call.
std::vector<KovHandle> OpenHandles();
std::string NameOf(KovHandle handle); // "" when not open

// The device state that GetLineState/GetTimeouts return and Set* change.
// Initially raw[] holds the pattern i * 7 + 1 and the named fields hold values
// the serial module must overwrite (or keep, for raw).
kov::PlatformLineState InitialLineState();
kov::PlatformLineState &LineState();
kov::PlatformTimeouts &Timeouts();
uint32_t InputQueueSize();  // last SetQueueSizes, 0 before
uint32_t OutputQueueSize();
bool BreakOn();

// --- the line ---------------------------------------------------------------
void Arrive(const Script &input);              // appended to the pending stream now
void ArriveBytes(const std::vector<uint8_t> &bytes);
// When the nth Write happens (1-based, every successful Write counts), `input`
// is appended to the stream, after the write's bytes have been recorded.
void OnWrite(int nth, const Script &input);
// Called with the bytes of every successful Write; it may call Arrive.
void SetPeer(std::function<void(const std::vector<uint8_t> &written)> peer);
Script Pending();                             // what is still to be read
std::vector<uint8_t> Written();               // every written byte, concatenated
std::vector<std::vector<uint8_t>> Writes();   // one entry per successful Write
std::vector<uint32_t> Sleeps();               // milliseconds of every Sleep

// --- the clock ----------------------------------------------------------------
// PlatformNowMs is virtual: it is the trace clock of fake_trace_platform.h in
// milliseconds (1000 after Reset) and moves on only by Sleep, by a read that
// waits out a silence (the read timeout in force, 1000 ms when it is 0), by
// Pause entries, by the byte time of every byte read, and by Advance.
uint64_t Now();
void Advance(uint32_t ms);
// Time each byte delivered by a read takes to arrive (the line's pace); 0 at first.
void SetByteTime(uint32_t ms);

} // namespace fake

#endif
