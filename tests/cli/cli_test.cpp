// What the kovlyn subcommands share: exit codes and the stations scan tries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "kovlyn/kovlyn.h"

using namespace kovcli;

namespace {

TEST(ExitCodes, FollowTheResultCodesAndTheWorseWins)
{
    EXPECT_EQ(ExitCodeForResult(0), 0);
    EXPECT_EQ(ExitCodeForResult(1), 1);
    EXPECT_EQ(ExitCodeForResult(2), 2);
    EXPECT_EQ(ExitCodeForResult(7), 2);
    EXPECT_EQ(ExitCodeForResult(-1), 2);
    struct Case {
        int a, b, worse;
    } cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 2, 2}, {2, 1, 2}, {0, 2, 2}, {64, 1, 64}, {2, 64, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(WorseExit(c.a, c.b), c.worse) << c.a << " vs " << c.b;
}

TEST(Scan, StationTextsAreTheFortyTheAddressAllows)
{
    const std::vector<std::string> texts = ScanStationTexts();
    ASSERT_EQ(texts.size(), 40u);
    EXPECT_EQ(texts.front(), "00");
    EXPECT_EQ(texts[10], "10");
    EXPECT_EQ(texts.back(), "39");
    Driver driver(&KovMain);
    for (const std::string &t : texts) {
        Point p;
        ASSERT_EQ(driver.ParsePoint(t + "N0070000", PointKind::Word, 1, p), KOV_OK) << t;
        EXPECT_EQ(StationText(p.info.station), t);
    }
    Point p;
    EXPECT_NE(driver.ParsePoint("40N0070000", PointKind::Word, 1, p), KOV_OK);
    EXPECT_EQ(ProgressBar(5, 10, 10), "[#####.....]");
    EXPECT_EQ(ProgressBar(40, 40, 4), "[####]");
}

} // namespace
