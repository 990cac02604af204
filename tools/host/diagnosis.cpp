/*
 * Turns a failed open or transfer into a Cause: a sentence, details and advice. For transfers,
 * AttemptOutcomes splits the trace into attempts and gives each one the first failure seen in it.
 * DiagnoseTransfer then picks the kind to report and words it with a share such as "2 of 3
 * attempts". For opens, GatherOpenFacts takes the failed open event from the trace and asks the OS
 * layer for the facts that fit its error class, and DiagnoseOpen words them. ShortCause and
 * CauseLines render a Cause as one short phrase or as report lines.
 */
#include "diagnosis.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "status.h"
#include "system.h"

namespace kovhost {

namespace {

// Sets the attempt's outcome unless an earlier event of it already named one:
// the first thing that went wrong is the cause, what follows is its echo.
void Note(AttemptOutcome &a, CauseKind kind, std::string words, std::string check = "")
{
    if (a.kind != CauseKind::None)
        return;
    a.kind = kind;
    a.words = std::move(words);
    a.check = std::move(check);
}

const char *CheckName(const std::string &check)
{
    if (check == "bcc")
        return "block check";
    if (check == "tns")
        return "transaction number";
    if (check == "station")
        return "source station";
    if (check == "length")
        return "length";
    if (check == "status")
        return "status";
    return "check";
}

// Only the checks listed here get their own advice; any other check name gets the last line.
std::string CheckAdvice(const std::string &check)
{
    if (check == "bcc")
        return "Noise on the line, or a parity or data-bits setting the interface does not use.";
    if (check == "tns")
        return "A late reply to an earlier request: raise --timeout, or look for a second master on the line.";
    if (check == "station")
        return "A reply from another station: two stations share an address, or a late reply.";
    if (check == "length")
        return "The reply does not match the request: noise, or a station that answers another command set.";
    return "Noise on the line, or a station that is not a PLC-3.";
}

} // namespace

std::vector<AttemptOutcome> AttemptOutcomes(const std::vector<TraceEvent> &events)
{
    std::vector<AttemptOutcome> out;
    for (const TraceEvent &e : events) {
        if (e.ev == "attempt") {
            // The attempt number comes from the event's n, 0 when it is missing, and the outcome
            // starts with no cause.
            out.push_back(AttemptOutcome{static_cast<int>(e.Number("n", 0)), CauseKind::None, "", ""});
            continue;
        }
        // Events before the first attempt have no attempt to belong to and are dropped.
        if (out.empty())
            continue;
        AttemptOutcome &a = out.back();
        const std::string &what = e.Get("what");
        if (e.ev == "io-error") {
            a.kind = CauseKind::None; // an I/O error outranks whatever came before it
            Note(a, CauseKind::DeviceGone, fmt::format("I/O error on {} (OS error {})", e.Get("op"), e.Get("oserr")));
        } else if (e.ev == "rx" && what == "nak") {
            Note(a, CauseKind::Nak, "DLE NAK");
        } else if (e.ev == "rx" && what == "enq") {
            Note(a, CauseKind::Enq, "DLE ENQ");
        } else if (e.ev == "rx" && what == "overflow") {
            Note(a, CauseKind::Noise, "a reply past the reply buffer");
        } else if (e.ev == "tx-short") {
            Note(a, CauseKind::BadResponse, fmt::format("only {} of {} bytes written", e.Get("written"), e.Get("len")));
        } else if (e.ev == "timeout") {
            const std::string &wait = e.Get("wait");
            // Integer division: 1,500,000 us gives 1500 ms, and 999 us gives 0 ms.
            const long long ms = e.Number("us", 0) / 1000;
            // A response wait that received nothing means no answer at all. Some bytes received
            // mean a broken pair. A wait for the reply start means the request was acknowledged.
            // Any other wait means a reply that began and then stopped.
            if (wait == "response" && e.Number("got", 0) == 0)
                Note(a, CauseKind::NoAck, fmt::format("no answer in {} ms", ms));
            else if (wait == "response")
                Note(a, CauseKind::BadResponse, "half a response pair");
            else if (wait == "reply-start")
                Note(a, CauseKind::AckedNoReply, fmt::format("DLE ACK, then no reply in {} ms", ms));
            else
                Note(a, CauseKind::CutOff, fmt::format("the reply stopped part way ({})", wait));
        } else if (e.ev == "no-reply-start") {
            Note(a, CauseKind::Noise, fmt::format("{} byte pairs and no reply start", e.Get("pairs")));
        } else if (e.ev == "check-failed") {
            const std::string &check = e.Get("check");
            // A status check is worded with the status text, plus the extended status when the
            // event carries ext.
            if (check == "status") {
                unsigned sts = static_cast<unsigned>(e.Number("seen", 0));
                std::string words = fmt::format("status 0x{:02X}: {}", sts, StatusText(sts));
                if (e.Has("ext"))
                    words += fmt::format(", extended 0x{:02X}: {}", static_cast<unsigned>(e.Number("ext", 0)),
                                         ExtStatusText(static_cast<unsigned>(e.Number("ext", 0))));
                Note(a, CauseKind::Status, words, check);
            } else {
                Note(a, CauseKind::FailedCheck,
                     fmt::format("{} {}, expected {}", CheckName(check), e.Get("seen"), e.Get("expected")), check);
            }
        } else if (e.ev == "attempt-end" && e.Number("result") != 0 && a.kind == CauseKind::None) {
            // This names a cause only when no earlier event of the attempt did, so a nonzero
            // result with no other sign still counts as a failed attempt.
            Note(a, CauseKind::OpenFailed, fmt::format("failed (result {})", e.Get("result")));
        }
    }
    return out;
}

Cause DiagnoseTransfer(const std::vector<TraceEvent> &events)
{
    Cause cause;
    // A transfer that got through in the end has nothing to explain.
    for (auto e = events.rbegin(); e != events.rend(); ++e)
        if (e->ev == "done") {
            // Only the last done event decides. A result of 0 returns an empty Cause, while a
            // failed result, or no done at all, goes on to the diagnosis.
            if (e->Number("result") == 0)
                return cause;
            break;
        }
    const std::vector<AttemptOutcome> attempts = AttemptOutcomes(events);
    std::map<CauseKind, int> counts;
    const AttemptOutcome *last = nullptr;
    for (const AttemptOutcome &a : attempts) {
        // Attempts with no cause add nothing to counts or details, but they still count in n
        // below.
        if (a.kind == CauseKind::None)
            continue;
        ++counts[a.kind];
        last = &a;
        cause.details.push_back(fmt::format("attempt {}: {}", a.n, a.words));
    }
    // No attempt named a cause, so the Cause is returned without a kind or text being set.
    if (counts.empty()) {
        cause.details.clear();
        return cause;
    }
    // The device going away ends the story; otherwise the most common outcome,
    // the latest one on a tie.
    CauseKind kind = last->kind;
    // Otherwise the kind starts as the latest attempt's kind and is replaced only by a strictly
    // larger count. For example, NoAck, NoAck, Nak gives NoAck (2 over 1), while NoAck, Nak keeps
    // Nak.
    if (counts.count(CauseKind::DeviceGone))
        kind = CauseKind::DeviceGone;
    else
        for (const auto &c : counts)
            if (c.second > counts[kind])
                kind = c.first;
    // example ends at the last attempt of the chosen kind; its words and check fill the message.
    const AttemptOutcome *example = nullptr;
    for (const AttemptOutcome &a : attempts)
        if (a.kind == kind)
            example = &a;
    // n counts every attempt. Three attempts with two NoAck give "2 of 3 attempts", and a single
    // failed attempt gives "the attempt".
    const int n = static_cast<int>(attempts.size());
    const bool every = counts[kind] == n;
    const std::string share = every ? (n == 1 ? "the attempt" : fmt::format("all {} attempts", n))
                                    : fmt::format("{} of {} attempts", counts[kind], n);
    cause.kind = kind;
    switch (kind) {
    case CauseKind::NoAck:
        cause.what = fmt::format("no acknowledgement: nothing came back on {}", share);
        cause.advice = "Check the port, the baud rate, the parity and the cable (and that the interface is powered).";
        break;
    case CauseKind::AckedNoReply:
        cause.what = fmt::format("acknowledged, but no reply: the interface took the request on {} and no "
                                 "station answered",
                                 share);
        cause.advice = "The station number is wrong, or the station is off the highway.";
        break;
    case CauseKind::Nak:
        cause.what = fmt::format("DLE NAK on {}: the interface received a bad frame", share);
        cause.advice = "Check the line settings (baud rate, parity, data and stop bits), or look for noise on the line.";
        break;
    case CauseKind::Enq:
        cause.what = fmt::format("DLE ENQ on {}: the interface asked for the acknowledgement again", share);
        cause.advice = "The request did not arrive whole: line settings or noise.";
        break;
    case CauseKind::BadResponse:
        cause.what = fmt::format("a broken acknowledgement on {} ({})", share, example->words);
        cause.advice = "Noise on the line, or a wrong baud rate.";
        break;
    case CauseKind::CutOff:
        cause.what = fmt::format("replies cut off on {}: the reply stopped part way", share);
        cause.advice = "Noise, a read timeout too short for the baud rate (raise --timeout), or the station stopped.";
        break;
    case CauseKind::Noise:
        cause.what = fmt::format("no reply start on {}: {}", share, example->words);
        cause.advice = "A wrong baud rate, or noise on the line.";
        break;
    case CauseKind::FailedCheck:
        cause.what = fmt::format("replies failed a check on {}: {}", share, example->words);
        cause.advice = CheckAdvice(example->check);
        break;
    case CauseKind::Status:
        // The status wording names the status but gives no share of attempts.
        cause.what = fmt::format("the controller refused the request: {}", example->words);
        cause.advice = "Check the address: the file, the element and the type must exist in the controller.";
        break;
    case CauseKind::DeviceGone:
        cause.what = fmt::format("the device went away ({})", example->words);
        cause.advice = "The cable or the USB adapter was unplugged, or the port's other end closed. Plug it back "
                       "in and start again.";
        break;
    default:
        cause.what = fmt::format("the transfer failed on {}", share);
        cause.advice = "Run with --trace to see the frames.";
        break;
    }
    return cause;
}

OpenFacts GatherOpenFacts(const LineOptions &line, const std::vector<TraceEvent> &events)
{
    OpenFacts f;
    f.port = line.port;
    // The last failed open event in the trace wins. status stays -2 when there is none.
    for (const TraceEvent &e : events)
        if (e.ev == "open" && e.Get("result") == "failed") {
            f.status = static_cast<int32_t>(e.Number("status", -2));
            f.oserr = static_cast<uint32_t>(e.Number("oserr", 0));
        }
    // A name that never reached the driver (no short link could be made for it).
    if (f.status == -2 && line.port.find('/') != std::string::npos && !os::FileExists(line.port)) {
        // A name with a slash that does not exist is reported as missing, together with the ports
        // that do exist, without classifying an OS error. Status 1 keeps DiagnoseOpen from
        // returning empty.
        f.status = 1;
        f.error = os::OpenError::Missing;
        f.ports = os::ListSerialPorts();
        return f;
    }
    // With no failed open event and no missing path, only the port is set, and DiagnoseOpen
    // returns an empty Cause.
    if (f.status == -2)
        return f;
    f.error = os::ClassifyOpenError(f.status, f.oserr);
    f.errorText = os::ErrorText(f.oserr);
    // A name under /dev/pts/ marks a pseudo-terminal, which changes the advice for refused
    // settings.
    f.pty = line.port.rfind("/dev/pts/", 0) == 0;
    // Each error class gathers only the extra facts its wording needs.
    switch (f.error) {
    case os::OpenError::Missing: f.ports = os::ListSerialPorts(); break;
    case os::OpenError::NoPermission:
        f.access = os::AccessProblem(line.port);
        f.group = os::DeviceGroup(line.port);
        break;
    case os::OpenError::Busy: f.holders = os::PortHolders(line.port); break;
    case os::OpenError::Refused: f.refused = os::RefusedLineSetting(line); break;
    default: break;
    }
    return f;
}

Cause DiagnoseOpen(const OpenFacts &f)
{
    Cause c;
    // -2 means GatherOpenFacts found no failed open, so there is nothing to word.
    if (f.status == -2)
        return c;
    switch (f.error) {
    case os::OpenError::Missing:
        c.kind = CauseKind::Missing;
        c.what = fmt::format("port {} does not exist", f.port);
        if (f.ports.empty())
            c.details.push_back("no serial ports were found");
        else {
            std::string list;
            for (const std::string &p : f.ports)
                list += (list.empty() ? "" : " ") + p;
            c.details.push_back("ports that exist: " + list);
        }
        c.advice = "Give one of the ports that exist (a USB adapter appears as ttyUSB or ttyACM when plugged in).";
        break;
    case os::OpenError::NoPermission:
        c.kind = CauseKind::NoPermission;
        c.what = fmt::format("no permission to open port {}", f.port);
        if (!f.access.empty())
            c.details.push_back(f.access);
        // An empty group or root gets the generic advice; any other group is named in a usermod
        // line.
        c.advice = f.group.empty() || f.group == "root"
                       ? "Ask for read and write access to the device."
                       : fmt::format("Add yourself to the group {}: sudo usermod -aG {} $USER, then log in again.",
                                     f.group, f.group);
        break;
    case os::OpenError::Busy:
        c.kind = CauseKind::Busy;
        if (f.holders.empty())
            c.what = fmt::format("port {} is held by another process (the system does not say which)", f.port);
        else {
            std::string who;
            // Holders print as "pid (name)", joined by commas after the word pid.
            for (const os::Holder &h : f.holders)
                who += fmt::format("{}{} ({})", who.empty() ? "" : ", ", h.pid, h.name);
            c.what = fmt::format("port {} is held by another process: pid {}", f.port, who);
        }
        c.advice = "Stop the program that holds it, or use another port.";
        break;
    case os::OpenError::Refused:
        c.kind = CauseKind::Refused;
        c.what = f.refused.empty() ? fmt::format("port {} refused the line settings", f.port)
                                   : fmt::format("port {} refused a line setting: {}", f.port, f.refused);
        // The pseudo-terminal advice is given only when the refused setting starts with "parity"
        // or mentions "data bits". Any other refusal on a pty gets the general advice.
        c.advice = f.pty && (f.refused.rfind("parity", 0) == 0 || f.refused.find("data bits") != std::string::npos)
                       ? "A pseudo-terminal has no parity bit and always 8 data bits: use --parity none "
                           "--data-bits 8 against the simulator."
                       : "Choose a setting the port has, and the same as the interface's.";
        break;
    case os::OpenError::NotSerial:
        c.kind = CauseKind::NotSerial;
        c.what = fmt::format("{} is not a serial port ({})", f.port, f.errorText);
        c.advice = "Give a serial device: /dev/ttyS0, /dev/ttyUSB0, COM1.";
        break;
    default:
        c.kind = CauseKind::OpenFailed;
        c.what = fmt::format("cannot open port {}: {} (OS error {})", f.port, f.errorText, f.oserr);
        c.advice = "Check the port's name and that no other program uses it.";
        break;
    }
    return c;
}

std::string ShortCause(const Cause &cause)
{
    switch (cause.kind) {
    case CauseKind::None: return "";
    case CauseKind::NoAck: return "no acknowledgement";
    case CauseKind::AckedNoReply: return "acknowledged, no reply";
    case CauseKind::Nak: return "DLE NAK";
    case CauseKind::Enq: return "DLE ENQ";
    case CauseKind::BadResponse: return "broken acknowledgement";
    case CauseKind::CutOff: return "reply cut off";
    case CauseKind::Noise: return "no reply start (noise)";
    case CauseKind::DeviceGone: return "I/O error: device gone";
    case CauseKind::FailedCheck:
    case CauseKind::Status: {
        // Keeps the text after the first ": ", the part that names the check or status. "the
        // controller refused the request: status …" becomes "failed check: status …", and text
        // with no ": " is returned whole.
        const size_t colon = cause.what.find(": ");
        return colon == std::string::npos ? cause.what : "failed check: " + cause.what.substr(colon + 2);
    }
    default: return cause.what;
    }
}

std::vector<std::string> CauseLines(const Cause &cause)
{
    std::vector<std::string> lines;
    // A Cause of kind None gives no lines. Otherwise the lines are the sentence, each detail
    // indented by two spaces, then the advice.
    if (cause.kind == CauseKind::None)
        return lines;
    lines.push_back(cause.what);
    for (const std::string &d : cause.details)
        lines.push_back("  " + d);
    lines.push_back("what to do: " + cause.advice);
    return lines;
}

} // namespace kovhost
