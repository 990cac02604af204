// PLC-3 request messages and logical binary addresses, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plc3/messages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the message builders and the logical-address encoder byte for byte against expected
// vectors. Transfer and Channel fill the request and channel fields these tests vary. Packed
// places file, element and sub-element in one word. Built runs a builder over a buffer pre-filled
// with 0xA5 and returns the fixed length plus what the builder returns, optionally flagging any
// changed byte beyond that. The cases cover the one- and three-byte field widths, the letters with
// and without an address, the header fields taken from the request and channel, truncation of the
// size byte and count, and the builders leaving the channel unchanged.
IoRequest Transfer(int32_t fileType, uint32_t packed, int32_t count = 1)
{
    IoRequest io{};
    io.station = 5;
    io.fileType = fileType;
    io.packedAddress = packed;
    io.count = count;
    io.bitNumber = KOV_NO_BIT;
    return io;
}

ChannelBlock Channel(int16_t tns = 258)
{
    ChannelBlock c{};
    c.ownStation = 8;
    c.tns = tns;
    return c;
}

// The sub-element goes in the top four bits, the file from bit 16 and the element in the low 16
// bits. Packed(7, 300) with the default sub-element 3 is 0x3007012C.
uint32_t Packed(uint32_t file, uint32_t element, uint32_t sub = 3) { return sub << 28 | file << 16 | element; }

// Runs a builder into a buffer full of a marker and returns the bytes it
// claims plus whether it wrote past them.
template <typename Build>
Bytes Built(Build build, int32_t fixed, bool *wrotePast = nullptr)
{
    // 64 bytes covers the longest message built here, which is 18. The 0xA5 fill is what wrotePast
    // looks for.
    uint8_t out[64];
    std::memset(out, 0xA5, sizeof out);
    // The caller passes the length of the part the builder does not count: 11 for the word range
    // messages, 7 for the bit write and 0 for a bare address. For ten words from N7:300 this gives
    // 11 + 7 = 18 bytes.
    const int32_t length = fixed + build(out);
    if (wrotePast != nullptr) {
        *wrotePast = false;
        // The scan starts at the claimed length, so bytes the builder was entitled to write are
        // not checked.
        for (size_t i = static_cast<size_t>(length); i < sizeof out; ++i)
            *wrotePast = *wrotePast || out[i] != 0xA5;
    }
    return Bytes(out, out + length);
}

Bytes Address(int32_t fileType, uint32_t packed, bool *wrotePast = nullptr)
{
    const IoRequest io = Transfer(fileType, packed);
    // The fixed part is 0 because the address encoder's return value is the whole count of bytes
    // it wrote.
    return Built([&](uint8_t *out) { return kov::EncodeLogicalAddress(&io, out); }, 0, wrotePast);
}

struct AddressCase {
    const char *what;
    int32_t fileType;
    uint32_t packed;
    Bytes expected;
};

