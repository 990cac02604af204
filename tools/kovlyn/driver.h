// The driver as this host sees it: one KovMain function and the records of the
// public header. A Driver keeps one ChannelBlock and wraps the commands that
// the command line needs.
#ifndef KOVLYN_TOOLS_KOVLYN_DRIVER_H
#define KOVLYN_TOOLS_KOVLYN_DRIVER_H

#include <cstdint>
#include <string>
#include <vector>

#include "kovlyn/kovlyn.h"

#include "cli_text.h"

namespace kovcli {

using KovMainFunction = int32_t(KOV_CALL *)(DriverRequest *);

// A point after command 3 or 4, ready to be copied into an IoRequest.
struct Point {
    std::string text;
    PointKind kind = PointKind::Word;
    PointInfo info;
    int count = 1;       // elements; more than 1 makes it a block point
    bool block = false;  // checked with command 4
};

// One value read or to be written.
struct Value {
    uint16_t word = 0; // a word or a bit (0/1)
    float real = 0.0f; // a float (file type F)
};

struct LineOptions {
    std::string port;
    uint16_t baud = 9600;
    uint16_t dataBits = 8;
    uint16_t stopBits = 0; // 0 one, 1 one and a half, 2 two
    uint16_t parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint32_t timeout = 100; // hundredths of a second
    uint32_t channel = 1;   // names the station file rirEDInn.int
};

class Driver {
public:
    explicit Driver(KovMainFunction kovMain) : kovMain_(kovMain) {}

    int32_t Describe(DriverInfo &info);
    // Command 3 with the kind's code, or command 4 when `count` is above 1.
    int32_t ParsePoint(const std::string &text, PointKind kind, int count, Point &out);
    // Tries the kinds that suit the text, as a host configured for it would.
    int32_t ParseAuto(const std::string &text, int count, Point &out);

    int32_t Open(const LineOptions &line);
    int32_t Close();
    // Opens the port again with its stored settings (command 13), then sets
    // the read timeout back to `timeout` (command 15): 13 alone leaves the
    // port at the driver's default of 1 s.
    int32_t Reopen(uint32_t timeout);
    bool IsOpen() const { return channel_.port != 0; }

    // Commands 5 and 6: values.size() becomes the point's count.
    int32_t Read(const Point &p, std::vector<Value> &values);
    // Commands 7 and 10: one value, or a block of values.size() elements.
    int32_t Write(const Point &p, const std::vector<Value> &values);

    const ChannelBlock &Channel() const { return channel_; }

private:
    int32_t Call(int32_t command, void *params, uint32_t channelNumber = 0);
    static void FillIo(const Point &p, IoRequest &io);

    KovMainFunction kovMain_;
    ChannelBlock channel_{};
};

// Formats a value read from a point: by file type, with sub-element names for
// T and C.
std::string FormatValue(const Point &p, const Value &v);
// A label for element i of a point: "N7:12", "N7:13", ... ; "T4:5.ACC".
std::string ElementLabel(const Point &p, int index);
// Parses the text of a value for a point.
bool ParseValue(const Point &p, const std::string &text, Value &out, std::string &error);

} // namespace kovcli

#endif
