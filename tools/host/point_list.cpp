/*
 * Parses point list text, one point a line, into entries that carry an optional station and the
 * line's number. ReadPointList loads a whole file and passes its path as the name used in error
 * messages.
 */
#include "point_list.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace kovhost {

bool ParsePointList(const std::string &text, const std::string &name, std::vector<PointEntry> &out,
                    std::string &error)
{
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Everything from '#' onward is a comment, and a line that is then blank is skipped.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        // A 13-column text may hold a blank (bit "05N0070012 5"): keep it whole.
        if (w.size() == 1 || (w[0].find(':') == std::string::npos && w[1].find(':') == std::string::npos)) {
            const size_t start = line.find_first_not_of(" \t");
            std::string address = line.substr(start);
            // A trailing '\r' is trimmed as well, so lines ending in CRLF parse the same.
            address.erase(address.find_last_not_of(" \t\r") + 1);
            if (w.size() > 1 && address.size() > 13) {
                // Entries appended from earlier lines stay in out when this line fails.
                error = fmt::format("{}:{}: '{}' is not one point", name, number, address);
                return false;
            }
            out.push_back({"", address, number});
        } else if (w.size() == 2 && w[1].find(':') != std::string::npos) {
            out.push_back({w[0], w[1], number});
        } else {
            error = fmt::format("{}:{}: expected ADDRESS or STATION ADDRESS, found '{}'", name, number, line);
            return false;
        }
    }
    if (out.empty()) {
        error = fmt::format("{}: no points in the file", name);
        return false;
    }
    return true;
}

bool ReadPointList(const std::string &path, std::vector<PointEntry> &out, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = fmt::format("cannot read the point list {}", path);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return ParsePointList(text.str(), path, out, error);
}

} // namespace kovhost
