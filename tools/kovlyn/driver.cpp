/*
 * A Driver turns each command-line operation into one call of the driver's single entry point.
 * Every method fills a parameter record, and Call wraps it with the command number and the
 * Driver's own ChannelBlock into a DriverRequest. Parsing yields a Point whose address fields
 * FillIo later copies into the IoRequest used by Read and Write. Those two methods convert between
 * Value and the raw byte buffers the driver fills or reads. The free functions pick bit, float or
 * word handling from the point's bit number and file type.
 */
#include "driver.h"

#include <cstring>

#include <fmt/format.h>

namespace kovcli {

// Every command carries a pointer to the same channel_, so state the driver keeps there lasts from
// Open through later reads. Only Open passes a channel number; the others pass 0.
int32_t Driver::Call(int32_t command, void *params, uint32_t channelNumber)
{
    DriverRequest request{};
    request.channel = &channel_;
    request.command = command;
    request.channelNumber = channelNumber;
    request.params = params;
    return kovMain_(&request);
}

int32_t Driver::Describe(DriverInfo &info)
{
    // Clearing first leaves any field the driver does not fill as zero or null; info.cpp tests the
    // banner for null.
    info = DriverInfo{};
    return Call(KOV_CMD_DESCRIBE, &info);
}

int32_t Driver::ParsePoint(const std::string &text, PointKind kind, int count, Point &out)
{
    PointDefinition def{};
    def.addressText = text.c_str();
    def.kind = KindCode(kind);
    def.count = count;
    // The field is preset to 255, the value the rest of this file reads as a whole element.
    // Whatever the driver leaves in it is copied into the point.
    def.bitNumber = 255;
    const bool block = count > 1;
    const int32_t result = Call(block ? KOV_CMD_CHECK_BLOCK : KOV_CMD_PARSE_ADDRESS, &def);
    if (result != KOV_OK)
        return result;
    out.text = text;
    out.kind = kind;
    // A count of 1, 0 or below takes the single-address command and is stored as 1.
    out.count = block ? count : 1;
    out.block = block;
    out.info.station = def.station;
    out.info.fileType = static_cast<char>(def.fileType);
    out.info.packedAddress = def.packedAddress;
    out.info.bitNumber = def.bitNumber;
    out.info.elementBits = def.elementBits;
    return result;
}

int32_t Driver::ParseAuto(const std::string &text, int count, Point &out)
{
    return ParsePoint(text, GuessKind(text), count, out);
}

int32_t Driver::Open(const LineOptions &line)
{
    OpenParams params{};
    // The copy stops one byte short, and the zeroed record keeps that last byte as the terminator,
    // so a longer name is cut.
    std::strncpy(params.portName, line.port.c_str(), sizeof params.portName - 1);
    params.enable = 1;
    params.timeout = line.timeout;
    params.line.baud = line.baud;
    params.line.dataBits = line.dataBits;
    params.line.stopBits = line.stopBits;
    params.line.parity = line.parity;
    return Call(KOV_CMD_OPEN_CHANNEL, &params, line.channel);
}

int32_t Driver::Close() { return Call(KOV_CMD_CLOSE_CHANNEL, nullptr); }

int32_t Driver::Reopen(uint32_t timeout)
{
    const int32_t reopened = Call(KOV_CMD_REOPEN_PORT, nullptr);
    if (reopened != KOV_OK)
        return reopened;
    PortParams params{};
    // The name is taken from the settings the driver stored in channel_. The last byte is forced
    // to zero in case the stored name fills the field.
    std::memcpy(params.portName, channel_.settings.name, sizeof params.portName);
    params.portName[sizeof params.portName - 1] = '\0';
    params.timeout = timeout; // line.baud 0 keeps the line settings
    return Call(KOV_CMD_RECONFIGURE, &params);
}

void Driver::FillIo(const Point &p, IoRequest &io)
{
    io.station = p.info.station;
    io.fileType = static_cast<unsigned char>(p.info.fileType);
    io.packedAddress = p.info.packedAddress;
    io.bitNumber = p.info.bitNumber;
    io.count = p.count;
}

namespace {

bool IsFloat(const Point &p) { return p.info.fileType == 'F'; }

} // namespace

int32_t Driver::Read(const Point &p, std::vector<Value> &values)
{
    IoRequest io{};
    FillIo(p, io);
    const bool real = IsFloat(p);
    if (!p.block) {
        // A single value lies at byte 2 of the buffer.
        uint8_t buffer[8] = {};
        io.count = 1;
        io.data = buffer;
        const int32_t result = Call(KOV_CMD_READ_VALUE, &io);
        values.assign(1, Value{});
        if (result == KOV_OK) {
            // A float point read as a whole element takes 4 bytes from offset 2. A bit, or any
            // other type, takes a 2-byte word.
            if (real && p.info.bitNumber == 255)
                std::memcpy(&values[0].real, buffer + 2, 4);
            else
                std::memcpy(&values[0].word, buffer + 2, 2);
        }
        return result;
    }
    // For example, N7:0 with count 10 needs a 20-byte buffer, and F8:0 with count 10 needs 40
    // bytes.
    const size_t width = real ? 4 : 2;
    std::vector<uint8_t> buffer(width * static_cast<size_t>(p.count), 0);
    io.data = buffer.data();
    const int32_t result = Call(KOV_CMD_READ_BLOCK, &io);
    // On failure the vector still holds `count` zeroed values.
    values.assign(static_cast<size_t>(p.count), Value{});
    if (result == KOV_OK)
        for (size_t i = 0; i < values.size(); ++i) {
            if (real)
                std::memcpy(&values[i].real, buffer.data() + 4 * i, 4);
            else
                std::memcpy(&values[i].word, buffer.data() + 2 * i, 2);
        }
    return result;
}

int32_t Driver::Write(const Point &p, const std::vector<Value> &values)
{
    IoRequest io{};
    FillIo(p, io);
    const bool real = IsFloat(p) && p.info.bitNumber == 255;
    // The single-value command is used only for a non-block point given exactly one value.
    // Anything else goes out as a block of values.size() elements, which replaces the point's
    // count.
    if (!p.block && values.size() == 1) {
        uint8_t buffer[8] = {};
        if (real)
            std::memcpy(buffer + 2, &values[0].real, 4);
        else
            std::memcpy(buffer + 2, &values[0].word, 2);
        io.count = 1;
        io.data = buffer;
        return Call(KOV_CMD_WRITE_VALUE, &io);
    }
    const size_t width = real ? 4 : 2;
    std::vector<uint8_t> buffer(width * values.size(), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        if (real)
            std::memcpy(buffer.data() + 4 * i, &values[i].real, 4);
        else
            std::memcpy(buffer.data() + 2 * i, &values[i].word, 2);
    }
    io.count = static_cast<int32_t>(values.size());
    io.data = buffer.data();
    return Call(KOV_CMD_WRITE_BLOCK, &io);
}

// Index 0 labels the point itself. A timer or counter address steps through three words per
// element. For example, T4:5 at sub-element 1 (PRE) with index 4 gives word 5, so element 6,
// sub-element 2 (ACC). Other types step by element: N7:12 with index 1 gives N7:13.
std::string ElementLabel(const Point &p, int index)
{
    PointInfo info = p.info;
    if (index != 0) {
        const unsigned element = ElementOf(info.packedAddress);
        const unsigned file = FileOf(info.packedAddress);
        unsigned sub = SubElementOf(info.packedAddress);
        unsigned e = element;
        if (IsTimerOrCounter(info.fileType)) {
            // Timers and counters are three words each: control, PRE, ACC.
            const unsigned word = sub + static_cast<unsigned>(index);
            e = element + word / 3;
            sub = word % 3;
        } else {
            e = element + static_cast<unsigned>(index);
        }
        // The address is rebuilt with the element in the low 16 bits, the file at bit 16 and the
        // sub-element at bit 28.
        info.packedAddress = (e & 0xFFFF) | (file << 16) | (sub << 28);
    }
    return PointName(info);
}

std::string FormatValue(const Point &p, const Value &v)
{
    // A bit number other than 255 wins over the file type, so a bit of an F point is shown as a
    // bit.
    if (p.info.bitNumber != 255)
        return FormatBit(v.word);
    if (p.info.fileType == 'F')
        return FormatFloat(v.real);
    return FormatWord(v.word);
}

bool ParseValue(const Point &p, const std::string &text, Value &out, std::string &error)
{
    // This uses the same precedence as FormatValue. On bad text only `error` is set and `out` is
    // left as it was.
    if (p.info.bitNumber != 255) {
        auto bit = ParseBit(text);
        if (!bit) {
            error = fmt::format("'{}' is not a bit value: use 0 or 1", text);
            return false;
        }
        out.word = *bit;
        return true;
    }
    if (p.info.fileType == 'F') {
        auto real = ParseFloat(text);
        if (!real) {
            error = fmt::format("'{}' is not a finite floating-point value", text);
            return false;
        }
        out.real = *real;
        return true;
    }
    auto word = ParseWord(text);
    if (!word) {
        error = fmt::format("'{}' is not a word value: use -32768..65535 or 0x0000..0xFFFF", text);
        return false;
    }
    out.word = *word;
    return true;
}

} // namespace kovcli
