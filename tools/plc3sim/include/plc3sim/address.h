// Logical binary addresses as the controller receives them, and the text
// form people use for the same places (N7:0, T4:2.ACC, F8:3, B3:10/13).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "plc3sim/codec.h"

namespace plc3sim {

constexpr uint8_t kMaskFileElement = 0x2C;      // section, file, element
constexpr uint8_t kMaskFileElementSub = 0x3C;   // ... and sub-element

// Sub-element words of a timer or counter element.
enum SubElement : uint8_t { kControl = 0, kPreset = 1, kAccumulated = 2 };

struct SectionInfo {
    char letter;
    uint8_t section;
    uint8_t wordsPerElement;   // T and C: 3 sub-element words; F: 2 words
    bool subElementAddress;    // addressed with mask byte 0x3C
};

const SectionInfo* SectionByLetter(char letter);   // upper or lower case
const SectionInfo* SectionByNumber(uint8_t section);

struct LogicalAddress {
    uint8_t mask = kMaskFileElement;
    uint8_t section = 0;
    uint16_t file = 0;
    uint16_t element = 0;
    uint8_t subElement = 0;  // meaningful with mask 0x3C only

    bool HasSubElement() const { return mask == kMaskFileElementSub; }
    char Letter() const;  // '?' for a section number no file type uses
    bool operator==(const LogicalAddress& o) const {
        return mask == o.mask && section == o.section && file == o.file && element == o.element &&
               (!HasSubElement() || subElement == o.subElement);
    }
};

// Decodes the address at bytes[0..length). On success returns it and sets
// consumed; returns nothing for an unknown mask byte or a cut-off address.
std::optional<LogicalAddress> DecodeAddress(const uint8_t* bytes, size_t length, size_t& consumed);

// The wire form: file and element take one byte up to 254, else 0xFF and a
// 16-bit value.
Bytes EncodeAddress(const LogicalAddress& address);

// "N7:0", "F8:3", "T4:2.ACC" (sub-elements of T and C by name, of others by
// number).
std::string FormatAddress(const LogicalAddress& address);

// Text form used by presets and the test API:
//   <letter><file>:<element>[.<sub>][/<bit>]
// where sub is 0-2 or CTL/PRE/ACC (T and C only) and bit is 0-15.
struct TextAddress {
    char letter = 'N';
    uint16_t file = 0;
    uint16_t element = 0;
    uint8_t subElement = 0;
    int bit = -1;
};
// Throws std::invalid_argument with a reason.
TextAddress ParseTextAddress(const std::string& text);

}  // namespace plc3sim
