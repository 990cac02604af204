// The driver's banner is code page 437 text; terminals want UTF-8.
#ifndef KOVLYN_TOOLS_HOST_CP437_H
#define KOVLYN_TOOLS_HOST_CP437_H

#include <string>

namespace kovhost {

// Converts code page 437 text to UTF-8 (box drawing and shade characters
// included).
std::string Cp437ToUtf8(const std::string &text);

} // namespace kovhost

#endif
