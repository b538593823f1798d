/*
 * Checks when a single callback reports to its host and what each event carries. Start resets the
 * position and sends event 1 with the total, Tick adds units and sends event 2 with the position
 * when a report is due, and Finish sends event 3 with the position. Ticks that send nothing answer
 * 1, the others what the host returns, 7 here. Later tests cover the derived step, copying,
 * allocation and the adapter that forwards a cascade's events to a callback.
 */
#include <docrt/progress.h>

#include "progress_support.h"
#include "support/fault.h"

#include <gtest/gtest.h>

namespace {

using namespace progress_test;

class CallbackTest : public ::testing::Test {
  protected:
    CallbackTest() { cb.SetExtCallBack(&Recorder::record, host.self()); }
    Recorder host;
    DCallback cb;
};

// Step 0 switches the whole operation off, so the position does not move either.
TEST_F(CallbackTest, StepZeroIsSilent) {
    cb.Start(100, 0);
    EXPECT_EQ(cb.Tick(50), 1);
    EXPECT_EQ(cb.position, 0u);
    cb.Finish();
    EXPECT_TRUE(host.events.empty());
}

TEST_F(CallbackTest, NoFunctionIsSilent) {
    DCallback silent;
    silent.Start(100, 10);
    EXPECT_EQ(silent.Tick(50), 1);
    EXPECT_EQ(silent.position, 0u);
    silent.Finish();
}

TEST_F(CallbackTest, ReportsEveryStepThenTotalOnceMore) {
    cb.Start(100, 10);
    EXPECT_EQ(host.take(), (Events{{1, 100}}));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(cb.Tick(10), 7);
    Events expected;
    for (ULONG p = 10; p <= 100; p += 10)
        expected.push_back({2, p});
    EXPECT_EQ(host.take(), expected);
    EXPECT_EQ(cb.Tick(10), 7); // total once more
    EXPECT_EQ(cb.Tick(10), 1);
    EXPECT_EQ(cb.Tick(10), 1);
    EXPECT_EQ(host.take(), (Events{{2, 100}}));
    cb.Finish();
    EXPECT_EQ(host.take(), (Events{{3, 100}}));
}

TEST_F(CallbackTest, SingleUnitTicksReportAtAndJustAfterEachMultiple) {
    cb.Start(35, 10);
    host.take();
    for (int i = 0; i < 35; ++i)
        cb.Tick(1);
    // A tick that lands on a multiple of 10 reports, and so does the one after it. The total, 35,
    // reports although it is no multiple.
    EXPECT_EQ(host.take(), (Events{{2, 10}, {2, 11}, {2, 20}, {2, 21}, {2, 30}, {2, 31}, {2, 35}}));
}

TEST_F(CallbackTest, TicksPastTotalClamp) {
    struct Case {
        ULONG first, second;
    };
    // 0xFFFFFFFF would wrap a 32-bit position back below total.
    for (Case c : {Case{250, 1}, Case{50, 0xFFFFFFFFu}, Case{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        cb.Start(100, 10);
        host.take();
        cb.Tick(c.first);
        // From 50, adding 0xFFFFFFFF in 32 bits would give 49.
        cb.Tick(c.second);
        cb.Tick(1);
        EXPECT_EQ(cb.position, 100u) << c.first << " " << c.second;
        const Events got = host.take();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), (Event{2, 100}));
        // The longest run is 50, then 100, then 100 once more.
        EXPECT_LE(got.size(), 3u);
    }
}

TEST_F(CallbackTest, ZeroTotalStartsAndFinishesWithoutProgress) {
    cb.Start(0, 10);
    cb.Tick(5);
    cb.Tick(50);
    cb.Finish();
    EXPECT_EQ(host.take(), (Events{{1, 0}, {3, 0}}));
}

TEST_F(CallbackTest, RestartResetsTheOperation) {
    cb.Start(100, 10);
    cb.Tick(100);
    cb.Tick(1);
    host.take();
    // The first operation has already sent its repeated total and gone quiet, so Start must re-arm
    // the reporting as well as the position.
    cb.Start(20, 5);
    EXPECT_EQ(cb.position, 0u);
    cb.Tick(5);
    EXPECT_EQ(host.take(), (Events{{1, 20}, {2, 5}}));
}

struct DerivedStep {
    ULONG a, b, step;
};
class ThreeArgumentStart : public ::testing::TestWithParam<DerivedStep> {};

TEST_P(ThreeArgumentStart, DerivesTheStep) {
    Recorder host;
    DCallback cb;
    cb.SetExtCallBack(&Recorder::record, host.self());
    cb.Start(500, GetParam().a, GetParam().b);
    EXPECT_EQ(cb.step, GetParam().step);
    EXPECT_EQ(host.events.size(), GetParam().step ? 1u : 0u);
}

// In these rows the step is 65536 / a, at least 1, and 0 where a * b stays below 65536: 4 * 20000
// = 80000 gives 16384, but 4 * 1000 = 4000 gives 0. The step may exceed the total of 500.
INSTANTIATE_TEST_SUITE_P(Steps, ThreeArgumentStart,
                         ::testing::Values(DerivedStep{4, 1000, 0}, // t below 1
                                           DerivedStep{4, 20000, 16384},
                                           DerivedStep{100000, 1, 1}, // truncates to 0
                                           DerivedStep{1, 65536, 65536},
                                           DerivedStep{3, 0xFFFFFFFFu, 21845},
                                           DerivedStep{0, 0xFFFFFFFFu, 0}));

TEST(CallbackCopy, AssignmentCopiesAllFields) {
    Recorder host;
    DCallback a, b;
    a.SetExtCallBack(&Recorder::record, host.self());
    a.Start(100, 10);
    a.Tick(15);
    b = a;
    EXPECT_EQ(b.function, a.function);
    EXPECT_EQ(b.user, a.user);
    EXPECT_EQ(b.position, 15u);
    EXPECT_EQ(b.step, 10u);
    EXPECT_EQ(b.nextReport, a.nextReport);
    EXPECT_EQ(b.total, 100u);
}

TEST(SharedAllocators, ClassesComeFromTheMemoryManager) {
    DCallback* cb = new DCallback;
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->function, nullptr);
    delete cb;
    DCallbackCascade* cascade = new DCallbackCascade;
    ASSERT_NE(cascade, nullptr);
    EXPECT_EQ(cascade->internal.user, reinterpret_cast<LONG_PTR>(cascade));
    delete cascade;

