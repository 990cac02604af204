// Point texts, animations and the control language, without a line.
#include <gtest/gtest.h>

#include "plc3sim/animation.h"
#include "plc3sim/control.h"
#include "plc3sim/point.h"

namespace plc3sim {
namespace {

using namespace std::chrono_literals;

TEST(PointText, ColumnsAndTableForms) {
    const struct {
        const char* text;
        int station;
        const char* table;
    } good[] = {
        {"05N0070012", 5, "N7:12"},
        {"05N007001215", 5, "N7:12/15"},
        {"05N0070012 5", 5, "N7:12/5"},
        {"05b003000105", 5, "B3:1/5"},
        {"10I0010017", 16, "I1:15"},          // station digits read as hex, element octal
        {"10I001001717", 16, "I1:15/15"},     // bit octal too
        {"00T00400052", 0, "T4:5.2"},
        {"00C0050003015", 0, "C5:3.0/15"},
        {"39F0080000", 57, "F8:0"},
        {"N7:12", 9, "N7:12"},                // the default station
        {"12/N7:12", 12, "N7:12"},
        {"12/B3:1/5", 12, "B3:1/5"},
        {"T4:3.ACC", 9, "T4:3.2"},
    };
    for (const auto& g : good) {
        SCOPED_TRACE(g.text);
        const Point p = ParsePoint(g.text, 9);
        EXPECT_EQ(p.station, g.station);
        EXPECT_EQ(p.TableText(), g.table);
    }
    const struct {
        // Each error names where parsing failed: a zero-based column into the column form, or the
        // part at fault otherwise.
        const char* text;
        const char* where;
    } bad[] = {
        {"40N0070000", "column 0"},          // station 64
        {"05X0070000", "column 2"},
        {"05N00A0000", "column 5"},
        {"05N007", "column 6"},
        {"05I0010008", "column 9"},          // 8 is not octal
        {"05N007001208", "column 11"},       // bits 8 and 9 cannot be named
        {"05N007001225", "column 10"},
        {"05T0040005", "column 10"},         // the sub-element is missing
        {"05T00400052 3", "column 10"},      // a bit of ACC
        {"05F008000001", "column 10"},
        {"05N00700001234", "column 13"},
        {"300/N7:0", "station"},
        {"N7", "bad address"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        try {
            ParsePoint(b.text, 5);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(b.where), std::string::npos) << e.what();
        }
    }
}

// Steps taken at chosen times, so the checks do not depend on a clock.
struct Stepper {
    DataTable table = DataTable::Demo();
    Animation a;
    Stepper(const char* point, const char* kind, std::vector<std::string> params = {}) {
        a = MakeAnimation(ParsePoint(point, 5), kind, params);
    }
    void At(long long ticks) { Advance(a, table, a.start + ticks * a.period); }
};

// One tick adds one to ACC: tick 100 reaches PRE, tick 101 starts again from 0, so tick 131 shows
// 30. The default period is 100 ms.
TEST(Animation, TimerRunsToPresetThenStartsOver) {
    Stepper s("05T00400002", "timer");  // T4:0: PRE 100, ACC 0
    s.At(40);
    EXPECT_EQ(s.table.Word("T4:0.ACC"), 40);
    EXPECT_EQ(s.table.Word("T4:0.CTL"), 0xC000);  // EN TT
    s.At(100);
    EXPECT_EQ(s.table.Word("T4:0.ACC"), 100);
    EXPECT_EQ(s.table.Word("T4:0.CTL"), 0xA000);  // EN DN
    s.At(101);                                     // the rung drops and rises: a new run
    EXPECT_EQ(s.table.Word("T4:0.ACC"), 0);
    EXPECT_EQ(s.table.Word("T4:0.CTL"), 0xC000);
    s.At(131);
    EXPECT_EQ(s.table.Word("T4:0.ACC"), 30);
    EXPECT_EQ(s.a.period, 100ms);
}

TEST(Animation, CounterCountsToPresetWordsWrapBitsBlink) {
    // With step 10 from ACC 1, four ticks give 41, the fifth reaches 51 = PRE with DN (bit 13)
    // set, and the sixth starts over at 0.
    Stepper c("05C00500012", "counter", {"step=10"});  // C5:1: PRE 51, ACC 1
    c.At(4);
    EXPECT_EQ(c.table.Word("C5:1.ACC"), 41);
    EXPECT_FALSE(c.table.Bit("C5:1.0/13"));
    c.At(5);
    EXPECT_EQ(c.table.Word("C5:1.ACC"), 51);
    EXPECT_TRUE(c.table.Bit("C5:1.0/13"));  // DN
    c.At(6);
    EXPECT_EQ(c.table.Word("C5:1.ACC"), 0);  // reset, counting again

    // From 3, two ticks reach high=5 and the third wraps to low=-2.
    Stepper w("N7:3", "counter", {"low=-2", "high=5", "period=10"});  // N7:3 = 3
    w.At(2);
    EXPECT_EQ(w.table.Word("N7:3"), 5);
    w.At(3);
    EXPECT_EQ(int16_t(w.table.Word("N7:3")), -2);

    Stepper plain("N7:0", "counter");
    plain.table.SetWord("N7:0", 32767);
    plain.At(1);
    EXPECT_EQ(int16_t(plain.table.Word("N7:0")), -32768);  // a 16-bit counter rolls over

    // A counter on a bit toggles it at each tick.
    Stepper b("05B003000004", "counter");  // B3:0 bit 4, clear in the demo table
    b.At(1);
    EXPECT_TRUE(b.table.Bit("B3:0/4"));
    b.At(2);
    EXPECT_FALSE(b.table.Bit("B3:0/4"));
}

TEST(Animation, RampSweepsAndStartsOver) {
    Stepper f("05F0080002", "ramp", {"low=-10", "high=10", "seconds=2"});  // 20 steps of 100 ms a sweep
    // The value is low plus 1.0 a tick: tick 5 gives -5, tick 15 gives 5, and tick 21, one past a
    // full sweep of 20, gives -9.
    f.At(5);
    EXPECT_FLOAT_EQ(f.table.Real("F8:2"), -5.0f);
    f.At(15);
    EXPECT_FLOAT_EQ(f.table.Real("F8:2"), 5.0f);
    f.At(21);
    EXPECT_FLOAT_EQ(f.table.Real("F8:2"), -9.0f);
    Stepper n("N7:1", "ramp", {"high=1000", "seconds=1"});
    // With no low given, reaching 300 at tick 3 means steps of 100 from 0, as 1000 over ten 100 ms
    // steps.
    n.At(3);
    EXPECT_EQ(n.table.Word("N7:1"), 300);
}

// Refused: kinds the point's type cannot take, an unknown kind or parameter, period=5, low above
// high, a parameter without a number or with junk, seconds=0, and numbers too large.
TEST(Animation, RefusesWhatDoesNotFit) {
    const struct {
        const char* point;
        const char* kind;
        std::vector<std::string> params;
    } bad[] = {
        {"N7:0", "timer", {}},           {"05T00400002", "counter", {}}, {"F8:0", "counter", {}},
        {"T4:0.ACC", "ramp", {}},        {"B3:0/1", "ramp", {}},          {"N7:0", "wave", {}},
        {"N7:0", "counter", {"period=5"}}, {"N7:0", "counter", {"speed=5"}}, {"N7:0", "ramp", {"low=5", "high=1"}},
        {"N7:0", "counter", {"step"}},   {"N7:0", "counter", {"step=x"}}, {"F8:0", "ramp", {"seconds=0"}},
        {"N7:0", "counter", {"low=1"}},  {"N7:0", "counter", {"step=1e20"}}, {"N7:0", "ramp", {"high=1e12"}},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(std::string(b.point) + " " + b.kind);
        EXPECT_THROW(MakeAnimation(ParsePoint(b.point, 5), b.kind, b.params), std::invalid_argument);
    }
}

TEST(ControlLanguage, CommandsAndAnswers) {
    SimulatorOptions o;
    o.station = 5;
    Simulator sim(DataTable::Demo(), o);
    DataTable twelve;
    twelve.AddFile('N', 7, 20);
    sim.AddStation(12, std::move(twelve));
    Controller c(sim);
    // The script runs in order against one simulator. -5 and 0xFFFF on N read back signed. Setting
    // bit 3 of N7:0 turns it into 8. A plain set stops that point's animation, and still all
    // clears the rest.
    const struct {
        const char* command;
        const char* answer;
    } script[] = {
        {"get 05N0070012", "ok 12"},
        {"set 05N0070012 -5", "ok"},
        {"get N7:12", "ok -5"},
        {"set 05N0070012 0xFFFF", "ok"},
        {"get 05N0070012", "ok -1"},
        {"set 05B0030001 0xFFFF", "ok"},
        {"get 05B0030001", "ok 65535"},          // bit files read unsigned
        {"set \"05N0070000 3\" 1", "ok"},        // a point text with a space, quoted
        {"get 05N007000003", "ok 1"},
        {"get N7:0", "ok 8"},
        {"set 05F0080001 -2.5", "ok"},
        {"get F8:1", "ok -2.5"},
        {"set 12/N7:19 7", "ok"},
        {"get 12/N7:19", "ok 7"},
        {"get 05N0070019", "ok 19"},             // station 5 untouched
        {"set 12/N7:20 1", "error: "},          // past the end of the file
        {"get 05N00A0000", "error: point '05N00A0000': column 5"},
        {"get 13/N7:0", "error: station 13 is not served"},
        {"set N7:0 70000", "error: '70000' does not fit"},
        {"set N7:0 1 2", "error: usage"},
        {"set 05N007000003 2", "error: a bit takes 0 or 1"},
        {"animate 05N0070000 counter period=50", "ok"},
        {"animate 05T00400002 timer", "ok"},
        {"animate 12/F8:0 ramp", "error: "},      // station 12 has no F8
        {"animations", "ok 5/N7:0 counter step=1 period=50; 5/T4:0.2 timer step=1 period=100"},
        {"set N7:0 100", "ok"},                   // a set stops the animation of that point
        {"animations", "ok 5/T4:0.2 timer step=1 period=100"},
        {"still all", "ok"},
        {"animations", "ok"},
        {"stations", "ok 5 12"},
        {"status", "ok stations=5,12 noise=0"},
        {"", "error: empty command"},
        {"jump N7:0", "error: unknown command 'jump'"},
    };
    for (const auto& s : script) {
        SCOPED_TRACE(s.command);
        const std::string answer = c.Execute(s.command);
        // The actual answer is clipped to the expected length, so errors only have to start as
        // shown.
        EXPECT_EQ(answer.substr(0, std::string(s.answer).size()), s.answer) << answer;
    }
}

// Animations move on their own inside the simulator while the test only reads words.
TEST(ControlLanguage, AnimationsRunWhileTheHostPolls) {
    Simulator sim(DataTable::Demo(), {});
    Controller c(sim);
    ASSERT_EQ(c.Execute("animate N7:5 counter period=10"), "ok");
    // Generous: the counter must move, however busy the machine.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (sim.Word("N7:5") < 10 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_GE(sim.Word("N7:5"), 10);
    ASSERT_EQ(c.Execute("still N7:5"), "ok");
    const uint16_t stopped = sim.Word("N7:5");
    // Five periods pass with no change once still has run.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sim.Word("N7:5"), stopped);
}

}  // namespace
}  // namespace plc3sim
