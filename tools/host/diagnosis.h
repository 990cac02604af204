// A failed transfer or open, from the driver's wire trace, as a cause in
// words and what to do about it.
#ifndef KOVLYN_TOOLS_HOST_DIAGNOSIS_H
#define KOVLYN_TOOLS_HOST_DIAGNOSIS_H

#include <cstdint>
#include <string>
#include <vector>

#include "line.h"
#include "ports.h"
#include "trace.h"

namespace kovhost {

enum class CauseKind {
    None,         // the transfer succeeded, or the trace says nothing
    NoAck,        // nothing came back to a request
    AckedNoReply, // DLE ACK, then no reply
    Nak,          // DLE NAK
    Enq,          // DLE ENQ instead of an acknowledgement
    BadResponse,  // part of a response pair, or a write cut short
    CutOff,       // a reply that stopped part way
    Noise,        // bytes without a reply start, or a reply past the buffer
    FailedCheck,  // a reply that failed a check (station, length, tns, bcc)
    Status,       // the controller's non-zero status
    DeviceGone,   // an I/O error: the device went away
    // Opens:
    Missing,
    NoPermission,
    Busy,
    Refused,
    NotSerial,
    OpenFailed,
};

struct Cause {
    CauseKind kind = CauseKind::None;
    std::string what;                 // one line: what happened
    std::string advice;               // one line: what to do
    std::vector<std::string> details; // attempt by attempt, ports that exist, ...
};

// What one attempt came to, from its events.
struct AttemptOutcome {
    int n = 0;
    CauseKind kind = CauseKind::None; // None: it succeeded
    std::string words;                // "DLE NAK", "bcc 0x5C, expected 0x5B"
    std::string check;                // for FailedCheck and Status: the check's name
};
std::vector<AttemptOutcome> AttemptOutcomes(const std::vector<TraceEvent> &events);

// The cause of a failed transfer, from the events of its transaction
// (from the first attempt to its done). Kind None when it succeeded in the
// end or no attempt failed.
Cause DiagnoseTransfer(const std::vector<TraceEvent> &events);

// What is known about an open that failed.
struct OpenFacts {
    std::string port;     // as the user gave it
    int32_t status = -2;  // the open line's status; -2 when the trace has none
    uint32_t oserr = 0;
    os::OpenError error = os::OpenError::Other;
    std::string errorText;           // the OS's words for oserr
    std::vector<std::string> ports;  // the serial ports that exist
    std::vector<os::Holder> holders; // who holds the port
    std::string access;              // the device's mode and this user's groups
    std::string group;               // the device's group
    std::string refused;             // the line setting the device will not take
    bool pty = false;                // a pseudo-terminal (carries no parity)
};
// Fills the facts from the trace's failed open line and what the system tells.
OpenFacts GatherOpenFacts(const LineOptions &line, const std::vector<TraceEvent> &events);
Cause DiagnoseOpen(const OpenFacts &facts);

// The cause in a few words for a table: "DLE NAK", "acknowledged, no reply",
// "failed check: block check", "I/O error: device gone".
std::string ShortCause(const Cause &cause);

// The cause as lines to print: what, the details, then "what to do: ...".
std::vector<std::string> CauseLines(const Cause &cause);

} // namespace kovhost

#endif
