// One trace line; see line.h.
#include "trace/line.h"

#include "serial/platform_trace.h"

namespace kov {
namespace {

const char kHexDigits[] = "0123456789ABCDEF";

} // namespace

// Each input byte becomes one character or three, which is why out needs 3 * size + 1 bytes.
// Stopping at size as well as at a NUL also ends a name field that fills every byte. For example,
// "COM 1" becomes "COM%201".
void EscapeTraceName(const char *name, uint32_t size, char *out)
{
    uint32_t o = 0;
    for (uint32_t i = 0; i < size && name[i] != '\0'; ++i) {
        const uint8_t c = static_cast<uint8_t>(name[i]);
        if (c > 0x20 && c < 0x7F && c != '%' && c != '=') {
            out[o++] = static_cast<char>(c);
        } else {
            out[o++] = '%';
            out[o++] = kHexDigits[c >> 4];
            out[o++] = kHexDigits[c & 0xF];
        }
    }
    // An empty name still yields a token, so a field is never left with nothing after its '='.
    if (o == 0) {
        out[o++] = '%';
        out[o++] = '0';
        out[o++] = '0';
    }
    out[o] = '\0';
}

TraceLine::TraceLine(const char *port, const char *event)
{
    Text("kt=1");
    Field("t", PlatformMonotonicMicros());
    Field("port", port);
    Field("ev", event);
}

// Like Char, this stops at kTraceLineSize - 1, so the last byte of text_ stays free for the line
// feed that Emit adds.
void TraceLine::Text(const char *text)
{
    while (*text != '\0' && length_ < kTraceLineSize - 1)
        text_[length_++] = *text++;
}

void TraceLine::Char(char c)
{
    if (length_ < kTraceLineSize - 1)
        text_[length_++] = c;
}

void TraceLine::Unsigned(uint64_t value)
{
    // Twenty digits hold the largest uint64_t. The do-while writes "0" for zero; digits are
    // collected lowest first and then emitted in reverse.
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        Char(digits[--n]);
}

void TraceLine::Digits(uint32_t value, int width)
{
    char digits[10];
    // Zero-pads from the right and drops digits above width: Digits(7, 2) gives "07" and
    // Digits(123, 2) gives "23". width must not exceed 10.
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    for (int i = 0; i < width; ++i)
        Char(digits[i]);
}

void TraceLine::HexByte(uint8_t b)
{
    Char(kHexDigits[b >> 4]);
    Char(kHexDigits[b & 0xF]);
}

void TraceLine::Key(const char *key)
{
    Char(' ');
    Text(key);
    Char('=');
}

void TraceLine::Field(const char *key, uint64_t value)
{
    Key(key);
    Unsigned(value);
}

void TraceLine::Field(const char *key, const char *value)
{
    Key(key);
    Text(value);
}

void TraceLine::SignedField(const char *key, int64_t value)
{
    Key(key);
    if (value < 0) {
        Char('-');
        // Negating value + 1 before adding 1 keeps INT64_MIN from overflowing: -5 gives 4 + 1 = 5.
        Unsigned(static_cast<uint64_t>(-(value + 1)) + 1);
    } else {
        Unsigned(static_cast<uint64_t>(value));
    }
}

void TraceLine::ByteField(const char *key, uint32_t value)
{
    Key(key);
    Text("0x");
    HexByte(static_cast<uint8_t>(value));
}

void TraceLine::UtcField(const char *key, uint64_t micros)
{
    const uint64_t seconds = micros / 1000000u;
    const int64_t days = static_cast<int64_t>(seconds / 86400u);
    const uint32_t inDay = static_cast<uint32_t>(seconds % 86400u);
    // Civil date from a day count, by 400-year eras starting on 1 March.
    const int64_t z = days + 719468;
    // Traced for micros 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day 1, month 1,
    // year 369 + 1600 + 1 = 1970.
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    Key(key);
    Digits(static_cast<uint32_t>(year), 4);
    Char('-');
    Digits(static_cast<uint32_t>(month), 2);
    Char('-');
    Digits(static_cast<uint32_t>(day), 2);
    Char('T');
    Digits(inDay / 3600, 2);
    Char(':');
    Digits(inDay / 60 % 60, 2);
    Char(':');
    Digits(inDay % 60, 2);
    Char('.');
    Digits(static_cast<uint32_t>(micros % 1000000u), 6);
    Char('Z');
}

void TraceLine::Hex(const uint8_t *bytes, int32_t count)
{
    if (count < 0)
        count = 0;
    Field("len", static_cast<uint64_t>(count));
    // " shown=NNNN hex=" and the line feed must fit after the bytes.
    const uint32_t room = kTraceLineSize - 1 - length_;
    // Each byte after the first takes three characters with its space. For example, length_ 100
    // leaves room 1947 and fits 642, so a 555-byte frame is shown whole.
    const uint32_t fits = room > 20 ? (room - 20) / 3 : 0;
    const uint32_t shown = static_cast<uint32_t>(count) < fits ? static_cast<uint32_t>(count) : fits;
    if (shown < static_cast<uint32_t>(count))
        Field("shown", shown);
    Text(" hex=");
    for (uint32_t i = 0; i < shown; ++i) {
        if (i != 0)
            Char(' ');
        HexByte(bytes[i]);
    }
}

void TraceLine::Emit(KovHandle sink)
{
    // length_ is at most kTraceLineSize - 1 here, so the feed lands in the last byte at worst. The
    // text is not NUL-terminated; length_ carries its size.
    text_[length_++] = '\n';
    PlatformTraceWrite(sink, text_, length_);
}

} // namespace kov
