/*
 * Tests request parsing, execution against a DataTable, and reply building for controller
 * messages, checking each reply message byte for byte before framing. The fixture starts every
 * test from the demo table, and Answer runs the whole path: ParseRequest, then Execute on the
 * table, then BuildReply as station 5. Cases cover word range reads and writes over integer,
 * float, timer and counter files, masked bit writes, the status byte of each refused request,
 * unknown commands, and the extended status layout.
 */
#include <gtest/gtest.h>

#include "plc3sim/message.h"

namespace plc3sim {
namespace {

// Requests go through the parser and the table; replies are checked byte for
// byte (the reply message, before framing).
class MessageTest : public ::testing::Test {
protected:
    // Each test gets a fresh demo table, so writes never reach another test.
    MessageTest() : table(DataTable::Demo()) {}

    // Returns the reply to a raw request message. A parse failure is recorded as a test failure
    // and answered with no bytes.
    Bytes Answer(const Bytes& request) {
        const auto r = ParseRequest(request);
        EXPECT_TRUE(r.has_value());
        if (!r) return {};
        // 5 is the answering station and becomes the reply's source byte.
        return BuildReply(*r, 5, Execute(table, *r));
    }

    DataTable table;
};

TEST_F(MessageTest, WholeExchangeExampleRead) {
    table.SetWord("N7:0", 0x1234);
    table.SetWord("N7:1", 0x0010);
    // Bytes in order: destination 05, source 08, command 0F, status 00, TNS 0001 low byte first,
    // function 01, packet offset 0000, total transaction 0002, mask 2C, file-type code 05, file
    // 07, element 00, size 04 in bytes.
    const Bytes request{0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x2C, 0x05, 0x07, 0x00, 0x04};
    const auto r = ParseRequest(request);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->IsFunction(Function::WordRangeRead));
    EXPECT_EQ(r->tns, 1);
    EXPECT_EQ(r->totalTransaction, 2);
    EXPECT_EQ(r->size, 4);
    EXPECT_EQ(FormatAddress(r->address), "N7:0");
    // The reply is: destination 08 (the requester), source 05, command 0F with reply bit 0x40
    // (0x4F), status 0, the same TNS, then N7:0 and N7:1 low byte first.
    EXPECT_EQ(Answer(request), (Bytes{0x08, 0x05, 0x4F, 0x00, 0x01, 0x00, 0x34, 0x12, 0x10, 0x00}));
}

TEST_F(MessageTest, WorkedRequestExamples) {
    // N7:300 to N7:309 get 0x0A00 to 0x0A09, so each reply word shows its index in the low byte.
    for (int i = 0; i < 10; ++i) table.SetWord("N7:" + std::to_string(300 + i), uint16_t(0x0A00 + i));
    table.SetWord("T4:2.PRE", 0xBEEF);
    table.SetWord("B3:10", 0x0001);
    // Element 300 does not fit one byte, so the address gives FF and then 0x012C low byte first.
    // T4:2.1 uses mask 0x3C to name sub-element 1, PRE. The bit write has no packet offset and
    // sends a set mask of 0x2000, then a reset mask of 0x0000.
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;
    } cases[] = {
        {"read 10 words of N7:300",
         {0x05, 0x08, 0x0F, 0x00, 0x02, 0x01, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x2C, 0x05, 0x07, 0xFF, 0x2C, 0x01, 0x14},
         {0x08, 0x05, 0x4F, 0x00, 0x02, 0x01, 0x00, 0x0A, 0x01, 0x0A, 0x02, 0x0A, 0x03, 0x0A, 0x04, 0x0A, 0x05, 0x0A,
          0x06, 0x0A, 0x07, 0x0A, 0x08, 0x0A, 0x09, 0x0A}},
        {"read T4:2.1",
         {0x05, 0x08, 0x0F, 0x00, 0x02, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x3C, 0x03, 0x04, 0x02, 0x01, 0x02},
         {0x08, 0x05, 0x4F, 0x00, 0x02, 0x01, 0xEF, 0xBE}},
        {"set bit 13 of B3:10",
         {0x05, 0x08, 0x0F, 0x00, 0x02, 0x01, 0x02, 0x2C, 0x08, 0x03, 0x0A, 0x00, 0x20, 0x00, 0x00},
         {0x08, 0x05, 0x4F, 0x00, 0x02, 0x01}},
    };
    for (const auto& c : cases) EXPECT_EQ(Answer(c.request), c.reply) << c.name;
    // Bit 13 is set and the existing bit 0 is kept: 0x0001 | 0x2000.
    EXPECT_EQ(table.Word("B3:10"), 0x2001);
}

