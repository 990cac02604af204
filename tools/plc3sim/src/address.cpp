/*
 * Converts logical data-table addresses between a binary form and text, using one table that links
 * each file type letter to its section entry. DecodeAddress reads a mask, a section, file and
 * element in a variable-width field, and an optional sub-element byte. EncodeAddress writes the
 * same layout back. FormatAddress prints a decoded address, and ParseTextAddress reads letter,
 * file, colon, element, optional sub-element and optional /bit, throwing std::invalid_argument on
 * any error.
 */
#include "plc3sim/address.h"

#include <cctype>
#include <stdexcept>

namespace plc3sim {
namespace {

// Each letter appears once, so the first match in SectionByLetter is the only one.
constexpr SectionInfo kSections[] = {
    {'A', 9, 1, false}, {'B', 8, 1, false}, {'C', 4, 3, true},  {'D', 7, 1, false},
    {'F', 6, 2, false}, {'H', 10, 1, false}, {'I', 2, 1, false}, {'N', 5, 1, false},
    {'O', 1, 1, false}, {'S', 13, 1, false}, {'T', 3, 3, true},
};

// Reads a 1-byte field, or 0xFF and a 16-bit little-endian value.
bool ReadField(const uint8_t* bytes, size_t length, size_t& pos, uint16_t& value) {
    if (pos >= length) return false;
    // On failure pos is left unchanged. Example: bytes FF 2C 01 give 300 and advance pos by 3,
    // while a lone 2A gives 42 and advances pos by 1.
    if (bytes[pos] != 0xFF) {
        value = bytes[pos++];
        return true;
    }
    if (pos + 3 > length) return false;
    value = static_cast<uint16_t>(bytes[pos + 1] | (bytes[pos + 2] << 8));
    pos += 3;
    return true;
}

void WriteField(Bytes& out, uint16_t value) {
    // 255 itself is escaped, because a single 0xFF byte would be read back as the escape marker.
    if (value <= 254) {
        out.push_back(static_cast<uint8_t>(value));
    } else {
        out.push_back(0xFF);
        out.push_back(static_cast<uint8_t>(value & 0xFF));
        out.push_back(static_cast<uint8_t>(value >> 8));
    }
}

const char* kSubNames[] = {"CTL", "PRE", "ACC"};

}  // namespace

const SectionInfo* SectionByLetter(char letter) {
    // Matching ignores case, so n and N find the same entry.
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const auto& s : kSections)
        if (s.letter == up) return &s;
    return nullptr;
}

const SectionInfo* SectionByNumber(uint8_t section) {
    for (const auto& s : kSections)
        if (s.section == section) return &s;
    return nullptr;
}

char LogicalAddress::Letter() const {
    const SectionInfo* s = SectionByNumber(section);
    return s ? s->letter : '?';
}

std::optional<LogicalAddress> DecodeAddress(const uint8_t* bytes, size_t length, size_t& consumed) {
    LogicalAddress a;
    size_t pos = 0;
    if (length < 2) return std::nullopt;
    a.mask = bytes[pos++];
    // Any mask other than these two is rejected before a field is read.
    if (a.mask != kMaskFileElement && a.mask != kMaskFileElementSub) return std::nullopt;
    a.section = bytes[pos++];
    if (!ReadField(bytes, length, pos, a.file)) return std::nullopt;
    if (!ReadField(bytes, length, pos, a.element)) return std::nullopt;
    if (a.HasSubElement()) {
        if (pos >= length) return std::nullopt;
        a.subElement = bytes[pos++];
    }
    // consumed is written only on success, so a caller can step past exactly the address bytes
    // inside a longer message.
    consumed = pos;
    return a;
}

Bytes EncodeAddress(const LogicalAddress& a) {
    Bytes out{a.mask, a.section};
    WriteField(out, a.file);
    WriteField(out, a.element);
    if (a.HasSubElement()) out.push_back(a.subElement);
    return out;
}

std::string FormatAddress(const LogicalAddress& a) {
    std::string s;
    const SectionInfo* info = SectionByNumber(a.section);
    if (info)
        s += info->letter;
    else
        s += "S#" + std::to_string(a.section) + "/";
    s += std::to_string(a.file) + ":" + std::to_string(a.element);
    if (a.HasSubElement()) {
        // Sub-elements 0 to 2 of a section flagged for sub-element names print as CTL, PRE or ACC.
        // Any other value prints as a number, such as .7.
        if (info && info->subElementAddress && a.subElement < 3)
            s += std::string(".") + kSubNames[a.subElement];
        else
            s += "." + std::to_string(a.subElement);
    }
    return s;
}

TextAddress ParseTextAddress(const std::string& text) {
    // fail always throws. Its TextAddress return type only lets call sites write return fail(...).
    auto fail = [&](const std::string& why) -> TextAddress {
        throw std::invalid_argument("bad address '" + text + "': " + why);
    };
    size_t pos = 0;
    auto number = [&](unsigned long max, const char* what) -> unsigned long {
        size_t start = pos;
        unsigned long v = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            v = v * 10 + unsigned(text[pos] - '0');
            // The limit is checked after each digit, so v cannot overflow. For example, 70000 as a
            // file number fails at the fifth digit.
            if (v > max) fail(std::string(what) + " above " + std::to_string(max));
            ++pos;
        }
        if (pos == start) fail(std::string("missing ") + what);
        return v;
    };
    TextAddress t;
    if (text.empty()) return fail("empty");
    const SectionInfo* info = SectionByLetter(text[0]);
    if (!info) return fail("unknown file type letter");
    t.letter = info->letter;
    pos = 1;
    t.file = static_cast<uint16_t>(number(65535, "file number"));
    if (pos >= text.size() || text[pos] != ':') return fail("expected ':' after the file number");
    ++pos;
    t.element = static_cast<uint16_t>(number(65535, "element"));
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::string sub;
        while (pos < text.size() && std::isalnum(static_cast<unsigned char>(text[pos])))
            sub += static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos++])));
        // Only a single digit 0 to 2 or one of the three names matches, so 00 or CTRL fail.
        if (sub == "CTL" || sub == "0")
            t.subElement = kControl;
        else if (sub == "PRE" || sub == "1")
            t.subElement = kPreset;
        else if (sub == "ACC" || sub == "2")
            t.subElement = kAccumulated;
        else
            return fail("sub-element must be 0-2, CTL, PRE or ACC");
        // A three-character sub can only be a name, since the digit forms are one character.
        // Numeric forms pass this check and meet only the range check below.
        if (sub.size() == 3 && !info->subElementAddress) return fail("named sub-elements are for T and C only");
        if (t.subElement >= info->wordsPerElement) return fail("sub-element out of range for this file type");
    }
    if (pos < text.size() && text[pos] == '/') {
        ++pos;
        t.bit = static_cast<int>(number(15, "bit number"));
    }
    // Example: n7:3/15 gives letter N, file 7, element 3 and bit 15. Any text left over fails
    // here.
    if (pos != text.size()) return fail("unexpected '" + text.substr(pos) + "'");
    return t;
}

}  // namespace plc3sim
