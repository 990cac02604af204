// The port table shared by the Linux platform files: one slot per open
// descriptor, holding what Windows keeps per handle (the timeouts) and the
// port's read buffer.
#ifndef KOVLYN_SERIAL_PLATFORM_POSIX_SLOT_H
#define KOVLYN_SERIAL_PLATFORM_POSIX_SLOT_H

#include <atomic>

#include <stdint.h>
#include <termios.h>

#include "serial/platform.h"

namespace kov {
namespace posix {

constexpr uint32_t kReadBuffer = 512;
// VMIN is one byte wide.
constexpr uint32_t kMaxVmin = 255;

struct PortSlot {
    std::atomic<int> fd;
    PlatformTimeouts timeouts;
    bool terminal;     // termios applies (not the null device)
    bool haveTermios;  // tio holds what the terminal has now
    termios tio;
    uint32_t baud;
    uint32_t bitsPerByte;   // start, data, parity and stop bits: the fewest a byte takes
    uint32_t expect;        // bytes hinted to come, not read yet
    bool expectWaited;      // the line time of the hinted bytes was slept already
    int64_t expectUntilMs;  // the hint is waited for no longer than this
    uint32_t head, tail;    // buffered bytes: buffer[head, tail)
    uint8_t buffer[kReadBuffer];
};

// The slot of an open handle, or nullptr for any other value.
PortSlot *FindSlot(KovHandle handle);
// The descriptor of an open handle, or -1.
int FdOf(KovHandle handle);
// Milliseconds on the monotonic clock.
int64_t NowMs();

} // namespace posix
} // namespace kov

#endif
