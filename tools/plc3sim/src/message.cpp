/*
 * Encodes and decodes message payloads. A payload is a header of destination, source, command,
 * status and a little-endian transaction number, followed for command requests by a function byte
 * and its fields. ParseRequest turns a received payload into a Request and marks malformed or
 * unsupported ones with formatStatus instead of failing. Execute applies a well-formed Request to
 * a DataTable, and BuildReply turns the resulting Outcome into a reply to the requester. The
 * Build*Request functions produce the same layouts from the sending side.
 */
#include "plc3sim/message.h"

#include <cstdio>

namespace plc3sim {
namespace {

// Reads two bytes, low byte first; callers make sure at+1 is in range.
uint16_t Le16(const Bytes& m, size_t at) { return static_cast<uint16_t>(m[at] | (m[at + 1] << 8)); }

void PutLe16(Bytes& m, uint16_t v) {
    m.push_back(static_cast<uint8_t>(v & 0xFF));
    m.push_back(static_cast<uint8_t>(v >> 8));
}

// Status 0 and the transaction number follow dst, src and the command, and the function byte ends
// the seven-byte header.
Bytes Header(uint8_t dst, uint8_t src, uint16_t tns, Function f) {
    Bytes m{dst, src, kCmdRequest, 0x00};
    PutLe16(m, tns);
    m.push_back(static_cast<uint8_t>(f));
    return m;
}

}  // namespace

const char* Request::FunctionName() const {
    // Text for unknown codes is formatted into a per-thread buffer, so the returned pointer holds
    // only until the same thread's next call.
    static thread_local char buf[16];
    if (cmd != kCmdRequest) {
        std::snprintf(buf, sizeof buf, "cmd 0x%02X", cmd);
        return buf;
    }
    if (!fnc) return "cmd 0x0F";
    switch (*fnc) {
        case 0x00: return "write";
        case 0x01: return "read";
        case 0x02: return "bit";
    }
    std::snprintf(buf, sizeof buf, "fnc 0x%02X", *fnc);
    return buf;
}

std::optional<Request> ParseRequest(const Bytes& m) {
    // Under six bytes there is no transaction number to answer with, so no Request at all; from
    // six bytes on, every problem still yields a Request that can be replied to.
    if (m.size() < 6) return std::nullopt;
    Request r;
    r.dst = m[0];
    r.src = m[1];
    r.cmd = m[2];
    r.sts = m[3];
    r.tns = Le16(m, 4);
    // Returns the Request as filled so far, with the illegal-command status and a reason for
    // Execute to pass on.
    auto bad = [&](const std::string& why) {
        r.formatStatus = kStsIllegalCommand;
        r.problem = why;
        return r;
    };
    if (r.cmd != kCmdRequest) return bad("unknown command");
    if (m.size() < 7) return bad("no function byte");
    r.fnc = m[6];
    size_t pos = 7;
    // Range reads and writes carry a packet offset and an element count before the address; bit
    // writes do not.
    const bool range = r.IsFunction(Function::WordRangeRead) || r.IsFunction(Function::WordRangeWrite);
    if (!range && !r.IsFunction(Function::BitWrite)) return bad("unknown function");
    if (range) {
        if (m.size() < pos + 4) return bad("message too short");
        r.packetOffset = Le16(m, pos);
        r.totalTransaction = Le16(m, pos + 2);
        pos += 4;
    }
    size_t used = 0;
    // The address has a variable length, so DecodeAddress reports in used how many bytes it took.
    auto address = DecodeAddress(m.data() + pos, m.size() - pos, used);
    if (!address) return bad("undecodable address");
    r.address = *address;
    pos += used;
    const size_t rest = m.size() - pos;
    if (r.IsFunction(Function::WordRangeRead)) {
        if (rest != 1) return bad("read needs exactly one size byte after the address");
        r.size = m[pos];
    } else if (r.IsFunction(Function::WordRangeWrite)) {
        // Everything after the address is write data; Execute checks its length against the
        // element count.
        r.data.assign(m.begin() + long(pos), m.end());
    } else {
        if (rest != 4) return bad("bit write needs a set mask and a reset mask after the address");
        r.setMask = Le16(m, pos);
        r.resetMask = Le16(m, pos + 2);
    }
    // Only single-packet transfers are served; this is checked last, so the other fields are
    // already filled for the reply and any note.
    if (r.packetOffset != 0) return bad("packet offset other than 0");
    return r;
}

Outcome Execute(DataTable& table, const Request& r) {
    Outcome o;
    // Malformed requests are answered with their status and touch no table.
    if (r.formatStatus != 0) {
        o.sts = r.formatStatus;
        o.note = r.problem;
        return o;
    }
    // Float elements take 4 bytes and others 2, so 3 float elements need a size byte of 12 and 3
    // integers need 6.
    const size_t elementBytes = r.IsFloatFile() ? 4 : 2;
    if (r.IsFunction(Function::WordRangeRead)) {
        if (r.size % elementBytes != 0 || size_t(r.totalTransaction) * elementBytes != r.size) {
            o.sts = kStsIllegalCommand;
            o.note = "size byte " + std::to_string(r.size) + " does not match " + std::to_string(r.totalTransaction) +
                     " element(s)";
            return o;
        }
        std::vector<uint16_t> words;
        // ReadWords counts 16-bit words, so the byte size is halved whatever the element type.
        o.sts = table.ReadWords(r.address, r.size / 2, words);
        if (o.sts != kStsOk) {
            o.note = "no such file or element range";
            return o;
        }
        for (uint16_t w : words) PutLe16(o.data, w);
    } else if (r.IsFunction(Function::WordRangeWrite)) {
        if (r.data.size() % elementBytes != 0 || size_t(r.totalTransaction) * elementBytes != r.data.size()) {
            o.sts = kStsIllegalCommand;
            o.note = std::to_string(r.data.size()) + " data bytes do not match " + std::to_string(r.totalTransaction) +
                     " element(s)";
            return o;
        }
        std::vector<uint16_t> words;
        // The data size is a multiple of 2 here, so i+1 is always in range.
        for (size_t i = 0; i < r.data.size(); i += 2) words.push_back(Le16(r.data, i));
        o.sts = table.WriteWords(r.address, words);
        if (o.sts != kStsOk) o.note = "no such file or element range";
    } else {
        o.sts = table.WriteBits(r.address, r.setMask, r.resetMask);
        if (o.sts != kStsOk) o.note = "no such file or element";
    }
    return o;
}

Bytes BuildReply(const Request& r, uint8_t ownStation, const Outcome& o) {
    // The reply goes to the requester's source, with the reply bit set on the command and the same
    // transaction number so it can be matched.
    Bytes m{r.src, ownStation, static_cast<uint8_t>(r.cmd | kReplyBit), o.sts};
    PutLe16(m, r.tns);
    if (o.sts == kStsExtended) m.push_back(o.extSts);
    // Data follows only on success; extended status adds one byte, and other errors add nothing.
    if (o.sts == kStsOk) m.insert(m.end(), o.data.begin(), o.data.end());
    return m;
}

Bytes BuildReadRequest(uint8_t dst, uint8_t src, uint16_t tns, const LogicalAddress& a, uint16_t count, uint8_t size) {
    Bytes m = Header(dst, src, tns, Function::WordRangeRead);
    // The packet offset is always 0, the only value ParseRequest accepts.
    PutLe16(m, 0);
    PutLe16(m, count);
    const Bytes addr = EncodeAddress(a);
    m.insert(m.end(), addr.begin(), addr.end());
    m.push_back(size);
    return m;
}

Bytes BuildWriteRequest(uint8_t dst, uint8_t src, uint16_t tns, const LogicalAddress& a, uint16_t count,
                        const Bytes& data) {
    Bytes m = Header(dst, src, tns, Function::WordRangeWrite);
    PutLe16(m, 0);
    PutLe16(m, count);
    const Bytes addr = EncodeAddress(a);
    m.insert(m.end(), addr.begin(), addr.end());
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

Bytes BuildBitWriteRequest(uint8_t dst, uint8_t src, uint16_t tns, const LogicalAddress& a, uint16_t setMask,
                           uint16_t resetMask) {
    Bytes m = Header(dst, src, tns, Function::BitWrite);
    const Bytes addr = EncodeAddress(a);
    m.insert(m.end(), addr.begin(), addr.end());
    // Masks follow the address, in the order ParseRequest reads them.
    PutLe16(m, setMask);
    PutLe16(m, resetMask);
    return m;
}

}  // namespace plc3sim