TEST_F(MessageTest, WritesThenReadsBack) {
    // LogicalAddress fields in order: mask, file-type code, file number, element, sub-element.
    const LogicalAddress n7_5{0x2C, 5, 7, 5, 0};
    // The arguments are station, source, TNS, address, element count and data bytes. Words go low
    // byte first, so CD AB is 0xABCD.
    EXPECT_EQ(Answer(BuildWriteRequest(5, 8, 7, n7_5, 2, {0xCD, 0xAB, 0x10, 0x10})),
              (Bytes{0x08, 0x05, 0x4F, 0x00, 0x07, 0x00}));
    EXPECT_EQ(table.Word("N7:5"), 0xABCD);
    EXPECT_EQ(table.Word("N7:6"), 0x1010);
    EXPECT_EQ(table.Word("N7:7"), 7);  // untouched

    // Floats travel as Plc3Float bytes, element count = size / 4.
    const LogicalAddress f8_1{0x2C, 6, 8, 1, 0};
    Bytes data;
    for (float v : {1.0f, -2.5f})
        for (uint8_t b : EncodePlc3Float(v).Bytes4()) data.push_back(b);
    EXPECT_EQ(Answer(BuildWriteRequest(5, 8, 8, f8_1, 2, data)), (Bytes{0x08, 0x05, 0x4F, 0x00, 0x08, 0x00}));
    EXPECT_EQ(table.Real("F8:1"), 1.0f);
    EXPECT_EQ(table.Real("F8:2"), -2.5f);
    Bytes expected{0x08, 0x05, 0x4F, 0x00, 0x09, 0x00};
    for (uint8_t b : data) expected.push_back(b);
    // The last argument is the size in bytes: 2 floats of 4 bytes each make 8. The reply data
    // equals the Plc3Float bytes just written.
    EXPECT_EQ(Answer(BuildReadRequest(5, 8, 9, f8_1, 2, 8)), expected);
}

TEST_F(MessageTest, TimerRangesWalkTheSubElementWords) {
    // T4:0 and T4:1: CTL, PRE, ACC each.
    const LogicalAddress t4_0{0x3C, 3, 4, 0, 0};
    // Six words from T4:0 walk CTL, PRE, ACC of T4:0 and then of T4:1. The demo gives PRE 100 and
    // ACC 0, then PRE 110 and ACC 5.
    EXPECT_EQ(Answer(BuildReadRequest(5, 8, 1, t4_0, 6, 12)),
              (Bytes{0x08, 0x05, 0x4F, 0x00, 0x01, 0x00, 0, 0, 100, 0, 0, 0, 0, 0, 110, 0, 5, 0}));
    const LogicalAddress c5_1_acc{0x3C, 4, 5, 1, kAccumulated};
    // Two words starting at C5:1.ACC write that ACC and then C5:2.CTL, leaving C5:2.PRE at its
    // demo value of 52.
    EXPECT_EQ(Answer(BuildWriteRequest(5, 8, 2, c5_1_acc, 2, {0x22, 0x00, 0x33, 0x00})),
              (Bytes{0x08, 0x05, 0x4F, 0x00, 0x02, 0x00}));
    EXPECT_EQ(table.Word("C5:1.ACC"), 0x22);
    EXPECT_EQ(table.Word("C5:2.CTL"), 0x33);
    EXPECT_EQ(table.Word("C5:2.PRE"), 52);
}

