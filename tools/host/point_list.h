// A point list file: one point a line, as on a command line, optionally after
// the station of a conventional form:
//   05N0070012          a 13-column text
//   12 N7:12            station 12, N7:12 (0o14 N7:12 is the same)
//   F8:0                the station of --station
// Blank lines and text after '#' are ignored.
#ifndef KOVLYN_TOOLS_HOST_POINT_LIST_H
#define KOVLYN_TOOLS_HOST_POINT_LIST_H

#include <string>
#include <vector>

namespace kovhost {

struct PointEntry {
    std::string station; // as written, or "" for the default
    std::string address;
    int line = 0;
};

// False with "FILE:LINE: why" in `error`.
bool ReadPointList(const std::string &path, std::vector<PointEntry> &out, std::string &error);
bool ParsePointList(const std::string &text, const std::string &name, std::vector<PointEntry> &out,
                    std::string &error);

} // namespace kovhost

#endif
