// The block planner and the quality of served values: which points share a
// read, where each value lies in it, and when a value may no longer be served
// as good. The driver's messages are kept per thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "blocks.h"
#include "messages.h"
#include "quality.h"

using namespace kovhost;

namespace {

// Word leaves the bit argument out of the DirectPoint call and passes sub through, so Word(0, 'T',
// 4, 1, 2) addresses T4:1.ACC while the default sub of 0 keeps plain words at sub-element 0.
Point Word(int station, char type, unsigned file, unsigned element, unsigned sub = 0)
{
    return DirectPoint(station, type, PackAddress(file, element, sub));
}
// Bit packs only file and element, so the sub-element is PackAddress's default, and gives
// DirectPoint the bit number; Bit(5, 'B', 3, 1, 5) is B3:1/5 at station 5.
Point Bit(int station, char type, unsigned file, unsigned element, int bit)
{
    return DirectPoint(station, type, PackAddress(file, element), bit);
}

// Reads as "N7:0+3[0@0 2@2]": start, count, then member index @ offset.
std::string Describe(const std::vector<BlockRead> &reads)
{
    // Each read becomes station:name+count, a 'b' when the planner marked it a block read, then
    // each member's point index @ word offset; no reads give the empty string the "nothing to
    // read" case expects.
    std::string out;
    for (const BlockRead &r : reads) {
        // A blank goes only between reads, never before the first.
        if (!out.empty())
            out += " ";
        out += StationText(r.point.info.station) + ":" + PointName(r.point.info) + "+" + std::to_string(r.point.count) +
               (r.point.block ? "b" : "") + "[";
        for (size_t i = 0; i < r.members.size(); ++i)
            out += (i ? " " : "") + std::to_string(r.members[i].index) + "@" + std::to_string(r.members[i].offset);
        out += "]";
    }
    return out;
}

// One planner scenario: the points in input order, the limits (most cases pass {} and so get the
// defaults), and the Describe text of the plan.
struct PlanCase {
    const char *name;
    std::vector<Point> points;
    BlockLimits limits;
    // The order of reads comes from the planner, not the input: in "file types never share" the D7
    // read comes first although N7:0 was given first.
    const char *expected;
};

TEST(BlockPlanner, GroupsPointsThatShareAStationFileAndNeighbourhood)
{
    // Worked limits: with {120, 8}, elements 0 and 9 fit one read of 10 words while 0 and 10
    // split; with a first limit of 4, 0..3 is four words and adding element 4 would make five, so
    // it starts a new read; floats count two words, so F8:0 and F8:1 already fill four.
    const std::vector<PlanCase> cases = {
        {"lone point read as itself", {Word(5, 'N', 7, 12)}, {}, "05:N7:12+1[0@0]"},
        {"neighbours in any order", {Word(5, 'N', 7, 2), Word(5, 'N', 7, 0), Word(5, 'N', 7, 1)}, {},
         "05:N7:0+3b[1@0 2@1 0@2]"},
        {"a gap within the limit is read through", {Word(5, 'N', 7, 0), Word(5, 'N', 7, 9)}, {120, 8},
         "05:N7:0+10b[0@0 1@9]"},
        {"a wider gap splits", {Word(5, 'N', 7, 0), Word(5, 'N', 7, 10)}, {120, 8}, "05:N7:0+1[0@0] 05:N7:10+1[1@0]"},
        {"stations never share", {Word(5, 'N', 7, 0), Word(6, 'N', 7, 1)}, {}, "05:N7:0+1[0@0] 06:N7:1+1[1@0]"},
        {"files never share", {Word(5, 'N', 7, 0), Word(5, 'N', 9, 1)}, {}, "05:N7:0+1[0@0] 05:N9:1+1[1@0]"},
        {"file types never share", {Word(5, 'N', 7, 0), Word(5, 'D', 7, 1)}, {}, "05:D7:1+1[1@0] 05:N7:0+1[0@0]"},
        {"the word limit cuts a run", {Word(5, 'N', 7, 0), Word(5, 'N', 7, 3), Word(5, 'N', 7, 4)}, {4, 8},
         "05:N7:0+4b[0@0 1@3] 05:N7:4+1[2@0]"},
        {"floats count two words", {Word(5, 'F', 8, 0), Word(5, 'F', 8, 1), Word(5, 'F', 8, 2)}, {4, 8},
         "05:F8:0+2b[0@0 1@1] 05:F8:2+1[2@0]"},
        {"bits ride on their word", {Bit(5, 'B', 3, 1, 5), Bit(5, 'B', 3, 1, 7), Word(5, 'B', 3, 0)}, {},
         "05:B3:0+2b[2@0 0@1 1@1]"},
        {"two bits of one word: one word read", {Bit(5, 'B', 3, 1, 5), Bit(5, 'B', 3, 1, 7)}, {}, "05:B3:1+1[0@0 1@0]"},
        {"timer words walk control, PRE, ACC", {Word(0, 'T', 4, 1, 2), Word(0, 'T', 4, 2, 1)}, {},
         "00:T4:1.ACC+3b[0@0 1@2]"},
        {"a block point stays on its own", {DirectPoint(5, 'N', PackAddress(7, 0), 255, 4), Word(5, 'N', 7, 1)}, {},
         "05:N7:0+4b[0@0] 05:N7:1+1[1@0]"},
        {"nothing to read", {}, {}, ""},
    };
    for (const PlanCase &c : cases) {
        // The case name appears in any failure message from the check below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Describe(PlanBlocks(c.points, c.limits)), c.expected);
    }
}

TEST(BlockPlanner, MembersFindTheirValuesInTheRead)
{
    const std::vector<Point> points = {Bit(5, 'B', 3, 1, 5), Word(5, 'B', 3, 0), Bit(5, 'B', 3, 1, 4)};
    // One argument uses the default limits; B3:0, B3:1/5 and B3:1/4 fall into one two-word read
    // starting at B3:0.
    const std::vector<BlockRead> reads = PlanBlocks(points);
    ASSERT_EQ(reads.size(), 1u);
    // Word 0 of the read is B3:0 and word 1 is B3:1; 0x0020 has bit 5 set and bit 4 clear.
    const std::vector<Value> values = {Value{0x1234, 0}, Value{0x0020, 0}};
    const BlockRead &r = reads[0];
    for (const BlockMember &m : r.members) {
        // Point 0 is B3:1/5, so 1; point 1 is the word B3:0, so 0x1234; point 2 is B3:1/4, so 0.
        const uint16_t expected = m.index == 0 ? 1 : m.index == 1 ? 0x1234 : 0;
        EXPECT_EQ(MemberValue(r, points[m.index], m, values).word, expected) << "point " << m.index;
    }
    // A lone bit point is read by the driver as a bit: its value is taken as it comes.
    const std::vector<Point> lone = {Bit(5, 'B', 3, 1, 5)};
    const std::vector<BlockRead> loneRead = PlanBlocks(lone);
    ASSERT_EQ(loneRead.size(), 1u);
    // Taken as a word, the value 1 has bit 5 clear and would give 0, so getting 1 back shows the
    // bit value is passed through unchanged.
    EXPECT_EQ(MemberValue(loneRead[0], lone[0], loneRead[0].members[0], {Value{1, 0}}).word, 1);
}

TEST(Quality, GoodTurnsStaleWithAgeAndBadOnAFailure)
{
    using namespace std::chrono;
    // A default Sample has never been marked good, so it is Bad at any time.
    Sample s;
    const auto t0 = steady_clock::now();
    EXPECT_EQ(QualityAt(s, t0, 1000), Quality::Bad) << "never read";
    // MarkGood takes both a wall-clock time and the steady time t0; the age QualityAt checks is
    // measured from the steady one.
    MarkGood(s, Value{7, 0}, system_clock::now(), t0);
    EXPECT_EQ(QualityAt(s, t0 + milliseconds(1000), 1000), Quality::Good);
    // The age limit is inclusive: exactly 1000 ms is still Good, one millisecond more is Stale.
    EXPECT_EQ(QualityAt(s, t0 + milliseconds(1001), 1000), Quality::Stale);
    MarkBad(s, "no answer");
    // Bad wins even at age 0, yet the value from the last good read stays in the sample.
    EXPECT_EQ(QualityAt(s, t0, 1000), Quality::Bad);
    EXPECT_EQ(s.value.word, 7) << "the last value is kept";
    EXPECT_STREQ(QualityName(Quality::Stale), "stale");
    EXPECT_EQ(IsoTime(system_clock::time_point(milliseconds(1700000000123LL))), "2023-11-14T22:13:20.123Z");
}

TEST(Messages, EachThreadTakesOnlyItsOwnDriverMessages)
{
    SetQuiet(true);
    // The lambda makes a va_list so HostMessage is called just as the driver would call it.
    auto say = [](const char *format, ...) {
        va_list args;
        va_start(args, format);
        HostMessage(32, format, args);
        va_end(args);
    };
    // Empties this thread's queue first, so earlier messages cannot show up in the check at the
    // end.
    TakeMessages();
    std::vector<std::string> other;
    std::thread t([&] {
        say("from %s", "the channel thread");
        // The channel thread takes its messages before it ends; main then sees only its own.
        other = TakeMessages();
    });
    say("from %s", "main");
    // The join must come before other is read, since the thread writes it.
    t.join();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"from main"});
    EXPECT_EQ(other, std::vector<std::string>{"from the channel thread"});
}

} // namespace
