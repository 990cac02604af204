// Line settings: names, codes and timeouts, and the check of what was typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line.h"

using namespace kovhost;

namespace {

// ParityCode and StopBitsCode return an empty optional for a name they do not know;
// TimeoutHundredths rounds milliseconds up to hundredths with a floor of one, so 0 gives 1, 11
// gives 2 and 1000 gives 100.
TEST(LineSettings, NamesAndTimeouts)
{
    EXPECT_EQ(ParityCode("none").value(), 0);
    EXPECT_EQ(ParityCode("even").value(), 2);
    EXPECT_EQ(ParityCode("space").value(), 4);
    EXPECT_FALSE(ParityCode("bogus").has_value());
    EXPECT_EQ(StopBitsCode("1").value(), 0);
    EXPECT_EQ(StopBitsCode("1.5").value(), 1);
    EXPECT_EQ(StopBitsCode("2").value(), 2);
    EXPECT_FALSE(StopBitsCode("3").has_value());
    struct Case {
        uint32_t ms, hundredths;
    } cases[] = {{0, 1}, {1, 1}, {10, 1}, {11, 2}, {1000, 100}, {20, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(TimeoutHundredths(c.ms), c.hundredths) << c.ms;
}

} // namespace
