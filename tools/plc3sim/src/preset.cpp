/*
 * Loads initial data-table contents from a line-oriented text. A 'file <letter><number> size
 * <elements>' line creates a file of fixed size. An 'ADDRESS = VALUES' line stores words, floats
 * or a single bit from that address on, creating and growing the file when no size was given.
 * ApplyPreset reports each error as name:line: reason. ApplyStationPreset serves several stations
 * from one text split into [station N] sections, running ApplyPreset once per station on a copy
 * with the other sections blanked.
 */
#include "plc3sim/preset.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace plc3sim {
namespace {

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Takes an optional minus and a 0x or 0b prefix; values from -32768 to 65535 fit, and negatives
// are stored as two's complement, so -1 gives 0xFFFF.
uint16_t ParseWord(const std::string& t) {
    const char* s = t.c_str();
    bool neg = false;
    if (*s == '-') {
        neg = true;
        ++s;
    }
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    } else if (s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
        base = 2;
        s += 2;
    }
    // The first character must be alphanumeric, so strtoll cannot skip spaces or take a second
    // sign such as in '--5'.
    if (!*s || !std::isalnum(static_cast<unsigned char>(*s))) throw std::invalid_argument("bad number '" + t + "'");
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, base);
    // end must reach the end of the text, and errno catches overflow of long long.
    if (*end || errno) throw std::invalid_argument("bad number '" + t + "'");
    const long long value = neg ? -v : v;
    if (value < -32768 || value > 65535) throw std::invalid_argument("'" + t + "' does not fit a 16-bit word");
    return static_cast<uint16_t>(value);
}

float ParseReal(const std::string& t) {
    char* end = nullptr;
    const float v = std::strtof(t.c_str(), &end);
    if (t.empty() || *end) throw std::invalid_argument("bad float '" + t + "'");
    return v;
}

}  // namespace

void ApplyPreset(std::istream& in, DataTable& table, const std::string& name) {
    // Files that grow to fit their values: those created here without a size.
    std::set<std::pair<char, uint16_t>> growing;
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        try {
            std::string line = raw;
            const size_t hash = line.find('#');
            // Everything from '#' on is a comment.
            if (hash != std::string::npos) line.resize(hash);
            line = Trim(line);
            if (line.empty()) continue;

            // Section headers are refused here; only ApplyStationPreset removes them.
            if (line.front() == '[') throw std::invalid_argument("a [station N] section needs --station with several stations");
            std::istringstream words(line);
            std::string first;
            words >> first;
            if (first == "file") {
                std::string file, sizeWord, extra;
                long long size = -1;
                words >> file >> sizeWord >> size;
                // Needs exactly three words after 'file' and a size that is not negative.
                if (sizeWord != "size" || size < 0 || (words >> extra))
                    throw std::invalid_argument("expected 'file <letter><number> size <elements>'");
                // Appending ':0' lets the address parser read the letter and file number.
                const TextAddress t = ParseTextAddress(file + ":0");
                if (size > 65536) throw std::invalid_argument("at most 65536 elements in a file");
                table.AddFile(t.letter, t.file, uint32_t(size));
                // An explicit size stops the file from growing, so later values beyond it are
                // errors.
                growing.erase({t.letter, t.file});
                continue;
            }

            const size_t eq = line.find('=');
            if (eq == std::string::npos) throw std::invalid_argument("expected 'ADDRESS = VALUES' or 'file ...'");
            const std::string addressText = Trim(line.substr(0, eq));
            const TextAddress a = ParseTextAddress(addressText);
            std::istringstream valueWords(line.substr(eq + 1));
            std::vector<std::string> values;
            for (std::string v; valueWords >> v;) values.push_back(v);
            if (values.empty()) throw std::invalid_argument("no values after '='");

            const SectionInfo* info = SectionByLetter(a.letter);
            // Values are floats only for a whole F element with no bit; otherwise each value is
            // one word.
            const bool isFloat = a.letter == 'F' && a.subElement == 0 && a.bit < 0;
            const size_t wordsPer = isFloat ? 2 : 1;
            // Word index of the address: element 3, sub-element 2 with 3 words per element is word
            // 3*3+2 = 11.
            const size_t firstWord = size_t(a.element) * info->wordsPerElement + a.subElement;
            const size_t wordCount = values.size() * wordsPer;
            if (a.bit >= 0 && values.size() != 1) throw std::invalid_argument("a bit takes one value, 0 or 1");

            DataFile* f = table.Find(a.letter, a.file);
            if (!f) {
                // A file first named by a value line starts empty and grows to fit.
                table.AddFile(a.letter, a.file, 0);
                growing.insert({a.letter, a.file});
                f = table.Find(a.letter, a.file);
            }
            const size_t needWords = firstWord + wordCount;
            if (needWords > f->words.size()) {
                if (!growing.count({a.letter, a.file}))
                    throw std::invalid_argument("values run past the end of " + f->Name() + " (" +
                                                std::to_string(f->elements) + " elements)");
                // Rounds up to whole elements: 7 words at 3 words per element gives 3 elements.
                const size_t elements = (needWords + info->wordsPerElement - 1) / info->wordsPerElement;
                if (elements > 65536) throw std::invalid_argument("at most 65536 elements in a file");
                // The file is re-added with the larger size, and f is fetched again rather than
                // kept across AddFile.
                table.AddFile(a.letter, a.file, uint32_t(elements));
                f = table.Find(a.letter, a.file);
            }
            if (a.bit >= 0) {
                const uint16_t v = ParseWord(values[0]);
                if (v > 1) throw std::invalid_argument("a bit takes 0 or 1");
                uint16_t& w = f->words[firstWord];
                // Sets or clears one bit of the addressed word and leaves the other bits alone.
                w = static_cast<uint16_t>(v ? (w | (1u << a.bit)) : (w & ~(1u << a.bit)));
                continue;
            }
            for (size_t i = 0; i < values.size(); ++i) {
                if (isFloat) {
                    const Plc3Float p = EncodePlc3Float(ParseReal(values[i]));
                    // Each float is stored as two consecutive words, word0 first.
                    f->words[firstWord + 2 * i] = p.word0;
                    f->words[firstWord + 2 * i + 1] = p.word1;
                } else {
                    f->words[firstWord + i] = ParseWord(values[i]);
                }
            }
        } catch (const std::exception& e) {
            // Every error on a line, including those from the address parser and the table, is
            // rethrown with the source name and line number.
            throw std::runtime_error(name + ":" + std::to_string(lineNo) + ": " + e.what());
        }
    }
}

