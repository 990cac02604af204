/*
 * Converts point values between text and the Value struct: words shown signed with their hex,
 * floats marked as floats, bits as 0 or 1. The parsers refuse anything not fully consumed or out
 * of range. FormatValue and ParseValue choose bit, float or word form from the point's bit number
 * and file type.
 */
#include "values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace kovhost {

std::string FormatWord(uint16_t word)
{
    return fmt::format("{} (0x{:04X})", static_cast<int16_t>(word), word);
}

std::string FormatFloat(float value)
{
    std::string text = fmt::format("{}", value);
    // Shortest round-trip text. A result made only of digits and a minus gets '.0', so 3.0f shows
    // as '3.0' while '1e+20' stays.
    if (text.find_first_not_of("-0123456789") == std::string::npos)
        text += ".0";
    return text;
}

std::string FormatBit(uint16_t bit) { return bit ? "1" : "0"; }

std::optional<uint16_t> ParseWord(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    const char *s = text.c_str();
    char *end = nullptr;
    errno = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // The digit check after 0x stops strtoul from accepting a sign or spaces there.
        if (!std::isxdigit(static_cast<unsigned char>(text[2])))
            return std::nullopt;
        const unsigned long v = std::strtoul(s + 2, &end, 16);
        if (*end != '\0' || errno != 0 || v > 0xFFFF)
            return std::nullopt;
        return static_cast<uint16_t>(v);
    }
    const long v = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || errno != 0 || v < -32768 || v > 65535)
        return std::nullopt;
    // Negatives wrap to two's complement: -5 becomes 0xFFFB.
    return static_cast<uint16_t>(v & 0xFFFF);
}

std::optional<float> ParseFloat(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const float v = std::strtof(text.c_str(), &end);
    if (*end != '\0' || end == text.c_str() || !std::isfinite(v) || errno == ERANGE)
        return std::nullopt;
    return v;
}

std::optional<uint16_t> ParseBit(const std::string &text)
{
    if (text == "0")
        return 0;
    if (text == "1")
        return 1;
    return std::nullopt;
}

std::string FormatValue(const Point &p, const Value &v)
{
    // The bit number is tested before the file type, so it picks the bit form even in an F file.
    if (p.info.bitNumber != 255)
        return FormatBit(v.word);
    if (p.info.fileType == 'F')
        return FormatFloat(v.real);
    return FormatWord(v.word);
}

bool ParseValue(const Point &p, const std::string &text, Value &out, std::string &error)
{
    // Only the member for the point's kind is written; the other keeps its earlier value.
    if (p.info.bitNumber != 255) {
        auto bit = ParseBit(text);
        if (!bit) {
            error = fmt::format("'{}' is not a bit value: use 0 or 1", text);
            return false;
        }
        out.word = *bit;
        return true;
    }
    if (p.info.fileType == 'F') {
        auto real = ParseFloat(text);
        if (!real) {
            error = fmt::format("'{}' is not a finite floating-point value", text);
            return false;
        }
        out.real = *real;
        return true;
    }
    auto word = ParseWord(text);
    if (!word) {
        error = fmt::format("'{}' is not a word value: use -32768..65535 or 0x0000..0xFFFF", text);
        return false;
    }
    out.word = *word;
    return true;
}

} // namespace kovhost
