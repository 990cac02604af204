// The simulator's exchanges in words: the trace lines plc3sim prints.
#include "plc3sim/simulator.h"

#include <cstdio>
#include <ctime>

namespace plc3sim {

namespace {

// Only the low byte is shown, and "0xFF" plus NUL fits the buffer.
std::string Hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
    return buf;
}

std::string Hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFF);
    return buf;
}

// Values carried as data bytes: floats for an F file, words otherwise.
std::string ValuesText(const Bytes& data, bool isFloat) {
    // At most 16 values are shown, then the count left: 40 word bytes give 20 values, shown as 16
    // and " ... +4". A trailing partial value is ignored.
    constexpr size_t kShown = 16;
    std::string s = "[";
    const size_t step = isFloat ? 4 : 2;
    size_t shown = 0;
    for (size_t i = 0; i + step <= data.size(); i += step, ++shown) {
        if (shown == kShown) {
            s += " ... +" + std::to_string((data.size() - i) / step);
            break;
        }
        if (shown) s += ' ';
        if (isFloat) {
            char buf[32];
            // Each float is read from the 4 bytes at i as a PLC-3 float and printed with %g.
            std::snprintf(buf, sizeof buf, "%g", double(DecodePlc3Float(Plc3Float::FromBytes(&data[i]))));
            s += buf;
        } else {
            // Words are little-endian: the bytes 0x34 0x12 print as 4660.
            s += std::to_string(data[i] | (data[i + 1] << 8));
        }
    }
    return s + "]";
}

}  // namespace

// Local wall-clock time as HH:MM:SS.mmm, with the milliseconds taken from the same epoch count as
// the seconds.
std::string TimeText(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

std::string HexBytes(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The first byte has no leading space, so {0x10, 0x06} gives "10 06"; " XX" plus NUL fills
        // the 4-byte buffer.
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

// The base text comes from the result, then any NAKs received and ENQs sent are appended, e.g.
// "acked, 2 NAK, 1 ENQ".
std::string Exchange::ResultText() const {
    std::string s;
    switch (result) {
        case Result::Pending: s = "waiting for ACK"; break;
        case Result::Acked: s = "acked"; break;
        case Result::NoAck: s = "no ACK"; break;
        case Result::Superseded: s = "no ACK before the next frame"; break;
        case Result::Refused: s = "NAK sent: " + frameProblem; break;
        case Result::NotOurs:
            s = "for station " + std::to_string(request ? request->dst : 0) + ", not answered";
            break;
        case Result::Unanswered:
            // For an unanswered exchange, the reason is chosen from whether a request parsed and
            // which fault, if any, was injected.
            if (!request)
                s = "too short to answer";
            else if (fault && fault->kind == FaultKind::Nak)
                s = "NAK sent instead of ACK";
            else if (fault && fault->kind == FaultKind::Enq)
                s = "ENQ sent instead of ACK";
            else if (fault && fault->kind == FaultKind::Short)
                s = "reply cut short";
            else
                s = "no answer";
            break;
        case Result::Stopped: s = "stopped"; break;
    }
    if (naksReceived) s += ", " + std::to_string(naksReceived) + " NAK";
    if (enqsSent) s += ", " + std::to_string(enqsSent) + " ENQ";
    return s;
}

// One line per exchange; with hex, the raw received and sent bytes follow on indented lines, and
// the tx line is left out when nothing was sent.
std::string FormatExchange(const Exchange& e, bool hex) {
    std::string s = TimeText(e.time) + " ";
    if (!e.request) {
        // Without a parsed request, a recorded frame problem marks a refused frame; otherwise the
        // message was too short to parse.
        s += e.frameProblem.empty() ? "short message" : "bad frame";
        s += " | " + e.ResultText();
    } else {
        const Request& r = *e.request;
        s += std::to_string(r.src) + "->" + std::to_string(r.dst) + " " + r.FunctionName();
        // Address and count details are printed only when the request's format status is 0.
        if (r.formatStatus == 0) {
            s += " " + FormatAddress(r.address);
            if (r.IsFunction(Function::BitWrite)) {
                s += " set=" + Hex4(r.setMask) + " reset=" + Hex4(r.resetMask);
            } else {
                s += " count=" + std::to_string(r.totalTransaction);
                if (r.IsFunction(Function::WordRangeRead)) s += " size=" + std::to_string(r.size);
            }
        }
        s += " tns=" + Hex4(r.tns);
        if (r.IsFunction(Function::WordRangeWrite) && r.formatStatus == 0) s += " " + ValuesText(r.data, r.IsFloatFile());
        if (e.outcome) {
            s += " | sts=" + Hex2(e.outcome->sts);
            if (e.outcome->sts == kStsExtended) s += " ext=" + Hex2(e.outcome->extSts);
            if (!e.outcome->note.empty()) s += " (" + e.outcome->note + ")";
            // Read values are shown only for a successful status.
            if (e.outcome->sts == kStsOk && r.IsFunction(Function::WordRangeRead))
                s += " " + ValuesText(e.outcome->data, r.IsFloatFile());
        }
        if (e.fault) s += " | fault " + e.fault->Name();
        s += " | " + e.ResultText();
    }
    if (hex) {
        s += "\n    rx " + HexBytes(e.received);
        if (!e.sent.empty()) s += "\n    tx " + HexBytes(e.sent);
    }
    return s;
}

}  // namespace plc3sim
