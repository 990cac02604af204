// The host's err: the driver finds it at run time. Status messages of mangled
// replies are expected by the thousand here, so they are only counted.
#include <cstddef>

namespace robustness {
std::size_t gHostMessages = 0;
} // namespace robustness

extern "C" __attribute__((visibility("default"))) void err(int, const char *, ...)
{
    ++robustness::gHostMessages;
}
