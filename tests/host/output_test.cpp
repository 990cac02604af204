// Output for scripts (JSON and CSV escaping), point list files, the wire
// trace read as a probe's answer, and the split of a block write.
#include <gtest/gtest.h>

#include "channel.h"
#include "line_probe.h"
#include "output.h"
#include "point_list.h"

using namespace kovhost;

namespace {

TEST(Output, JsonAndCsvEscaping)
{
    EXPECT_EQ(JsonString("N7:1"), "\"N7:1\"");
    EXPECT_EQ(JsonString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
    // Bytes above 0x7F are passed through, so UTF-8 text stays as it is.
    EXPECT_EQ(JsonString("╔═"), "\"╔═\"");
    EXPECT_EQ(JsonLine().Text("a", "x").Integer("b", -3).Bool("c", true).Null("d").Number("e", 1.5).str(),
              "{\"a\":\"x\",\"b\":-3,\"c\":true,\"d\":null,\"e\":1.5}");
    // JSON has no infinity, so a non-finite number is written as null.
    EXPECT_EQ(JsonLine().Number("inf", 1.0 / 0.0).str(), "{\"inf\":null}");
    // Only fields holding a comma, a quote or a newline are quoted, inner quotes are doubled, and
    // an empty last field leaves a trailing comma.
    EXPECT_EQ(CsvRow({"plain", "a,b", "say \"hi\"", "two\nlines", ""}),
              "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",");

    Value v;
    v.word = 0xFFFB;
    // An N point prints its word as signed: 0xFFFB is -5.
    EXPECT_EQ(ValueJson(DirectPoint(5, 'N', PackAddress(7, 0)), v), "-5");
    EXPECT_EQ(ValueJson(DirectPoint(5, 'B', PackAddress(3, 0), 4), Value{1, 0}), "1");
    v.real = -12.5f;
    // A float point is printed from real, not from word.
    EXPECT_EQ(ValueJson(DirectPoint(5, 'F', PackAddress(8, 0)), v), "-12.5");
    // 24 characters is the length of a YYYY-MM-DDTHH:MM:SS.mmmZ text.
    EXPECT_EQ(UtcNow().size(), 24u);
}

TEST(PointList, LinesCommentsAndStations)
{
    std::vector<PointEntry> e;
    std::string error;
    ASSERT_TRUE(ParsePointList("# plant\n05N0070012\n\n12 N7:12  # comment\n0o14 B3:1/5\nF8:0\n05N0070012 5\n",
                               "p.txt", e, error))
        << error;
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].address, "05N0070012");
    EXPECT_EQ(e[0].station, "");
    EXPECT_EQ(e[1].station, "12");
    EXPECT_EQ(e[1].address, "N7:12");
    EXPECT_EQ(e[1].line, 4);
    EXPECT_EQ(e[2].station, "0o14");
    EXPECT_EQ(e[3].address, "F8:0");
    EXPECT_EQ(e[4].address, "05N0070012 5") << "a 13-column bit text keeps its blank";

    // Refused: three fields on a line, a list with no entry, and two addresses where a 13-column
    // bit text would need its one-digit bit; each error begins with the file name.
    for (const char *bad : {"12 N7:1 N7:2\n", "# nothing\n\n", "05N0070012 05N0070013\n"}) {
        std::vector<PointEntry> none;
        error.clear();
        EXPECT_FALSE(ParsePointList(bad, "p.txt", none, error)) << bad;
        EXPECT_EQ(error.rfind("p.txt", 0), 0u) << error;
    }
}

TEST(LineProbe, TheTraceTellsAcknowledgedFromNothing)
{
    // Only lines in the kt=1 format are understood; a line in any other format counts for nothing.
    const std::string head = "kt=1 t=1 port=COM1 ";
    const struct {
        std::vector<std::string> lines;
        ProbeAnswer answer;
    } cases[] = {
        {{}, ProbeAnswer::Nothing},
        {{head + "ev=tx what=frame len=2 hex=10 02", head + "ev=timeout wait=response want=2 got=0 us=30000"},
         ProbeAnswer::Nothing},
        {{head + "ev=rx what=other len=2 hex=AA 55"}, ProbeAnswer::Garbage},
        {{head + "ev=rx what=nak len=2 hex=10 15"}, ProbeAnswer::Refused},
        {{head + "ev=rx what=nak len=2 hex=10 15", head + "ev=rx what=ack len=2 hex=10 06"},
         ProbeAnswer::Acknowledged},
        {{head + "ev=rx what=ack len=2 hex=10 06", head + "ev=rx what=frame len=3 hex=10 02 00"},
         ProbeAnswer::Replied},
        {{"kt=2 t=1 port=COM1 ev=rx what=ack"}, ProbeAnswer::Nothing}, // a format this reader does not know
        {{head + "ev=tx what=ack len=2 hex=10 06"}, ProbeAnswer::Nothing}, // the driver's own ACK
    };
    for (const auto &c : cases)
        EXPECT_EQ(ClassifyTrace(c.lines), c.answer) << (c.lines.empty() ? "" : c.lines.back());
}

TEST(LineProbe, SettingsFromFastToSlowAndTimeoutsThatCoverTheFrame)
{
    const std::vector<LineSetting> s = ProbeSettings();
    ASSERT_EQ(s.size(), 24u);
    EXPECT_EQ(SettingText(s.front()), "38400 8N1");
    EXPECT_EQ(SettingText(s[1]), "38400 8E1");
    EXPECT_EQ(SettingText(s.back()), "300 8O1");
    for (uint32_t baud : {300u, 1200u, 4800u, 19200u, 38400u}) {
        const uint32_t ms = ExchangeTimeoutMs(baud, true);
        EXPECT_EQ(ms % 10, 0u);
        // The bound is 23 bytes of 11 bits each in milliseconds: at 300 baud, 253000 / 300 is 843
        // ms, so the timeout must be longer.
        EXPECT_GT(ms, 23u * 11u * 1000u / baud) << baud << ": shorter than the frame and its ACK on the wire";
    }
}

TEST(BlockSplit, PartsOfAWriteAsTheDriverSplitsThem)
{
    // At most 63 floats or 127 words go into one request of a split write.
    EXPECT_EQ(ElementsPerRequest(DirectPoint(5, 'F', PackAddress(8, 0), 255, 120)), 63);
    EXPECT_EQ(ElementsPerRequest(DirectPoint(5, 'N', PackAddress(7, 0), 255, 120)), 127);
    const Point floats = DirectPoint(5, 'F', PackAddress(8, 200), 255, 120);
    // BlockPart(point, first, count): the second part of F8:200 starts 63 elements in, at element
    // 263, and holds the remaining 57 of the 120.
    const Point second = BlockPart(floats, 63, 57);
    EXPECT_EQ(ElementOf(second.info.packedAddress), 263u);
    EXPECT_EQ(second.count, 57);
    EXPECT_TRUE(second.block);
    EXPECT_TRUE(BlockPart(floats, 119, 1).block) << "a one-element part is still a block request";
    // Timer words walk control, PRE, ACC.
    const Point timers = DirectPoint(0, 'T', PackAddress(4, 2, 1), 255, 120);
    // From T4:2.PRE the words run 2.PRE, 2.ACC, 3.control, 3.PRE, 3.ACC, so four words on is
    // element 3, sub-element 2.
    const Point t = BlockPart(timers, 4, 3);
    EXPECT_EQ(ElementOf(t.info.packedAddress), 3u);
    EXPECT_EQ(SubElementOf(t.info.packedAddress), 2u);
}

} // namespace