// A file or element up to 254 takes one byte. From 255 on, it takes FF followed by two bytes
// lowest first, so file 999 becomes FF E7 03. T and C addresses start with 3C and end with the
// sub-element byte. The other letters start with 2C and drop it. The file field is 12 bits wide,
// so 0x0F07 goes out as FF 07 0F.
const AddressCase kAddresses[] = {
    {"file 254 one byte", 'N', Packed(254, 1), {0x2C, 5, 0xFE, 1}},
    {"file 255 three bytes", 'N', Packed(255, 1), {0x2C, 5, 0xFF, 0xFF, 0x00, 1}},
    {"file 999", 'N', Packed(999, 1), {0x2C, 5, 0xFF, 0xE7, 0x03, 1}},
    {"file uses 12 bits only", 'N', 0x0F000000u | Packed(7, 1, 0), {0x2C, 5, 0xFF, 0x07, 0x0F, 1}},
    {"element 254 one byte", 'N', Packed(7, 254), {0x2C, 5, 7, 0xFE}},
    {"element 255 three bytes", 'N', Packed(7, 255), {0x2C, 5, 7, 0xFF, 0xFF, 0x00}},
    {"element 9999", 'N', Packed(7, 9999), {0x2C, 5, 7, 0xFF, 0x0F, 0x27}},
    {"element 300", 'N', Packed(7, 300), {0x2C, 5, 7, 0xFF, 0x2C, 0x01}},
    {"element with top bit set counts as negative", 'N', Packed(7, 0x8005), {0x2C, 5, 7, 0x05}},
    {"both wide", 'B', Packed(4095, 0x7FFF), {0x2C, 8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0x7F}},
    {"T carries sub-element", 'T', Packed(4, 2, 1), {0x3C, 3, 4, 2, 1}},
    {"T sub-element 0 still carried", 'T', Packed(4, 2, 0), {0x3C, 3, 4, 2, 0}},
    {"C sub-element 2", 'C', Packed(5, 300, 2), {0x3C, 4, 5, 0xFF, 0x2C, 0x01, 2}},
    {"C longest address", 'C', Packed(999, 9999, 2), {0x3C, 4, 0xFF, 0xE7, 0x03, 0xFF, 0x0F, 0x27, 2}},
    {"N ignores sub-element bits", 'N', Packed(7, 1, 2), {0x2C, 5, 7, 1}},
    {"A", 'A', Packed(1, 0), {0x2C, 9, 1, 0}},
    {"B", 'B', Packed(1, 0), {0x2C, 8, 1, 0}},
    {"D", 'D', Packed(1, 0), {0x2C, 7, 1, 0}},
    {"F", 'F', Packed(8, 0), {0x2C, 6, 8, 0}},
    {"H", 'H', Packed(1, 0), {0x2C, 10, 1, 0}},
    {"I", 'I', Packed(1, 0), {0x2C, 2, 1, 0}},
    {"O", 'O', Packed(1, 0), {0x2C, 1, 1, 0}},
    {"S", 'S', Packed(1, 0), {0x2C, 13, 1, 0}},
    // Letters without an address: nothing written.
    {"E", 'E', Packed(1, 0), {}},
    {"R", 'R', Packed(1, 0), {}},
    {"lower case n", 'n', Packed(1, 0), {}},
    {"past T", 'U', Packed(1, 0), {}},
    {"before A", '@', Packed(1, 0), {}},
    {"zero", 0, Packed(1, 0), {}},
    {"F in a wider value", 0x146, Packed(1, 0), {}},
    {"negative", -'N', Packed(1, 0), {}},
};

TEST(LogicalAddress, EncodesEachFieldWidthAndLetter)
{
    for (const AddressCase &c : kAddresses) {
        // Starts true, so the test fails if Address never sets it.
        bool wrotePast = true;
        EXPECT_EQ(Address(c.fileType, c.packed, &wrotePast), c.expected) << c.what;
        EXPECT_FALSE(wrotePast) << c.what;
    }
}

TEST(Messages, WorkedExampleReadTenWords)
{
    const ChannelBlock channel = Channel();
    const IoRequest io = Transfer('N', Packed(7, 300), 10);
    const Bytes msg = Built([&](uint8_t *out) { return kov::BuildWordRangeRead(&channel, &io, out); }, 11);
    // Byte 0 is the station 5, byte 1 the own station 8, bytes 4 and 5 the tns 258 as 02 01, and
    // bytes 9 and 10 the count 10. The N7:300 address follows, then a size byte 0x14, which is
    // twice the count. Byte 6 is 01 here, 00 in the word range write and 02 in the bit write.
    EXPECT_EQ(msg, (Bytes{0x05, 0x08, 0x0F, 0x00, 0x02, 0x01, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x2C, 0x05, 0x07, 0xFF,
                          0x2C, 0x01, 0x14}));
}

TEST(Messages, WorkedExampleReadTimerSubElement)
{
    const ChannelBlock channel = Channel();
    const IoRequest io = Transfer('T', Packed(4, 2, 1), 1);
    // One timer word gives a size byte of 2. The address keeps sub-element 1 as its last byte.
    const Bytes msg = Built([&](uint8_t *out) { return kov::BuildWordRangeRead(&channel, &io, out); }, 11);
    EXPECT_EQ(msg, (Bytes{0x05, 0x08, 0x0F, 0x00, 0x02, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x3C, 0x03, 0x04, 0x02,
                          0x01, 0x02}));
}

TEST(Messages, WorkedExampleBitWriteHeaderAndAddress)
{
    const ChannelBlock channel = Channel();
    IoRequest io = Transfer('B', Packed(3, 10), 1);
    io.bitNumber = 13;
    bool wrotePast = true;
    // The bit write header is 7 bytes. Its address ends the message, and wrotePast shows the
    // builder did not append the masks itself.
    const Bytes msg = Built([&](uint8_t *out) { return kov::BuildBitWrite(&channel, &io, out); }, 7, &wrotePast);
    // The masks 20 00 00 00 are the transaction's to append.
    EXPECT_EQ(msg, (Bytes{0x05, 0x08, 0x0F, 0x00, 0x02, 0x01, 0x02, 0x2C, 0x08, 0x03, 0x0A}));
    EXPECT_FALSE(wrotePast);
}

