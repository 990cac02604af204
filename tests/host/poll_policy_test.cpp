// What a long poll decides on its own: the quality of each value, when a
// station is demoted and brought back, and when the port is reopened.
#include <gtest/gtest.h>

#include "link_keeper.h"
#include "quality.h"
#include "station_schedule.h"

using namespace kovhost;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

Value Word(uint16_t w)
{
    Value v;
    v.word = w;
    return v;
}

TEST(PolledValue, QualityAndTheTimeOfTheLastChange)
{
    PolledValue v;
    EXPECT_EQ(v.quality(), Quality::Bad);
    v.NoAnswer();
    EXPECT_EQ(v.quality(), Quality::Bad) << "no value yet: nothing to call stale";

    const Clock::time_point t0 = Clock::now();
    v.Good(Word(5), t0);
    EXPECT_EQ(v.quality(), Quality::Good);
    EXPECT_TRUE(v.JustChanged());
    EXPECT_EQ(v.lastChange(), t0);

    v.Good(Word(5), t0 + milliseconds(100));
    EXPECT_FALSE(v.JustChanged());
    EXPECT_EQ(v.lastChange(), t0) << "the same value is no change";
    EXPECT_EQ(v.lastGood(), t0 + milliseconds(100));

    v.NoAnswer();
    EXPECT_EQ(v.quality(), Quality::Stale);
    EXPECT_EQ(v.value().word, 5) << "a stale value keeps the last good one";

    v.Good(Word(6), t0 + milliseconds(300));
    EXPECT_TRUE(v.JustChanged());
    EXPECT_EQ(v.lastChange(), t0 + milliseconds(300));

    v.Refused();
    EXPECT_EQ(v.quality(), Quality::Bad) << "a refused read must not show an old value as usable";

    // Floats compare by their bits: -0.0 is a change from 0.0.
    PolledValue f;
    Value zero, minusZero;
    minusZero.real = -0.0f;
    f.Good(zero, t0);
    f.Good(minusZero, t0 + milliseconds(1));
    EXPECT_TRUE(f.JustChanged());
    EXPECT_STREQ(QualityName(Quality::Stale), "stale");
}

TEST(StationSchedule, DemotesAfterSilentReadsAndRestoresOnAnAnswer)
{
    StationSchedule::Options o;
    o.demoteAfter = 2;
    o.firstRetryMs = 1000;
    o.capRetryMs = 4000;
    StationSchedule s(o, 1);
    const Clock::time_point t = Clock::now();
    using Change = StationSchedule::Change;

    EXPECT_EQ(s.Report(7, false, 500, t), Change::None);
    EXPECT_FALSE(s.Demoted(7)) << "one silent read is not yet a silent station";
    EXPECT_EQ(s.Report(7, true, 5, t), Change::None);
    EXPECT_EQ(s.Report(7, false, 500, t), Change::None) << "the count starts again after an answer";
    EXPECT_EQ(s.Report(7, false, 500, t), Change::Demoted);
    EXPECT_TRUE(s.Demoted(7));
    EXPECT_FALSE(s.Demoted(5)) << "other stations are untouched";

    // The retry comes after the backoff delay (1 s less up to a quarter).
    EXPECT_FALSE(s.RetryDue(7, t));
    EXPECT_TRUE(s.RetryDue(7, t + milliseconds(1000)));
    EXPECT_LE(s.RetryInMs(7, t), 1000.0);
    EXPECT_GE(s.RetryInMs(7, t), 750.0);
    // It runs in idle time when its read (500 ms) fits, else once overdue by the first delay.
    EXPECT_TRUE(s.RetryNow(7, t + milliseconds(1000), 600));
    EXPECT_FALSE(s.RetryNow(7, t + milliseconds(1000), 400));
    EXPECT_TRUE(s.RetryNow(7, t + milliseconds(2000), 0));

    // Failed retries double the delay up to the cap.
    double last = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.Report(7, false, 500, t), Change::None);
        last = s.RetryInMs(7, t);
    }
    EXPECT_LE(last, 4000.0);
    EXPECT_GE(last, 3000.0);

    EXPECT_EQ(s.Report(7, true, 5, t), Change::Restored);
    EXPECT_FALSE(s.Demoted(7));
    EXPECT_EQ(s.Report(7, false, 500, t), Change::None) << "a restored station starts its count afresh";
    EXPECT_EQ(s.Report(7, false, 500, t), Change::Demoted);
    EXPECT_LE(s.RetryInMs(7, t), 1000.0) << "and its delays start from the first again";
}

TEST(LinkKeeper, ReopensWhenTheDeviceIsGoneOrAfterFailuresInARow)
{
    const Clock::time_point t = Clock::now();
    LinkKeeper k(3, 1000, 8000, 1);
    EXPECT_FALSE(k.Report(true, false, t));
    EXPECT_FALSE(k.Report(true, false, t));
    EXPECT_FALSE(k.Report(false, false, t)) << "an answer resets the count";
    EXPECT_FALSE(k.Report(true, false, t));
    EXPECT_FALSE(k.Report(true, false, t));
    EXPECT_TRUE(k.Report(true, false, t)) << "the third failure in a row";
    EXPECT_TRUE(k.ReopenDue(t)) << "the first reopen at once";

    // Failed reopens are spaced by a growing delay.
    const uint32_t d1 = k.Reopened(false, t);
    EXPECT_GE(d1, 750u);
    EXPECT_LE(d1, 1000u);
    EXPECT_FALSE(k.ReopenDue(t + milliseconds(d1 - 1)));
    EXPECT_TRUE(k.ReopenDue(t + milliseconds(d1)));
    const uint32_t d2 = k.Reopened(false, t);
    EXPECT_GE(d2, 1500u);
    EXPECT_EQ(k.Reopened(true, t), 0u);
    EXPECT_FALSE(k.Down());

    LinkKeeper gone(100, 1000, 8000, 1);
    EXPECT_TRUE(gone.Report(true, true, t)) << "a vanished device needs no count";
    EXPECT_TRUE(gone.Down());
}

} // namespace
