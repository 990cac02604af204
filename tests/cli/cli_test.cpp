// What the kovlyn subcommands share: exit codes and the stations scan tries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "poll_view.h"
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
    // The cases rank 0 below 1, 1 below 64 and 64 below 2, so WorseExit is not a plain maximum: 2
    // against 64 gives 2.
    for (const Case &c : cases)
        EXPECT_EQ(WorseExit(c.a, c.b), c.worse) << c.a << " vs " << c.b;
}

TEST(Scan, StationTextsAreTheFortyTheAddressAllows)
{
    // The forty texts are two decimal digits from 00 to 39. Each one is put in front of a file and
    // element text and parsed by the driver as a one-word read. The parsed station must then print
    // back as the same two characters.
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
    // The first text past the list is refused by the driver, so the list ends where the station
    // columns stop.
    EXPECT_NE(driver.ParsePoint("40N0070000", PointKind::Word, 1, p), KOV_OK);
    // ProgressBar draws width characters between brackets, '#' for the done share and '.' for the
    // rest: 5 of 10 in width 10 gives five of each, and 40 of 40 in width 4 fills all four.
    EXPECT_EQ(ProgressBar(5, 10, 10), "[#####.....]");
    EXPECT_EQ(ProgressBar(40, 40, 4), "[####]");
}

// The visible width of a table line: escape sequences take no room.
size_t Visible(const std::string &line)
{
    size_t n = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        // An escape sequence is skipped through its closing 'm', and the loop's own ++i then steps
        // past the 'm'. A sequence without an 'm' simply runs to the end of the line.
        if (line[i] == '\x1b') {
            while (i < line.size() && line[i] != 'm')
                ++i;
            continue;
        }
        // A character of several bytes, such as a box line, therefore counts once.
        n += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80; // UTF-8 continuation bytes
    }
    return n;
}

TEST(PollTable, FitsTheTerminalAndShowsStationAndChanges)
{
    std::vector<PollPoint> points;
    const auto now = std::chrono::steady_clock::now();
    for (int i = 0; i < 12; ++i) {
        PollPoint p;
        // Points 0-5 sit at station 5 and points 6-11 at station 63, all in file 7 at elements
        // 1000 to 1011, so the rows differ in the width of their station.
        p.point = DirectPoint(i < 6 ? 5 : 63, 'N', PackAddress(7, static_cast<unsigned>(1000 + i)));
        Value v;
        v.word = static_cast<uint16_t>(i);
        p.value.Good(v, now);
        if (i % 2)
            p.value.Good(v, now); // unchanged in its last round
        // The error is longer than the narrow sizes allow, so each width must cut it to fit.
        p.lastError = "timeout: no answer from the interface within 1000 ms, 5 attempts";
        points.push_back(p);
    }
    const std::vector<std::string> status = {"round 3  (Ctrl-C stops)"};
    for (const auto &size : std::vector<std::pair<int, int>>{{120, 40}, {80, 24}, {60, 10}, {40, 8}, {30, 5}}) {
        const std::vector<std::string> lines = TableLines(points, status, size.first, size.second);
        EXPECT_LE(lines.size(), static_cast<size_t>(size.second)) << size.first << "x" << size.second;
        for (const std::string &l : lines)
            EXPECT_LE(Visible(l), static_cast<size_t>(size.first)) << size.first << ": " << l;
        // The status text is always the last line, cut at the width.
        EXPECT_EQ(lines.back(), status.back().substr(0, static_cast<size_t>(size.first)));
        // The station is in every row; the rows that do not fit are counted.
        ASSERT_GE(lines.size(), 3u);
        // Row one is the first point, so it must begin with station 5 right-aligned in two
        // columns.
        EXPECT_EQ(lines[1].substr(0, 2), " 5") << lines[1];
        // Twelve point rows plus the line above them and the status line take 14 lines. Below that
        // height some rows are dropped, and the line before the status counts them.
        if (size.second < 14)
            EXPECT_NE(lines[lines.size() - 2].find("more points below"), std::string::npos) << lines[lines.size() - 2];
    }
    const std::vector<std::string> wide = TableLines(points, status, 200, 40);
    // Row 7 is point 6, the first one at station 63, with element 1006.
    EXPECT_NE(wide[7].find("63 N7:1006"), std::string::npos) << wide[7];
    // A value that changed in its last read is highlighted, one that did not is not.
    EXPECT_NE(wide[1].find("\x1b[7m"), std::string::npos) << wide[1];
    EXPECT_EQ(wide[2].find("\x1b[7m"), std::string::npos) << wide[2];
    EXPECT_NE(wide[1].find("timeout: no answer"), std::string::npos) << "the whole error when there is room";
}

} // namespace