void ApplyPresetFile(const std::string& path, DataTable& table) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot open");
    ApplyPreset(in, table, path);
}

void ApplyStationPreset(std::istream& in, std::vector<std::pair<uint8_t, DataTable>>& tables, const std::string& name) {
    // Each station gets the file with the other sections' lines blanked, so
    // that messages keep the file's line numbers.
    std::vector<std::string> lines;
    std::vector<long> owner;  // -1: every station
    long current = -1;
    int lineNo = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++lineNo;
        // With no '#', find gives npos and substr keeps the whole line.
        std::string line = raw.substr(0, raw.find('#'));
        line = Trim(line);
        if (!line.empty() && line.front() == '[') {
            // A header without a closing ']' gets empty inner text and is refused below.
            std::string inner = line.back() == ']' ? Trim(line.substr(1, line.size() - 2)) : "";
            std::istringstream words(inner);
            std::string word, number, extra;
            words >> word >> number;
            if (word != "station" || (words >> extra) || number.empty() || number.size() > 3 ||
                number.find_first_not_of("0123456789") != std::string::npos || std::stoul(number) > 255)
                throw std::runtime_error(name + ":" + std::to_string(lineNo) + ": expected '[station N]', N 0-255");
            current = long(std::stoul(number));
            bool served = false;
            // Only stations that have a table may be named.
            for (const auto& t : tables) served |= t.first == current;
            if (!served)
                throw std::runtime_error(name + ":" + std::to_string(lineNo) + ": station " + number +
                                         " is not served (give it with --station)");
            // The header becomes an empty line owned by no station (-2), keeping the line count.
            lines.emplace_back();
            owner.push_back(-2);
            continue;
        }
        // The untrimmed line is kept, since ApplyPreset strips comments and spaces itself; lines
        // before any header (owner -1) go to every station.
        lines.push_back(raw);
        owner.push_back(current);
    }
    for (auto& [station, table] : tables) {
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (owner[i] == -1 || owner[i] == station) text += lines[i];
            text += '\n';
        }
        std::istringstream one(text);
        // An error throws out of the loop, so stations after the failing one are left unfilled.
        ApplyPreset(one, table, name);
    }
}

void ApplyStationPresetFile(const std::string& path, std::vector<std::pair<uint8_t, DataTable>>& tables) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot open");
    ApplyStationPreset(in, tables, path);
}

}  // namespace plc3sim
