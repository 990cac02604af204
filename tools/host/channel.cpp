/*
 * Drives one channel through the driver's command calls, and every call shares block_. Open finds
 * a short name for the port, making a link if needed, then fills OpenParams. After a successful
 * open it applies the own station and the first transaction number to the block, and Reopen and
 * Close then act on that same block. Read and Write pack Values into byte buffers: a single value
 * sits at byte 2 of an 8-byte buffer, and a block is packed 2- or 4-byte elements. WriteInParts
 * splits a long block write with ElementsPerRequest and BlockPart, so a failure can report how
 * many elements went through.
 */
#include "channel.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "status.h"
#include "system.h"

namespace kovhost {

// The port is closed before the link is removed, so the short name still exists while the driver
// closes the port behind it.
Channel::~Channel()
{
    Close();
    RemoveLink();
}

void Channel::RemoveLink()
{
    // An empty name means this object made no link, so nothing is removed. Clearing it afterwards
    // makes a second call do nothing.
    if (!linkName_.empty())
        os::RemoveShortName(linkName_);
    linkName_.clear();
}

int32_t Channel::Open(const LineOptions &line)
{
    error_.clear();
    // A link left by an earlier Open is removed before a new short name is sought, so links do not
    // pile up across reopens.
    RemoveLink();
    std::string shortName;
    bool madeLink = false;
    std::string why;
    if (!os::ShortPortName(line.port, shortName, madeLink, why)) {
        error_ = fmt::format("cannot open port {}: {}", line.port, why);
        return KOV_FAILED;
    }
    // Only a link this call made is remembered. A name ShortPortName returned without making a
    // link is never removed later.
    if (madeLink)
        linkName_ = shortName;

    OpenParams params{};
    // params is zero-initialised and at most size-1 bytes are copied, so the name stays terminated
    // even when it is cut short.
    std::strncpy(params.portName, shortName.c_str(), sizeof params.portName - 1);
    params.enable = 1;
    params.timeout = line.timeout;
    params.line.baud = line.baud;
    params.line.dataBits = line.dataBits;
    params.line.stopBits = line.stopBits;
    params.line.parity = line.parity;
    const int32_t result = driver_.Call(KOV_CMD_OPEN_CHANNEL, &params, &block_, line.channel);
    if (result != KOV_OK) {
        error_ = fmt::format("cannot open port {}{} (result {})", line.port,
                             madeLink ? fmt::format(" (as {})", shortName) : std::string(), ResultText(result));
        return result;
    }
    // The timeout is kept only after a successful open, because Reopen sends it again.
    timeout_ = line.timeout;
    if (ownStation_)
        block_.ownStation = *ownStation_;
    // Stored one below the wanted number because the driver counts up before each attempt. The
    // unsigned arithmetic wraps, so a first number of 0 is stored as 0xFFFF, which is -1 in the
    // int16 field.
    if (firstTns_)
        block_.tns = static_cast<int16_t>(static_cast<uint16_t>(*firstTns_ - 1u));
    return result;
}

int32_t Channel::Reopen()
{
    error_.clear();
    int32_t result = driver_.Call(KOV_CMD_REOPEN_PORT, nullptr, &block_);
    if (result == KOV_OK) {
        PortParams params{};
        // The name comes from the settings the driver kept in the block. Copying the whole array
        // and then writing the last byte keeps it terminated even if every byte was filled.
        std::memcpy(params.portName, block_.settings.name, sizeof params.portName);
        params.portName[sizeof params.portName - 1] = '\0';
        params.timeout = timeout_;
        // baud 0: the line parameters stay as the driver keeps them.
        result = driver_.Call(KOV_CMD_RECONFIGURE, &params, &block_);
    }
    // Covers a failure of either command. strnlen bounds the name to its array, since the driver's
    // copy need not be terminated.
    if (result != KOV_OK)
        error_ = fmt::format("cannot reopen port {} (result {})",
                             std::string(block_.settings.name, strnlen(block_.settings.name, sizeof block_.settings.name)),
                             ResultText(result));
    return result;
}

int32_t Channel::Close()
{
    // A closed channel returns success with no driver call, so an explicit Close followed by the
    // destructor's Close is harmless.
    if (!IsOpen())
        return KOV_OK;
    return driver_.Call(KOV_CMD_CLOSE_CHANNEL, nullptr, &block_);
}

void FillIo(const Point &p, IoRequest &io)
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

int32_t Channel::Read(const Point &p, std::vector<Value> &values)
{
    IoRequest io{};
    FillIo(p, io);
    const bool real = IsFloat(p);
    if (!p.block) {
        // A single value lies at byte 2 of the buffer.
        uint8_t buffer[8] = {};
        io.count = 1;
        io.data = buffer;
        const int32_t result = driver_.Call(KOV_CMD_READ_VALUE, &io, &block_);
        values.assign(1, Value{});
        if (result == KOV_OK) {
            // A float point with bit number 255 takes four bytes from byte 2. Any other single
            // value takes a 16-bit word from the same place.
            if (real && p.info.bitNumber == 255)
                std::memcpy(&values[0].real, buffer + 2, 4);
            else
                std::memcpy(&values[0].word, buffer + 2, 2);
        }
        return result;
    }
    // Block elements are packed from byte 0: 4 bytes each for a float file, 2 otherwise, so 10
    // floats need 40 bytes.
    const size_t width = real ? 4 : 2;
    std::vector<uint8_t> buffer(width * static_cast<size_t>(p.count), 0);
    io.data = buffer.data();
    const int32_t result = driver_.Call(KOV_CMD_READ_BLOCK, &io, &block_);
    // values always ends with count entries; they stay zero when the call fails.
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

int32_t Channel::Write(const Point &p, const std::vector<Value> &values)
{
    IoRequest io{};
    FillIo(p, io);
    // Here a float point counts as real only with bit number 255, on both the single-value path
    // and the block path.
    const bool real = IsFloat(p) && p.info.bitNumber == 255;
    // The single-value command is used only for a non-block point with exactly one value; anything
    // else is sent as a block of values.size() elements.
    if (!p.block && values.size() == 1) {
        uint8_t buffer[8] = {};
        if (real)
            std::memcpy(buffer + 2, &values[0].real, 4);
        else
            std::memcpy(buffer + 2, &values[0].word, 2);
        io.count = 1;
        io.data = buffer;
        return driver_.Call(KOV_CMD_WRITE_VALUE, &io, &block_);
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
    return driver_.Call(KOV_CMD_WRITE_BLOCK, &io, &block_);
}

// With integer division, 255/4 gives 63 floats per request and 255/2 gives 127 words.
int ElementsPerRequest(const Point &p)
{
    // A request's length byte carries at most 255 data bytes.
    return 255 / (p.info.fileType == 'F' ? 4 : 2);
}

Point BlockPart(const Point &p, int offset, int count)
{
    const uint32_t packed = p.info.packedAddress;
    unsigned element = ElementOf(packed) + static_cast<unsigned>(offset);
    unsigned sub = SubElementOf(packed);
    if (IsTimerOrCounter(p.info.fileType)) {
        // Timer and counter structures are three words, so the offset is added to a flat word
        // index. For example, element 2, sub 1, offset 4 gives word 11, which is element 3, sub 2.
        // Other files only advance the element and keep the sub.
        const unsigned word = ElementOf(packed) * 3 + sub + static_cast<unsigned>(offset);
        element = word / 3;
        sub = word % 3;
    }
    // Bit number 255 addresses the whole element rather than one bit.
    Point part = DirectPoint(p.info.station, p.info.fileType, PackAddress(FileOf(packed), element, sub), 255, count);
    part.block = true; // a one-element part is still a block request
    part.count = count;
    return part;
}

int32_t Channel::WriteInParts(const Point &p, const std::vector<Value> &values, size_t &written)
{
    written = 0;
    const int total = static_cast<int>(values.size());
    const int per = ElementsPerRequest(p);
    // A non-block point, or a block that fits in one request, is a single Write, and written is
    // then all or nothing.
    if (!p.block || total <= per) {
        const int32_t result = Write(p, values);
        written = result == KOV_OK ? values.size() : 0;
        return result;
    }
    // With 300 words at 127 per request, the parts start at 0, 127 and 254, and the last is 46
    // long. A failure on the second part leaves written at 127.
    for (int first = 0; first < total; first += per) {
        const int n = std::min(per, total - first);
        const std::vector<Value> part(values.begin() + first, values.begin() + first + n);
        const int32_t result = Write(BlockPart(p, first, n), part);
        if (result != KOV_OK)
            return result;
        written += static_cast<size_t>(n);
    }
    return KOV_OK;
}

} // namespace kovhost
