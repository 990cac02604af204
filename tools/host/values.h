// Values of points as text: words shown signed and in hex, floats that read
// back exactly, bits; and the parsing of what a user or a configuration gives.
#ifndef KOVLYN_TOOLS_HOST_VALUES_H
#define KOVLYN_TOOLS_HOST_VALUES_H

#include <cstdint>
#include <optional>
#include <string>

#include "points.h"

namespace kovhost {

// One value read or to be written.
struct Value {
    uint16_t word = 0; // a word or a bit (0/1)
    float real = 0.0f; // a float (file type F)
};

// A 16-bit word as "-5 (0xFFFB)".
std::string FormatWord(uint16_t word);
// A float with enough digits to read back the same value; always shows it is
// a float ("0.0", "-12.5", "1e+20").
std::string FormatFloat(float value);
// A bit as "0" or "1".
std::string FormatBit(uint16_t bit);

// Parses a word value: decimal -32768..65535, or hex with 0x. Empty on error.
std::optional<uint16_t> ParseWord(const std::string &text);
std::optional<float> ParseFloat(const std::string &text);
std::optional<uint16_t> ParseBit(const std::string &text);

// Formats a value read from a point, by its kind: bit, float or word.
std::string FormatValue(const Point &p, const Value &v);
// Parses the text of a value for a point; on failure says why in `error`.
bool ParseValue(const Point &p, const std::string &text, Value &out, std::string &error);

} // namespace kovhost

#endif
