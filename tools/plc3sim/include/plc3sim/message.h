// The three request messages (command 0x0F: word range write 0x00, word
// range read 0x01, bit write 0x02), what the controller does with them, and
// its reply message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plc3sim/address.h"
#include "plc3sim/codec.h"
#include "plc3sim/table.h"

namespace plc3sim {

constexpr uint8_t kCmdRequest = 0x0F;
constexpr uint8_t kReplyBit = 0x40;

enum class Function : uint8_t { WordRangeWrite = 0x00, WordRangeRead = 0x01, BitWrite = 0x02 };

struct Request {
    // Header (always present: a message shorter than 6 bytes is no request).
    uint8_t dst = 0;
    uint8_t src = 0;
    uint8_t cmd = 0;
    uint8_t sts = 0;
    uint16_t tns = 0;
    std::optional<uint8_t> fnc;

    // 0 when the message is a well-formed request; otherwise the status to
    // answer with (0x10), and problem says why.
    uint8_t formatStatus = 0;
    std::string problem;

    LogicalAddress address;
    uint16_t packetOffset = 0;
    uint16_t totalTransaction = 0;  // element count
    uint8_t size = 0;               // read: data bytes wanted
    Bytes data;                     // write: data bytes as sent
    uint16_t setMask = 0;
    uint16_t resetMask = 0;

    bool IsFunction(Function f) const { return fnc && *fnc == static_cast<uint8_t>(f); }
    bool IsFloatFile() const { return address.Letter() == 'F'; }
    const char* FunctionName() const;  // "read", "write", "bit" or "cmd 0xNN"/"fnc 0xNN"
};

// Nothing for a message too short to carry a header (it cannot be answered).
std::optional<Request> ParseRequest(const Bytes& message);

struct Outcome {
    uint8_t sts = kStsOk;
    uint8_t extSts = 0;      // sent after the TNS when sts is 0xF0
    Bytes data;              // read data, low byte first
    std::string note;        // why a request failed, for the log
};

// Performs a parsed request on the table.
Outcome Execute(DataTable& table, const Request& request);

// DST = request SRC, SRC = own station, CMD | 0x40, STS, TNS, [EXT STS], data.
Bytes BuildReply(const Request& request, uint8_t ownStation, const Outcome& outcome);

// Request builders for clients and tests (the inverse of ParseRequest).
Bytes BuildReadRequest(uint8_t dst, uint8_t src, uint16_t tns, const LogicalAddress& a, uint16_t count, uint8_t size);
Bytes BuildWriteRequest(uint8_t dst, uint8_t src, uint16_t tns, const LogicalAddress& a, uint16_t count, const Bytes& data);
Bytes BuildBitWriteRequest(uint8_t dst, uint8_t src, uint16_t tns, const LogicalAddress& a, uint16_t setMask, uint16_t resetMask);

}  // namespace plc3sim
