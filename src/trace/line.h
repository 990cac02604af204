// The text of one trace line (docs/wire-trace.md): built on the stack and
// written with one append, so that lines of several threads never mix.
#ifndef KOVLYN_TRACE_LINE_H
#define KOVLYN_TRACE_LINE_H

#include <stdint.h>

#include "kovlyn/kovlyn.h"

namespace kov {

// Long enough for the largest frame (555 bytes) as hex and every field.
constexpr uint32_t kTraceLineSize = 2048;

// Room for a port name field of 12 bytes (a host may leave out the NUL),
// each byte escaped as %XX at worst.
constexpr uint32_t kTracePortSize = 3 * 12 + 1;

// Writes name (at most size bytes, up to a NUL) as one token: bytes outside
// 0x21..0x7E, '%' and '=' become %XX; an empty name is %00. out needs
// 3 * size + 1 bytes.
void EscapeTraceName(const char *name, uint32_t size, char *out);

// Text that does not fit is dropped; Hex() keeps room for the line's end.
class TraceLine {
public:
    // Starts the line: "kt=1 t=<micros> port=<port> ev=<event>".
    TraceLine(const char *port, const char *event);

    // " key=value", the value in decimal or as given.
    void Field(const char *key, uint64_t value);
    void Field(const char *key, const char *value);
    void SignedField(const char *key, int64_t value);
    // " key=0xNN": protocol bytes in hexadecimal, as the controller's
    // documentation and the driver's status messages show them.
    void ByteField(const char *key, uint32_t value);
    // " key=2026-12-12T20:35:02.123456Z" from microseconds since 1970.
    void UtcField(const char *key, uint64_t micros);
    // " len=N [shown=M] hex=B B ...", always the end of the line.
    void Hex(const uint8_t *bytes, int32_t count);

    // Ends the line and appends it to the sink in one write.
    void Emit(KovHandle sink);

private:
    void Text(const char *text);
    void Char(char c);
    void Unsigned(uint64_t value);
    void Digits(uint32_t value, int width);
    void HexByte(uint8_t b);
    void Key(const char *key);

    char text_[kTraceLineSize];
    uint32_t length_ = 0;
};

} // namespace kov

#endif