TEST(Messages, WordRangeWriteHeader)
{
    const ChannelBlock channel = Channel(-1); // 0xFFFF
    IoRequest io = Transfer('N', Packed(7, 0), 3);
    io.station = 0x1FF; // low byte only
    const Bytes msg = Built([&](uint8_t *out) { return kov::BuildWordRangeWrite(&channel, &io, out); }, 11);
    // Only the low byte of station 0x1FF reaches byte 0. The int16_t tns of -1 appears as FF FF.
    EXPECT_EQ(msg, (Bytes{0xFF, 0x08, 0x0F, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x00, 0x2C, 0x05, 0x07, 0x00}));
}

struct SizeCase {
    int32_t fileType;
    int32_t count;
    uint8_t size;
    uint8_t totalLow;
    uint8_t totalHigh;
};

TEST(Messages, ReadSizeByteAndTotalTransaction)
{
    // The size byte is the count times 2, or times 4 for F. So 63 floats give 252 (FC), 127 words
    // give 254 (FE), and two T words give 4.
    const SizeCase cases[] = {
        {'F', 63, 0xFC, 63, 0},  {'N', 120, 0xF0, 120, 0}, {'N', 127, 0xFE, 127, 0}, {'F', 1, 4, 1, 0},
        {'N', 0, 0, 0, 0},       {'T', 2, 4, 2, 0},
        // Only the low 8 bits of the byte count fit the size byte, and only
        // the low 16 bits of the count the total transaction.
        {'F', 64, 0x00, 64, 0},  {'N', 0x12345, 0x8A, 0x45, 0x23},
    };
    const ChannelBlock channel = Channel();
    // For example, 0x12345 words make 0x2468A bytes, which leaves 8A in the size byte and 45 23 in
    // bytes 9 and 10.
    for (const SizeCase &c : cases) {
        const IoRequest io = Transfer(c.fileType, Packed(7, 0, 0), c.count);
        const Bytes msg = Built([&](uint8_t *out) { return kov::BuildWordRangeRead(&channel, &io, out); }, 11);
        // At least the header plus one byte, so that back() and indexes 9 and 10 are in range.
        ASSERT_GE(msg.size(), 12u);
        EXPECT_EQ(msg.back(), c.size) << char(c.fileType) << c.count;
        EXPECT_EQ(msg[9], c.totalLow) << char(c.fileType) << c.count;
        EXPECT_EQ(msg[10], c.totalHigh) << char(c.fileType) << c.count;
    }
}

TEST(Messages, LetterOutsideTableLeavesNoAddress)
{
    const ChannelBlock channel = Channel();
    const IoRequest io = Transfer('Q', Packed(7, 0), 2);
    // With no address, the read is the 11 header bytes plus only the size byte, 4 for two words.
    // Both write builders return 0 for the same letter.
    const Bytes read = Built([&](uint8_t *out) { return kov::BuildWordRangeRead(&channel, &io, out); }, 11);
    EXPECT_EQ(read.size(), 12u);
    EXPECT_EQ(read[11], 4);
    uint8_t out[32];
    EXPECT_EQ(kov::BuildWordRangeWrite(&channel, &io, out), 0);
    EXPECT_EQ(kov::BuildBitWrite(&channel, &io, out), 0);
}

TEST(Messages, BuildersLeaveTheChannelAlone)
{
    ChannelBlock channel = Channel(41);
    const ChannelBlock before = channel;
    const IoRequest io = Transfer('N', Packed(7, 0), 1);
    uint8_t out[32];
    kov::BuildWordRangeRead(&channel, &io, out);
    kov::BuildWordRangeWrite(&channel, &io, out);
    kov::BuildBitWrite(&channel, &io, out);
    // Compares the whole channel after all three builders ran, so none of them may advance the
    // transaction number. Byte 4 of the last message still holds 41.
    EXPECT_EQ(std::memcmp(&channel, &before, sizeof channel), 0);
    EXPECT_EQ(out[4], 41);
}

} // namespace