    docrt::test::FailAllocation fail(1);
    // A failed allocation yields null instead of throwing, which requires a non-throwing operator
    // new; the constructor is then skipped.
    EXPECT_EQ(new DAutoFinishCallback(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// DCallbackCascade2DCallback

class AdapterTest : public CallbackTest {
  protected:
    LONG_PTR target() { return reinterpret_cast<LONG_PTR>(&cb); }
};

TEST_F(AdapterTest, StartRestartsTheTargetWithStepOne) {
    cb.Start(5, 0);
    // The adapter answers 1 itself, not the host's 7. Its step of 1 replaces the 0 set above,
    // which would have kept the target silent.
    EXPECT_EQ(DCallbackCascade2DCallback(1, 400, target()), 1);
    EXPECT_EQ(cb.total, 400u);
    EXPECT_EQ(cb.position, 0u);
    EXPECT_EQ(cb.step, 1u);
    EXPECT_EQ(host.take(), (Events{{1, 400}}));
}

TEST_F(AdapterTest, ProgressTicksByTheDifference) {
    DCallbackCascade2DCallback(1, 100, target());
    cb.Tick(30);
    host.take();
    // The event carries an absolute position while Tick takes a difference, here 37 - 30 = 7
    // units.
    EXPECT_EQ(DCallbackCascade2DCallback(2, 37, target()), 7);
    EXPECT_EQ(cb.position, 37u);
    // A position below the one reached does not jump the target to its end.
    DCallbackCascade2DCallback(2, 20, target());
    // Unsigned, 20 - 37 would wrap to 4294967279, and the tick would clamp to the total of 100.
    EXPECT_EQ(cb.position, 37u);
    EXPECT_EQ(DCallbackCascade2DCallback(3, 999, target()), 1);
    // The backward event still repeats 37, and the finish reports the target's own position, not
    // the 999 it was given.
    EXPECT_EQ(host.take(), (Events{{2, 37}, {2, 37}, {3, 37}}));
}

TEST_F(AdapterTest, OtherEventsAndNullTargetDoNothing) {
    EXPECT_EQ(DCallbackCascade2DCallback(9, 1, target()), 1);
    EXPECT_EQ(DCallbackCascade2DCallback(2, 1, 0), 1);
    EXPECT_TRUE(host.events.empty());
}

} // namespace
