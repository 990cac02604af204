// Values for scripts: one JSON object a line, and CSV rows. Small writers of
// our own (no JSON library in the host library), with the escaping both need.
#ifndef KOVLYN_TOOLS_HOST_OUTPUT_H
#define KOVLYN_TOOLS_HOST_OUTPUT_H

#include <chrono>
#include <string>
#include <vector>

#include "points.h"
#include "values.h"

namespace kovhost {

// A JSON string literal, quotes included.
std::string JsonString(const std::string &s);

// Builds one JSON object: {"key": value, ...} in the order added.
class JsonLine {
public:
    JsonLine &Text(const std::string &key, const std::string &value);
    JsonLine &Number(const std::string &key, double value);
    JsonLine &Integer(const std::string &key, long long value);
    JsonLine &Bool(const std::string &key, bool value);
    JsonLine &Null(const std::string &key);
    // A value already in JSON.
    JsonLine &Raw(const std::string &key, const std::string &json);
    std::string str() const { return "{" + body_ + "}"; }

private:
    void Key(const std::string &key);
    std::string body_;
};

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string &s);
std::string CsvRow(const std::vector<std::string> &fields);

// A value as JSON: a word as its signed number, a float as a number, a bit 0 or 1.
std::string ValueJson(const Point &p, const Value &v);
// A value as plain text for CSV: the same numbers, no hex.
std::string ValuePlain(const Point &p, const Value &v);

// The wall-clock time of a steady-clock moment, ISO 8601 UTC with milliseconds.
std::string UtcTime(std::chrono::steady_clock::time_point t);
std::string UtcNow();

} // namespace kovhost

#endif