TEST_F(MessageTest, BitWriteSetsThenResets) {
    const LogicalAddress b3_0{0x2C, 8, 3, 0, 0};
    table.SetWord("B3:0", 0x00F0);
    // Set mask 0x0001, reset mask 0x0010: 0x00F0 becomes 0x00E1.
    Answer(BuildBitWriteRequest(5, 8, 1, b3_0, 0x0001, 0x0010));
    EXPECT_EQ(table.Word("B3:0"), 0x00E1);
    Answer(BuildBitWriteRequest(5, 8, 2, b3_0, 0x8000, 0x8000));  // in both masks: reset wins
    EXPECT_EQ(table.Word("B3:0"), 0x00E1);
    // Mask 0x3C with kControl names T4:3's CTL word, so bit writes reach timer sub-elements.
    const LogicalAddress t4_3_ctl{0x3C, 3, 4, 3, kControl};
    Answer(BuildBitWriteRequest(5, 8, 3, t4_3_ctl, 0x2000, 0));
    EXPECT_EQ(table.Word("T4:3.CTL"), 0x2000);
}

// Requests that cannot be performed: the status byte, no data, and the table
// unchanged.
TEST_F(MessageTest, RefusedRequests) {
    const LogicalAddress n7_999{0x2C, 5, 7, 999, 0};
    const LogicalAddress n7_1000{0x2C, 5, 7, 1000, 0};
    const LogicalAddress n9_0{0x2C, 5, 9, 0, 0};
    const LogicalAddress t4_0_sub3{0x3C, 3, 4, 0, 3};
    const LogicalAddress t4_20{0x3C, 3, 4, 20, 0};
    const LogicalAddress s11_1{0x2C, 11, 1, 0, 0};
    // N7 elements are single words, so sub-element 1 does not exist.
    const LogicalAddress n7_0_sub1{0x3C, 5, 7, 0, 1};
    const LogicalAddress f8_0{0x2C, 6, 8, 0, 0};
    // A copy of every file, compared at the end to show that no refused request changed a word.
    const DataTable before = table;
    // Status 0x50 marks an address that cannot be reached: past a file's end, an absent file, an
    // unknown file-type code, or a missing sub-element. Status 0x10 marks a malformed request: a
    // size byte that is not count times element width, an unknown function or mask, a cut-off
    // address or missing field, or a nonzero packet offset.
    struct Case {
        const char* name;
        Bytes request;
        uint8_t sts;
    } cases[] = {
        {"read past the end", BuildReadRequest(5, 8, 1, n7_999, 2, 4), 0x50},
        {"read element past the end", BuildReadRequest(5, 8, 1, n7_1000, 1, 2), 0x50},
        {"read missing file", BuildReadRequest(5, 8, 1, n9_0, 1, 2), 0x50},
        {"read sub-element 3", BuildReadRequest(5, 8, 1, t4_0_sub3, 1, 2), 0x50},
        {"read timer past the end", BuildReadRequest(5, 8, 1, t4_20, 1, 2), 0x50},
        {"read unknown section", BuildReadRequest(5, 8, 1, s11_1, 1, 2), 0x50},
        {"read sub-element 1 of a word", BuildReadRequest(5, 8, 1, n7_0_sub1, 1, 2), 0x50},
        {"write running past the end", BuildWriteRequest(5, 8, 1, n7_999, 2, {1, 0, 2, 0}), 0x50},
        {"bit write on a missing file", BuildBitWriteRequest(5, 8, 1, n9_0, 1, 0), 0x50},
        {"size byte disagrees with count", BuildReadRequest(5, 8, 1, n7_999, 2, 2), 0x10},
        {"odd size byte", BuildReadRequest(5, 8, 1, n7_999, 1, 3), 0x10},
        {"float read of half a value", BuildReadRequest(5, 8, 1, f8_0, 1, 2), 0x10},
        {"write data disagrees with count", BuildWriteRequest(5, 8, 1, n7_999, 2, {1, 0}), 0x10},
        {"float write of half a value", BuildWriteRequest(5, 8, 1, f8_0, 1, {1, 0}), 0x10},
        {"unknown function", {0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x07, 0x2C, 0x05, 0x07, 0x00}, 0x10},
        {"no function byte", {0x05, 0x08, 0x0F, 0x00, 0x01, 0x00}, 0x10},
        {"unknown mask byte", {0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 0, 0, 1, 0, 0x1C, 5, 7, 0, 2}, 0x10},
        {"cut-off address", {0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 0, 0, 1, 0, 0x2C, 5, 0xFF, 7}, 0x10},
        {"read without size byte", {0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 0, 0, 1, 0, 0x2C, 5, 7, 0}, 0x10},
        {"bit write without reset mask", {0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x02, 0x2C, 5, 7, 0, 1, 0}, 0x10},
        {"packet offset", {0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 1, 0, 1, 0, 0x2C, 5, 7, 0, 2}, 0x10},
    };
    for (const auto& c : cases) {
        const Bytes reply = Answer(c.request);
        // Every refusal is a bare header: the requester, this station, 0x4F, the status and TNS 1,
        // with no data.
        EXPECT_EQ(reply, (Bytes{0x08, 0x05, 0x4F, c.sts, 0x01, 0x00})) << c.name;
    }
    // Compares every file word by word with the earlier copy, so a partial write before a refusal
    // would show here.
    for (const DataFile* f : before.Files()) EXPECT_EQ(table.Find(f->section, f->number)->words, f->words) << f->Name();
}

