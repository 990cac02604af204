// One channel session: the ChannelBlock a host keeps for the driver, opened
// on a port (command 1), reopened after a fault (13, then 15), closed (11),
// and the transfers on it (5, 6, 7, 10). Transfers on one channel must not
// overlap: the driver counts its transaction number in the block.
#ifndef KOVLYN_TOOLS_HOST_CHANNEL_H
#define KOVLYN_TOOLS_HOST_CHANNEL_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver.h"
#include "line.h"
#include "points.h"
#include "values.h"

namespace kovhost {

class Channel {
public:
    explicit Channel(Driver &driver) : driver_(driver) {}
    // Closes the port and removes a short link made for it.
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    // Applied after every successful Open: the own station in place of the
    // station file's (1..63), and the transaction number the first transfer
    // attempt carries (the driver counts up before each attempt).
    void SetOwnStation(std::optional<int32_t> station) { ownStation_ = station; }
    void SetFirstTns(std::optional<uint16_t> tns) { firstTns_ = tns; }

    // Command 1 on the port, through a short link when its name is longer than
    // the driver's 11 characters. On failure error() says why.
    int32_t Open(const LineOptions &line);
    // Opens the port again with the settings the driver kept (command 13),
    // then gives it back the read timeout of the last Open (command 15):
    // command 13 alone leaves the port at the default of one second.
    int32_t Reopen();
    // Command 11; the driver keeps the settings for a later Reopen.
    int32_t Close();
    bool IsOpen() const { return block_.port != 0; }
    const std::string &error() const { return error_; }

    // Commands 5 and 6: values.size() becomes the point's count.
    int32_t Read(const Point &p, std::vector<Value> &values);
    // Commands 7 and 10: one value, or a block of values.size() elements.
    int32_t Write(const Point &p, const std::vector<Value> &values);

    // A block write in the requests the driver would make of it (at most 127
    // words or 63 floats each), sent one by one, so that a failure tells how
    // far the block got: `written` elements, from the first, went through and
    // stay written; the rest were not sent.
    int32_t WriteInParts(const Point &p, const std::vector<Value> &values, size_t &written);

    const ChannelBlock &Block() const { return block_; }
    // The read timeout the host asked for, in hundredths of a second.
    uint32_t Timeout() const { return timeout_; }

private:
    void RemoveLink();

    Driver &driver_;
    ChannelBlock block_{};
    std::optional<int32_t> ownStation_;
    std::optional<uint16_t> firstTns_;
    uint32_t timeout_ = 100;
    std::string linkName_; // a short link made for a long port name
    std::string error_;
};

// Elements of one write request of a block at `p`: 127 words or 63 floats.
int ElementsPerRequest(const Point &p);
// The part of block `p` that starts `offset` elements in, `count` long (timer
// and counter words walk control, PRE, ACC, then the next structure).
Point BlockPart(const Point &p, int offset, int count);

// Fills the IoRequest fields of a transfer on point `p`.
void FillIo(const Point &p, IoRequest &io);

} // namespace kovhost

#endif
