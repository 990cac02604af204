// Commands 3 and 4 against any text. Input: a kind byte, a count byte, then
// the text (cut at the first NUL).
//
// Checked: the result is 0, 1 or 2; nothing outside the record changes; the
// text pointer and the in-fields stay; an accepted text spells the values
// that came back (station in hex, file type, file, element in decimal or, for
// I and O, octal), within their ranges.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kovlyn/kovlyn.h"

extern "C" __attribute__((visibility("default"))) void err(int, const char *, ...) {}

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

int32_t Digits(const std::string &columns, size_t first, size_t width, int base)
{
    int32_t v = 0;
    for (size_t i = first; i < first + width; ++i)
        v = v * base + (columns[i] - '0');
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const uint32_t kKinds[] = {0, KOV_KIND_BIT, KOV_KIND_FLOAT, 1, 0xFFFFFFFFu};
    const uint32_t kind = kKinds[data[0] % 5];
    const int command = data[0] & 0x80 ? KOV_CMD_CHECK_BLOCK : KOV_CMD_PARSE_ADDRESS;
    const int32_t count = int32_t(int8_t(data[1])) * 2;
    // The text in a block of exactly its size, so that reading past its end shows.
    std::vector<char> text(data + 2, data + size);
    text.push_back('\0');
    const std::string s(text.data());

    fuzz::Guarded<PointDefinition> point;
    std::memset(&point.value, 0x5A, sizeof point.value);
    point.value.addressText = text.data();
    point.value.kind = kind;
    point.value.count = count;
    fuzz::Guarded<ChannelBlock> channel;
    channel.value = ChannelBlock{};
    const ChannelBlock channelBefore = channel.value;
    DriverRequest request{};
    request.channel = &channel.value;
    request.command = command;
    request.params = &point.value;
    const int32_t result = KovMain(&request);

    FUZZ_CHECK(fuzz::IsResult(result), "result outside 0..2");
    FUZZ_CHECK(point.Intact() && channel.Intact(), "bytes around the records changed");
    FUZZ_CHECK(std::memcmp(&channel.value, &channelBefore, sizeof channelBefore) == 0, "the channel changed");
    FUZZ_CHECK(point.value.addressText == text.data() && point.value.kind == kind && point.value.count == count,
               "an in-field changed");
    if (result != KOV_OK)
        return 0;

    // Accepted: the 13 columns, upper-cased and padded, spell the values.
    FUZZ_CHECK(s.size() <= 13 || s.find_first_not_of(' ', 13) == std::string::npos,
               "accepted text with characters after column 12");
    std::string c = s.substr(0, 13);
    for (char &ch : c)
        ch = Upper(ch);
    c.resize(13, ' ');
    const char type = c[2];
    FUZZ_CHECK(std::strchr("ABNDFIOTC", type) != nullptr && type != '\0', "unknown file type accepted");
    const bool octal = type == 'I' || type == 'O';
    const bool timer = type == 'T' || type == 'C';
    for (size_t i = 0; i < 10; ++i)
        if (i != 2)
            FUZZ_CHECK(c[i] >= '0' && c[i] <= (octal && i >= 6 ? '7' : '9'), "accepted a non-digit");
    FUZZ_CHECK(point.value.station == Digits(c, 0, 2, 16) && point.value.station <= 63, "station");
    FUZZ_CHECK(point.value.fileType == type, "file type");
    const uint32_t file = uint32_t(Digits(c, 3, 3, 10));
    const uint32_t element = uint32_t(Digits(c, 6, 4, octal ? 8 : 10));
    const uint32_t sub = timer ? uint32_t(c[10] - '0') : 3;
    FUZZ_CHECK(!timer || sub <= 2, "sub-element");
    FUZZ_CHECK(point.value.packedAddress == (element | file << 16 | sub << 28), "packed address");
    FUZZ_CHECK(point.value.elementBits == (type == 'F' ? 32 : 16), "element width");
    if (command == KOV_CMD_CHECK_BLOCK) {
        FUZZ_CHECK(count <= KOV_MAX_BLOCK, "block longer than 120 accepted");
        FUZZ_CHECK(c[11] == ' ', "block start with a bit");
        return 0;
    }
    const size_t bitColumn = timer ? 11 : 10;
    const std::string bitText = c.substr(bitColumn, 2);
    if (kind == KOV_KIND_BIT) {
        FUZZ_CHECK(point.value.bitNumber >= 0 && point.value.bitNumber <= 15, "bit number out of range");
        FUZZ_CHECK(!timer || sub == 0, "a timer bit outside the control word");
        int32_t spelled = 0;
        for (char ch : bitText)
            if (ch != ' ')
                spelled = spelled * (octal ? 8 : 10) + (ch - '0');
        FUZZ_CHECK(bitText != "  " && spelled == point.value.bitNumber, "bit number");
    } else {
        FUZZ_CHECK(point.value.bitNumber == KOV_NO_BIT && bitText == "  ", "a bit on a whole-value point");
        FUZZ_CHECK(type != 'F' || kind == KOV_KIND_FLOAT, "a float file accepted as a word point");
    }
    return 0;
}
