// Diagnostics through the host's `err` function, always with category 32 and
// the message's own printf format and arguments. The host's function is looked
// up at run time (host_log_posix.cpp, host_log_win32.cpp); without one the
// text goes to a fallback sink (standard error, or the debugger output).
#ifndef KOVLYN_ENTRY_HOST_LOG_H
#define KOVLYN_ENTRY_HOST_LOG_H

namespace kov {

// The driver's messages come in three shapes: no argument, two strings, one
// unsigned value.
void HostLog(const char *format);
void HostLog(const char *format, const char *first, const char *second);
void HostLog(const char *format, unsigned value);

} // namespace kov

#endif
