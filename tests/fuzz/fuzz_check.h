// What the fuzz targets share: a check that stops the run with the reason
// (libFuzzer keeps the input that caused it), and guard bytes around a record.
#ifndef KOVLYN_TESTS_FUZZ_CHECK_H
#define KOVLYN_TESTS_FUZZ_CHECK_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FUZZ_CHECK(condition, what)                                                      \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

namespace fuzz {

constexpr uint8_t kGuardByte = 0xA5;

// A record with 32 guard bytes on each side.
template <class T>
struct Guarded {
    uint8_t before[32];
    T value;
    uint8_t after[32];

    Guarded()
    {
        std::memset(before, kGuardByte, sizeof before);
        std::memset(after, kGuardByte, sizeof after);
    }
    bool Intact() const
    {
        for (size_t i = 0; i < sizeof before; ++i)
            if (before[i] != kGuardByte || after[i] != kGuardByte)
                return false;
        return true;
    }
};

inline bool IsResult(int32_t result) { return result >= 0 && result <= 2; }

} // namespace fuzz

#endif