TEST_F(MessageTest, UnknownCommandIsAnsweredWithItsReplyBit) {
    // Command 0x06 is not handled. The reply sets bit 0x40 on the command, carries status 0x10,
    // keeps TNS 0x1234 and drops the trailing byte.
    EXPECT_EQ(Answer({0x05, 0x08, 0x06, 0x00, 0x34, 0x12, 0x00}), (Bytes{0x08, 0x05, 0x46, 0x10, 0x34, 0x12}));
}

TEST_F(MessageTest, CountZeroReadAnswersNoData) {
    const LogicalAddress n7_0{0x2C, 5, 7, 0, 0};
    // Count 0 with size 0 is accepted and answered with status 0 and no data.
    EXPECT_EQ(Answer(BuildReadRequest(5, 8, 1, n7_0, 0, 0)), (Bytes{0x08, 0x05, 0x4F, 0x00, 0x01, 0x00}));
}

TEST_F(MessageTest, TooShortForAHeaderIsNoRequest) {
    // Five bytes end before the second TNS byte, so there is no request at all.
    EXPECT_FALSE(ParseRequest({0x05, 0x08, 0x0F, 0x00, 0x01}).has_value());
}

TEST(Reply, ExtendedStatusFollowsTheTns) {
    Request r;
    r.src = 8;
    r.cmd = 0x0F;
    r.tns = 0x0102;
    Outcome o;
    o.sts = 0xF0;
    o.extSts = 0x1A;
    // With status 0xF0 the extended status byte follows the TNS. TNS 0x0102 goes out as 02 01.
    EXPECT_EQ(BuildReply(r, 5, o), (Bytes{0x08, 0x05, 0x4F, 0xF0, 0x02, 0x01, 0x1A}));
    o.sts = 0x50;
    o.data = {1, 2};  // a failed request carries no data
    EXPECT_EQ(BuildReply(r, 5, o), (Bytes{0x08, 0x05, 0x4F, 0x50, 0x02, 0x01}));
}

}  // namespace
}  // namespace plc3sim
