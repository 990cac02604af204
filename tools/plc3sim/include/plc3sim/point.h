// A place in a station's table named from outside the simulator: the
// 13-column point text hosts use ("05N0070012", "00T00400052",
// "05B003000105") or the table text with an optional decimal station
// ("N7:12", "12/N7:12", "T4:3.ACC", "B3:1/5").
#pragma once

#include <cstdint>
#include <string>

#include "plc3sim/address.h"

namespace plc3sim {

struct Point {
    uint8_t station = 0;
    TextAddress address;
    // The table text DataTable takes: "N7:12", "T4:5.ACC", "B3:1/5".
    std::string TableText() const;
    // "5/N7:12": station and table text, for messages.
    std::string Text() const;
};

// Columns of the point text: 0-1 station (two digits read as hexadecimal,
// at most 0x3F), 2 file type, 3-5 file, 6-9 element (octal for I and O),
// then for T and C the sub-element digit and a bit in 11-12, for the others
// a bit in 10-11 (octal for I and O); spaces pad. Text without two leading
// digits is the table form, for defaultStation unless "STATION/" comes first.
// Throws std::invalid_argument naming the column or the part at fault.
Point ParsePoint(const std::string& text, uint8_t defaultStation);

}  // namespace plc3sim
