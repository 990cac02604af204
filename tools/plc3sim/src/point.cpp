/*
 * Parses text naming a data-table point, a station plus a logical address, and formats it back.
 * ParsePoint accepts two forms. The first is a fixed-column form of up to 13 characters with two
 * leading station digits and no ':' or '/', handled by ParseColumns. The second is
 * 'station/address' or a plain address, passed to ParseTextAddress with a default station. Text
 * and TableText print the letter, file and element, adding the sub-element and bit when present.
 */
#include "plc3sim/point.h"

#include <cctype>
#include <stdexcept>

namespace plc3sim {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Point ParseColumns(const std::string& given) {
    // Throws with the column at fault; the Point return type lets it be used in return statements.
    auto fail = [&](size_t column, const std::string& why) -> Point {
        throw std::invalid_argument("point '" + given + "': column " + std::to_string(column) + ": " + why);
    };
    std::string text = given;
    if (text.size() > 13) return fail(13, "the text has 13 columns at most");
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string raw = text;
    // Padding to 13 columns lets fixed positions be read without bounds checks, while raw keeps
    // the unpadded text for the trailing check.
    text.resize(13, ' ');
    Point p;
    // The two station columns are weighted like hexadecimal digits, so '39' gives 3*16+9 = 57;
    // ParsePoint has already checked that both are 0-9.
    const unsigned station = unsigned(text[0] - '0') * 16 + unsigned(text[1] - '0');
    if (station > 0x3F) return fail(0, "station above 63 (the digits are read as hexadecimal, 39 is 57)");
    p.station = uint8_t(station);
    const SectionInfo* info = SectionByLetter(text[2]);
    // The letter must be a known section and also one of the letters this form allows.
    if (!info || std::string("ABNDFIOTC").find(text[2]) == std::string::npos)
        return fail(2, "expected a file type A B N D F I O T C");
    p.address.letter = info->letter;
    const bool octal = text[2] == 'I' || text[2] == 'O';
    unsigned file = 0, element = 0;
    // Columns 3-5 hold the decimal file number and columns 6-9 the element.
    for (size_t i = 3; i < 6; ++i) {
        if (!IsDigit(text[i])) return fail(i, "expected a digit of the file number");
        file = file * 10 + unsigned(text[i] - '0');
    }
    for (size_t i = 6; i < 10; ++i) {
        if (!IsDigit(text[i]) || (octal && text[i] > '7'))
            return fail(i, octal ? "expected an octal digit of the element" : "expected a digit of the element");
        element = element * (octal ? 8 : 10) + unsigned(text[i] - '0');
    }
    p.address.file = uint16_t(file);
    p.address.element = uint16_t(element);
    size_t bitColumn = 10;
    // Sections with sub-elements use column 10 for it, shifting the bit to columns 11-12.
    if (info->subElementAddress) {
        if (text[10] < '0' || text[10] > '2') return fail(10, "expected the sub-element 0 (control), 1 (PRE) or 2 (ACC)");
        p.address.subElement = uint8_t(text[10] - '0');
        bitColumn = 11;
    }
    const char hi = text[bitColumn], lo = text[bitColumn + 1];
    if (hi != ' ' || lo != ' ') {
        if (text[2] == 'F') return fail(bitColumn, "a floating-point value has no bits");
        if (hi != ' ' && hi != '0' && hi != '1') return fail(bitColumn, "expected 0, 1 or a space");
        if (lo == ' ' || lo < '0' || lo > '7') return fail(bitColumn + 1, "expected a digit 0-7");
        // The bit is a tens digit (0 or 1) and a unit digit (0-7): '12' is bit 12 in decimal
        // sections and 1*8+2 = 10 in octal ones.
        const unsigned tens = hi == '1' ? 1 : 0;
        p.address.bit = int(tens * (octal ? 8 : 10) + unsigned(lo - '0'));
        if (p.address.bit > 15) return fail(bitColumn, "bit above 15");
        if (info->subElementAddress && p.address.subElement != kControl)
            return fail(10, "a bit of a timer or counter lies in its control word (sub-element 0)");
    }
    // Anything but spaces after the bit columns is refused; raw is checked because padding only
    // added spaces.
    for (size_t i = bitColumn + 2; i < raw.size(); ++i)
        if (raw[i] != ' ') return fail(i, "unexpected text");
    return p;
}

}  // namespace

std::string Point::TableText() const {
    std::string s = std::string(1, address.letter) + std::to_string(address.file) + ":" + std::to_string(address.element);
    const SectionInfo* info = SectionByLetter(address.letter);
    if (info && info->subElementAddress) s += "." + std::to_string(address.subElement);
    if (address.bit >= 0) s += "/" + std::to_string(address.bit);
    return s;
}

std::string Point::Text() const { return std::to_string(station) + "/" + TableText(); }

Point ParsePoint(const std::string& text, uint8_t defaultStation) {
    // Two leading digits with no ':' or '/' select the column form.
    if (text.size() >= 2 && IsDigit(text[0]) && IsDigit(text[1]) && text.find_first_of(":/") == std::string::npos)
        return ParseColumns(text);
    Point p;
    p.station = defaultStation;
    std::string rest = text;
    const size_t slash = text.find('/');
    // A station prefix is taken only if the text starts with a digit and the slash comes before
    // any colon, so the bit slash in N7:0/3 stays in the address.
    if (slash != std::string::npos && slash > 0 && IsDigit(text[0]) && text.find(':') > slash) {
        const std::string st = text.substr(0, slash);
        if (st.size() > 3 || st.find_first_not_of("0123456789") != std::string::npos || std::stoul(st) > 255)
            throw std::invalid_argument("point '" + text + "': station '" + st + "' is not 0-255");
        p.station = uint8_t(std::stoul(st));
        rest = text.substr(slash + 1);
    }
    p.address = ParseTextAddress(rest);
    return p;
}

}  // namespace plc3sim
