// Which stations answer: one read of the same word at every station 0..63,
// each built from its fields (no address text, so no station is out of reach).
#ifndef KOVLYN_TOOLS_HOST_STATION_SCAN_H
#define KOVLYN_TOOLS_HOST_STATION_SCAN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "channel.h"

namespace kovhost {

struct StationAnswer {
    int32_t station = 0;
    bool answered = false; // values, or a status from the controller itself
    int32_t result = 2;
    Value value;
    Point point;
    std::string what; // "N7:0 = 5 (0x0005)", "answers with STS 0x50 ...", or the failure
    double ms = 0;
};

// Reads the file, element and kind of `probe` at each of `stations` in turn.
// `progress(index)` is called before each, `done(answer)` after each (to read
// the trace of that read). A local status of the interface
// (0x01..0x08: the station does not acknowledge, is off line) is no answer.
std::vector<StationAnswer> ScanStations(Channel &channel, const Point &probe, const std::vector<int32_t> &stations,
                                        const std::function<void(size_t)> &progress = {},
                                        const std::function<void(StationAnswer &)> &done = {});
std::vector<int32_t> AllStations(); // 0..63

} // namespace kovhost

#endif
