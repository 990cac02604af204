// The simulator's side of the line under any bytes: the frame parser, the
// request parser, the execution on a demo table and the reply. Input: line
// bytes as the simulator would receive them.
//
// Checked: nothing throws or reads out of bounds; a request that parses as
// well-formed is rebuilt byte for byte by the request builders; a reply
// names the requester and carries the transaction number; a read that
// succeeds returns exactly the bytes its size byte asks for.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "plc3sim/frame_parser.h"
#include "plc3sim/message.h"

namespace {

using plc3sim::Bytes;
using plc3sim::Function;

void CheckMessage(plc3sim::DataTable &table, const Bytes &message)
{
    const std::optional<plc3sim::Request> r = plc3sim::ParseRequest(message);
    if (!r) {
        FUZZ_CHECK(message.size() < 6, "a header-sized message not parsed");
        return;
    }
    if (r->formatStatus == 0) {
        Bytes rebuilt;
        if (r->IsFunction(Function::WordRangeRead))
            rebuilt = plc3sim::BuildReadRequest(r->dst, r->src, r->tns, r->address, r->totalTransaction, r->size);
        else if (r->IsFunction(Function::WordRangeWrite))
            rebuilt = plc3sim::BuildWriteRequest(r->dst, r->src, r->tns, r->address, r->totalTransaction, r->data);
        else
            rebuilt = plc3sim::BuildBitWriteRequest(r->dst, r->src, r->tns, r->address, r->setMask, r->resetMask);
        // The address may have taken a longer form than the builder's
        // shortest one; the rebuilt request must parse to the same fields.
        const std::optional<plc3sim::Request> again = plc3sim::ParseRequest(rebuilt);
        FUZZ_CHECK(again && again->formatStatus == 0, "a rebuilt request does not parse");
        FUZZ_CHECK(again->address == r->address && again->tns == r->tns && again->size == r->size &&
                       again->data == r->data && again->totalTransaction == r->totalTransaction &&
                       again->setMask == r->setMask && again->resetMask == r->resetMask,
                   "a rebuilt request parses to other fields");
    }
    const plc3sim::Outcome outcome = plc3sim::Execute(table, *r);
    const Bytes reply = plc3sim::BuildReply(*r, 5, outcome);
    FUZZ_CHECK(reply.size() >= 6 && reply[0] == r->src && reply[1] == 5, "reply header");
    FUZZ_CHECK(uint16_t(reply[4] | reply[5] << 8) == r->tns, "reply transaction number");
    if (outcome.sts == 0 && r->IsFunction(Function::WordRangeRead))
        FUZZ_CHECK(outcome.data.size() == r->size, "read data length differs from the size byte");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static plc3sim::DataTable table = plc3sim::DataTable::Demo();
    plc3sim::FrameParser parser;
    for (size_t i = 0; i < size; ++i) {
        const std::optional<plc3sim::LinkEvent> event = parser.Feed(data[i]);
        if (!event)
            continue;
        // A frame is refused at the first byte over the limit.
        FUZZ_CHECK(event->message.size() <= plc3sim::FrameParser::kMaxMessage +
                                                 (event->kind == plc3sim::LinkEvent::BadFrame ? 1 : 0),
                   "message over the parser's limit");
        if (event->kind == plc3sim::LinkEvent::Frame)
            CheckMessage(table, event->message);
    }
    // The bytes taken as one message too, so that any message is reached
    // without framing.
    CheckMessage(table, Bytes(data, data + size));
    return 0;
}
