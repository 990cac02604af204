// Linux-only helpers of platform_posix.cpp, visible to its tests.
#ifndef KOVLYN_SERIAL_PLATFORM_POSIX_H
#define KOVLYN_SERIAL_PLATFORM_POSIX_H

#include <termios.h>

#include "serial/platform.h"

namespace kov {

// Turns a line state into the termios to apply: raw mode with the rate, data
// bits, parity, stop bits and flow control asked for, every other field as
// `state.raw` holds it (the termios the device reported). False when Linux
// cannot do what is asked (rate not standard, 1.5 stop bits, DTR handshake,
// RTS toggle, DSR flow control, codes out of range).
bool TermiosForLineState(const PlatformLineState &state, termios *tio);

} // namespace kov

#endif
