/*
 * Tests fault-spec parsing, the fault plan's queue and its seeded random rate, the text preset
 * loader that fills a DataTable, and the contents of the demo table. Each test builds its own plan
 * or table, so no state carries from one test to the next. Fault specs are checked forward, from
 * text to kind, count and canonical name, and back, where each canonical name must parse to
 * itself. Preset tests cover each accepted line form, the line number given with each error, and
 * that a preset stays within the sizes of a table it did not declare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "plc3sim/fault.h"
#include "plc3sim/preset.h"

namespace plc3sim {
namespace {

// A count after ':' defaults to 1 when absent. A status name is rewritten in upper-case two-digit
// hex: 'sts=5:4' gives count 4 and name 'sts=0x05'. For status 0xF0 the name also carries the
// extended status, 0x00 when none is given.
TEST(FaultSpec, ParsesEveryKind) {
    struct Case {
        std::string text;
        FaultKind kind;
        unsigned count;
        std::string name;
    } cases[] = {
        {"silent", FaultKind::Silent, 1, "silent"},
        {"nak:3", FaultKind::Nak, 3, "nak"},
        {"enq", FaultKind::Enq, 1, "enq"},
        {"bad-bcc:2", FaultKind::BadBcc, 2, "bad-bcc"},
        {"bad-tns", FaultKind::BadTns, 1, "bad-tns"},
        {"other-station", FaultKind::OtherStation, 1, "other-station"},
        {"sts=0x10", FaultKind::Status, 1, "sts=0x10"},
        {"sts=5:4", FaultKind::Status, 4, "sts=0x05"},
        {"sts=0xF0,ext=0x0B:2", FaultKind::Status, 2, "sts=0xF0,ext=0x0B"},
        {"sts=0xf0", FaultKind::Status, 1, "sts=0xF0,ext=0x00"},
        {"stray", FaultKind::Stray, 1, "stray"},
        {"short", FaultKind::Short, 1, "short"},
        {"trailing", FaultKind::Trailing, 1, "trailing"},
        {"slow:10", FaultKind::Slow, 10, "slow"},
    };
    for (const auto& c : cases) {
        const FaultSpec s = ParseFaultSpec(c.text);
        EXPECT_EQ(s.fault.kind, c.kind) << c.text;
        EXPECT_EQ(s.count, c.count) << c.text;
        EXPECT_EQ(s.fault.Name(), c.name) << c.text;
        // ParseFault takes each canonical name without a count, so Name is stable when reparsed.
        EXPECT_EQ(ParseFault(s.fault.Name()).Name(), c.name);  // names parse back
    }
    // Rejected inputs: empty text, an unknown kind, a missing, zero, non-numeric or negative
    // count, a status above one byte, a second value without the 'ext=' key, an empty ext, and
    // non-hex status text.
    for (const char* bad : {"", "loud", "nak:", "nak:0", "nak:x", "sts=", "sts=0x100", "sts=0x10,0x05",
                            "sts=0xF0,ext=", "sts=zz", "silent:-1"})
        EXPECT_THROW(ParseFaultSpec(bad), std::invalid_argument) << bad;
}

// Add queues a fault with a repeat count. Next hands out one occurrence at a time, in the order
// the faults were added, and returns nothing once the queue is used up; Empty is then true.
TEST(FaultPlan, QueuedFaultsInOrderThenNone) {
    FaultPlan plan;
    plan.Add(ParseFault("nak"), 2);
    plan.Add(ParseFault("silent"), 1);
    EXPECT_EQ(plan.Next()->kind, FaultKind::Nak);
    EXPECT_EQ(plan.Next()->kind, FaultKind::Nak);
    EXPECT_EQ(plan.Next()->kind, FaultKind::Silent);
    EXPECT_FALSE(plan.Next().has_value());
    EXPECT_TRUE(plan.Empty());
}

TEST(FaultPlan, RateIsReproducibleForASeed) {
    // Draws 200 decisions from a fresh plan seeded with seed and records each one as the fault's
    // name or '-'. Two runs can then be compared as strings.
    auto draw = [](uint32_t seed) {
        FaultPlan plan;
        plan.SetRate(0.3, seed);
        std::string s;
        for (int i = 0; i < 200; ++i) {
            const auto f = plan.Next();
            s += f ? f->Name() + "," : "-,";
        }
        return s;
    };
    const std::string a = draw(42);
    EXPECT_EQ(a, draw(42));
    EXPECT_NE(a, draw(43));
    const auto faults = size_t(std::count(a.begin(), a.end(), ',')) - size_t(std::count(a.begin(), a.end(), '-'));
    EXPECT_GT(faults, 20u);  // 0.3 of 200 is 60; far from both ends
    EXPECT_LT(faults, 120u);

    FaultPlan all;
    // At rate 1.0 with a one-fault list, every draw yields that fault. After Clear, Next yields
    // nothing even though the rate had been 1.0.
    all.SetRate(1.0, 7, {ParseFault("bad-tns")});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(all.Next()->kind, FaultKind::BadTns);
    all.Clear();
    EXPECT_FALSE(all.Next().has_value());
}

// The line forms are: '#' starts a comment; 'file N7 size 100' declares a file size; 'addr =
// values' writes consecutive elements from addr, in decimal, hex, binary or negative form; 'B3:0/5
// = 1' sets or clears one bit.
TEST(Preset, AppliesEveryLineForm) {
    DataTable t;
    std::istringstream in(R"(# a plant
file N7 size 100
N7:0 = 1 2 0x10 -1   # four words
N7:99 = 0b101
F8:0 = 1.5 -2
T4:0 = 0 100 5 0 200
T4:1.ACC = 7
C5:3.PRE = 9
B3:0/5 = 1
B3:0/5 = 0
B3:1/15 = 1
)");
    ApplyPreset(in, t);
    EXPECT_EQ(t.Find('N', 7)->elements, 100u);
    EXPECT_EQ(t.Word("N7:0"), 1);
    EXPECT_EQ(t.Word("N7:2"), 0x10);
    // -1 is stored as its 16-bit two's complement, 0xFFFF.
    EXPECT_EQ(t.Word("N7:3"), 0xFFFF);
    // 0b101 is 5. N7:99 is the last element the declared size of 100 allows.
    EXPECT_EQ(t.Word("N7:99"), 5);
    EXPECT_EQ(t.Find('F', 8)->elements, 2u);  // grown to fit
    EXPECT_EQ(t.Real("F8:0"), 1.5f);
    EXPECT_EQ(t.Real("F8:1"), -2.0f);
    // 'T4:0 = 0 100 5 0 200' fills CTL, PRE and ACC of T4:0 and runs on into T4:1, giving it CTL 0
    // and PRE 200. The later T4:1.ACC line then sets ACC to 7.
    EXPECT_EQ(t.Word("T4:0.PRE"), 100);
    EXPECT_EQ(t.Word("T4:1.CTL"), 0);
    EXPECT_EQ(t.Word("T4:1.PRE"), 200);
    EXPECT_EQ(t.Word("T4:1.ACC"), 7);
    // Undeclared timer and counter files grow to hold the highest element written: T4:1 gives 2
    // elements, C5:3 gives 4.
    EXPECT_EQ(t.Find('T', 4)->elements, 2u);
    EXPECT_EQ(t.Find('C', 5)->elements, 4u);
    EXPECT_EQ(t.Word("C5:3.PRE"), 9);
    // B3:0/5 was set and then cleared, leaving 0. B3:1/15 sets the top bit, 0x8000.
    EXPECT_EQ(t.Word("B3:0"), 0);
    EXPECT_EQ(t.Word("B3:1"), 0x8000);
    // Five files in all: N7, F8, T4, C5 and B3.
    EXPECT_EQ(t.Files().size(), 5u);
}

TEST(Preset, ReportsTheLineOfAnError) {
    const struct {
        const char* text;
        const char* where;
    } cases[] = {
        {"file N7 size 10\nN7:9 = 1 2\n", "p:2:"},   // past a declared size
        {"N7:0 = 1 2 3 99999\n", "p:1:"},             // not a word
        {"\n\nQ7:0 = 1\n", "p:3:"},                    // no such letter
        {"N7:0 =\n", "p:1:"},
        {"N7:0 1 2\n", "p:1:"},
        {"file N7 size\n", "p:1:"},
        {"file N7 length 10\n", "p:1:"},
        {"F8:0 = abc\n", "p:1:"},
        {"B3:0/1 = 2\n", "p:1:"},
        {"B3:0/1 = 1 0\n", "p:1:"},
    };
    for (const auto& c : cases) {
        DataTable t;
        std::istringstream in(c.text);
        try {
            ApplyPreset(in, t, "p");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            // rfind from position 0 can only match at the start, so this checks the message
            // prefix.
            EXPECT_EQ(std::string(e.what()).rfind(c.where, 0), 0u) << e.what();
        }
    }
}

// Demo N7 has 1000 elements. A preset may write N7:999 and leaves its neighbours at their demo
// values (N7:998 = 998), but N7:1000 is refused rather than growing the file.
TEST(Preset, ChangesTheDemoTableWithinItsSizes) {
    DataTable t = DataTable::Demo();
    std::istringstream ok("N7:999 = 5\n");
    ApplyPreset(ok, t);
    EXPECT_EQ(t.Word("N7:999"), 5);
    EXPECT_EQ(t.Word("N7:998"), 998);
    std::istringstream past("N7:1000 = 5\n");
    EXPECT_THROW(ApplyPreset(past, t), std::runtime_error);
}

// Demo values as checked: N7 element i holds i, F8:299 is 448.5, B3:63 is 0x8000, and T4 and C5
// stop at element 19. Reading past a file or from an absent file throws out_of_range.
TEST(DemoTable, HoldsTheAdvertisedFiles) {
    const DataTable t = DataTable::Demo();
    EXPECT_EQ(t.Word("N7:0"), 0);
    EXPECT_EQ(t.Word("N7:999"), 999);
    EXPECT_EQ(t.Real("F8:0"), 0.0f);
    EXPECT_EQ(t.Real("F8:299"), 448.5f);
    EXPECT_EQ(t.Word("B3:63"), 0x8000);
    EXPECT_EQ(t.Word("T4:19.PRE"), 290);
    EXPECT_EQ(t.Word("T4:19.ACC"), 95);
    EXPECT_EQ(t.Word("C5:19.PRE"), 69);
    EXPECT_EQ(t.Word("C5:19.ACC"), 19);
    EXPECT_EQ(t.Word("I1:63"), 0);
    EXPECT_EQ(t.Word("O1:63"), 0);
    EXPECT_THROW(t.Word("N7:1000"), std::out_of_range);
    EXPECT_THROW(t.Word("F8:300"), std::out_of_range);
    EXPECT_THROW(t.Word("T4:20.CTL"), std::out_of_range);
    EXPECT_THROW(t.Word("N9:0"), std::out_of_range);
}

}  // namespace
}  // namespace plc3sim
