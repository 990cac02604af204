// Preset files: the data table as text.
//
//   # comment (also after a line's content)
//   file N7 size 1000      creates the file (or resizes it) with that many elements
//   N7:0 = 1 2 3           consecutive words from N7:0 (decimal, -32768..65535, 0x.., 0b..)
//   F8:0 = 1.5 -2 3e4      consecutive floats from F8:0
//   T4:0.PRE = 100         one sub-element word (CTL, PRE, ACC or 0, 1, 2)
//   T4:0 = 0 100 5 0 200   words walk the structure: CTL, PRE, ACC of T4:0, then T4:1
//   B3:0/5 = 1             one bit
//
//   [station 7]            the lines after it apply to station 7 only
//
// A file named only by values is created to fit them; a file with a size
// (from a file line, or already in the table) must hold every value given.
#pragma once

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "plc3sim/table.h"

namespace plc3sim {

// Applies the preset to the table. Throws std::runtime_error("NAME:LINE: why").
void ApplyPreset(std::istream& in, DataTable& table, const std::string& name = "preset");
void ApplyPresetFile(const std::string& path, DataTable& table);

// A preset for several stations: lines before the first "[station N]" line
// apply to every table, lines after one to station N's table only (N
// decimal). A section for a station not in tables is refused.
void ApplyStationPreset(std::istream& in, std::vector<std::pair<uint8_t, DataTable>>& tables,
                        const std::string& name = "preset");
void ApplyStationPresetFile(const std::string& path, std::vector<std::pair<uint8_t, DataTable>>& tables);

}  // namespace plc3sim
