/*
 * Escapes text for JSON and CSV, builds one JSON object a line with JsonLine, formats point values
 * for both, and turns steady-clock moments into UTC timestamps. Each JsonLine adder goes through
 * Key, which places the commas, so str() can wrap the body in braces at any time.
 */
#include "output.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace kovhost {

std::string JsonString(const std::string &s)
{
    std::string out = "\"";
    for (const char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (u < 0x20 || u == 0x7F)
            out += fmt::format("\\u{:04x}", u);
        else
            out += c; // UTF-8 passes through
    }
    return out + "\"";
}

void JsonLine::Key(const std::string &key)
{
    // A comma goes before every key but the first. A key added twice appears twice.
    if (!body_.empty())
        body_ += ",";
    body_ += JsonString(key) + ":";
}

JsonLine &JsonLine::Text(const std::string &key, const std::string &value)
{
    Key(key);
    body_ += JsonString(value);
    return *this;
}

JsonLine &JsonLine::Number(const std::string &key, double value)
{
    Key(key);
    // JSON has no infinities or NaN.
    body_ += std::isfinite(value) ? fmt::format("{}", value) : "null";
    return *this;
}

JsonLine &JsonLine::Integer(const std::string &key, long long value)
{
    Key(key);
    body_ += fmt::format("{}", value);
    return *this;
}

JsonLine &JsonLine::Bool(const std::string &key, bool value)
{
    Key(key);
    body_ += value ? "true" : "false";
    return *this;
}

JsonLine &JsonLine::Null(const std::string &key)
{
    Key(key);
    body_ += "null";
    return *this;
}

JsonLine &JsonLine::Raw(const std::string &key, const std::string &json)
{
    Key(key);
    // Inserted exactly as given, with no check that it is JSON.
    body_ += json;
    return *this;
}

std::string CsvField(const std::string &s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (const char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string CsvRow(const std::vector<std::string> &fields)
{
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i)
        row += (i ? "," : "") + CsvField(fields[i]);
    return row;
}

std::string ValuePlain(const Point &p, const Value &v)
{
    // 255 means the point is not a bit. For a bit point, any non-zero word prints 1.
    if (p.info.bitNumber != 255)
        return v.word ? "1" : "0";
    if (p.info.fileType == 'F')
        return std::isfinite(v.real) ? fmt::format("{}", v.real) : "";
    // Words print as signed numbers: 0xFFFF gives -1.
    return fmt::format("{}", static_cast<int16_t>(v.word));
}

std::string ValueJson(const Point &p, const Value &v)
{
    const std::string plain = ValuePlain(p, v);
    return plain.empty() ? "null" : plain;
}

std::string UtcTime(std::chrono::steady_clock::time_point t)
{
    using namespace std::chrono;
    // The steady moment is moved to wall time by subtracting its age from the current wall clock.
    // A wall-clock change between that moment and now shifts the result.
    const auto wall = system_clock::now() - duration_cast<system_clock::duration>(steady_clock::now() - t);
    const auto ms = duration_cast<milliseconds>(wall.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &secs);
#else
    gmtime_r(&secs, &tm);
#endif
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
}

std::string UtcNow() { return UtcTime(std::chrono::steady_clock::now()); }

} // namespace kovhost
