/*
 * Drives the progress classes with a recording host function and compares the exact events it
 * receives: 1 with the total at the start, 2 with the position reached, 3 at the end. A DCallback
 * goes through Start, Tick and Finish. A DCallbackCascade splits one overall operation into equal
 * slices; its internal DCallback runs each sub-operation and reports back into the current slice,
 * so InitInternalCallBack has to come before the sub-operations and FinishInternalCallBack after
 * them. DCallbackCascade2DCallback turns such events back into calls on a DCallback, which lets
 * cascades nest. The MulDiv cases at the end pin the rounding the slices depend on.
 */
#include <docrt/progress.h>

#include "support/fault.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

struct Event {
    ULONG event;
    ULONG value;
    bool operator==(const Event& o) const { return event == o.event && value == o.value; }
};

// GoogleTest finds this by argument type, so a failed comparison of event lists shows readable
// pairs.
void PrintTo(const Event& e, std::ostream* os) {
    *os << "(" << e.event << ", " << e.value << ")";
}

// A host's progress function: records every event in the Recorder whose
// address is the user value and answers with `answer`.
struct Recorder {
    std::vector<Event> events;
    // Differs from 1, which the progress classes answer when they do not call the host, so a
    // return value tells whether the host was asked.
    LONG answer = 7;

    // Static, so that it can be passed as a plain function pointer; the object comes back through
    // the user value. The Recorder must therefore stay at its address for as long as a callback
    // may report to it.
    static LONG record(ULONG event, ULONG value, LONG_PTR user) {
        Recorder* r = reinterpret_cast<Recorder*>(user);
        r->events.push_back({event, value});
        return r->answer;
    }
    LONG_PTR self() { return reinterpret_cast<LONG_PTR>(this); }
    // Leaves the list empty, so that the next check sees only events that came after this one.
    std::vector<Event> take() {
        std::vector<Event> out;
        out.swap(events);
        return out;
    }
};

using Events = std::vector<Event>;

class CallbackTest : public ::testing::Test {
  protected:
    CallbackTest() { cb.SetExtCallBack(&Recorder::record, host.self()); }
    Recorder host;
    DCallback cb;
};

// A step of 0 switches reporting off altogether: Tick does not even move the position, and Finish
// sends nothing.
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
    // The tick after the one that reached the total still reports, with the position held at 100.
    // Further ticks are not passed on and answer 1.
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
    // Landing exactly on a multiple leaves the next tick due as well, so 10 is followed by 11, and
    // then nothing is sent until 20. The final 35 is no multiple of 10 but is reported because it
    // is the total.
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
        // In the second case 50 + 0xFFFFFFFF would wrap to 49 in 32 bits; the position must stop
        // at 100 instead.
        cb.Tick(c.second);
        cb.Tick(1);
        EXPECT_EQ(cb.position, 100u) << c.first << " " << c.second;
        const Events got = host.take();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), (Event{2, 100}));
        EXPECT_LE(got.size(), 3u);
    }
}

// With nothing to count, ticks of any size stay silent, but the host still gets its start and
// finish events, both with 0.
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
    // Start with a derived step of 0 is as silent as with an explicit one, so the start event is
    // expected only for a nonzero step.
    EXPECT_EQ(host.events.size(), GetParam().step ? 1u : 0u);
}

// The nonzero steps are 65536 / a, truncated but at least 1: a = 4 gives 16384, a = 3 gives 21845,
// and a = 100000 gives 0, raised to 1. The rows that expect 0 are those where a * b stays below
// 65536, such as 4 * 1000.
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
    // The copy also takes over the point of the next report, so it carries on where the source
    // stands.
    EXPECT_EQ(b.nextReport, a.nextReport);
    EXPECT_EQ(b.total, 100u);
}

TEST(AutoFinish, FinishesOnScopeExit) {
    Recorder host;
    DCallback cb;
    cb.SetExtCallBack(&Recorder::record, host.self());
    cb.Start(10, 1);
    cb.Tick(4);
    { DAutoFinishCallback finish(&cb); }
    // Finish reports the position reached, 4, and not the total of 10.
    EXPECT_EQ(host.take(), (Events{{1, 10}, {2, 4}, {3, 4}}));

    cb.Start(10, 0);
    { DAutoFinishCallback finish(&cb); }
    { DAutoFinishCallback finish(nullptr); }
    EXPECT_TRUE(host.events.empty());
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
    // An allocation function that reports failure by returning null makes the new expression yield
    // null without running the constructor, so callers of these classes must test the pointer.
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
    // The start event replaces the earlier step of 0, so the target reports again. The answer is 1
    // although the host said 7, because the host's answer to a start is not handed on.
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
    EXPECT_EQ(DCallbackCascade2DCallback(2, 37, target()), 7);
    EXPECT_EQ(cb.position, 37u);
    // A position below the one reached does not jump the target to its end.
    DCallbackCascade2DCallback(2, 20, target());
    // As an unsigned difference, 20 - 37 would be 4294967279 and would clamp the target to its
    // total of 100. The position stays at 37 instead, and the host hears 37 a second time.
    EXPECT_EQ(cb.position, 37u);
    // The value sent with a finish event is ignored: the target finishes at its own position, 37,
    // not at 999.
    EXPECT_EQ(DCallbackCascade2DCallback(3, 999, target()), 1);
    EXPECT_EQ(host.take(), (Events{{2, 37}, {2, 37}, {3, 37}}));
}

TEST_F(AdapterTest, OtherEventsAndNullTargetDoNothing) {
    EXPECT_EQ(DCallbackCascade2DCallback(9, 1, target()), 1);
    EXPECT_EQ(DCallbackCascade2DCallback(2, 1, 0), 1);
    EXPECT_TRUE(host.events.empty());
}

// ---------------------------------------------------------------------------
// DCallbackCascade

class CascadeTest : public ::testing::Test {
  protected:
    CascadeTest() { cascade.SetExtCallBack(&Recorder::record, host.self()); }
    // One sub-operation of `total` units driven to `upTo`, finished or not.
    void runSub(ULONG total, ULONG upTo, bool finish) {
        DCallback& sub = cascade.internal;
        sub.Start(total, 1);
        sub.Tick(upTo);
        // Finishing is what moves the cascade on to its next slice; a sub-operation left
        // unfinished only counts with the share it has reached.
        if (finish) sub.Finish();
    }
    Recorder host;
    DCallbackCascade cascade;
};

TEST_F(CascadeTest, ConstructorDefaults) {
    EXPECT_EQ(cascade.index, 0u);
    EXPECT_EQ(cascade.count, 1u);
    EXPECT_EQ(cascade.units, 1u);
    EXPECT_EQ(cascade.internal.function, &DCallbackCascade::INTERNAL_CALLBACK);
    EXPECT_EQ(cascade.internal.user, reinterpret_cast<LONG_PTR>(&cascade));
}

// Four slices of 100 make a total of 400. Units of a sub-operation are scaled to its slice, so 200
// of 200 and 10 of 10 each fill one, and 50 of 200 adds 25 to the base of 200. Start and finish of
// a sub-operation do not reach the host.
TEST_F(CascadeTest, SubOperationsMapToSlices) {
    EXPECT_EQ(cascade.InitInternalCallBack(4, 100), 7);
    runSub(200, 200, true);
    runSub(10, 10, true);
    EXPECT_EQ(host.take(), (Events{{1, 400}, {2, 100}, {2, 200}}));
    runSub(200, 50, false);
    EXPECT_EQ(host.take(), (Events{{2, 225}}));
    EXPECT_EQ(cascade.index, 2u);
    // An index below the current one does not lead back: index stays 2 and the host is told the
    // base, 200. Index 3 then moves the base to 300.
    EXPECT_EQ(cascade.CheckInternalCallBack(1), 7);
    EXPECT_EQ(cascade.index, 2u);
    EXPECT_EQ(cascade.CheckInternalCallBack(3), 7);
    EXPECT_EQ(cascade.base, 300u);
    EXPECT_EQ(host.take(), (Events{{2, 200}, {2, 300}}));
}

TEST_F(CascadeTest, FinishNeverPassesTheOverallTotal) {
    cascade.InitInternalCallBack(2, 100);
    runSub(7, 7, true);
    runSub(7, 7, true);
    // Both sub-operations finished: base is 200 and the last one's share
    // would count it a second time.
    EXPECT_EQ(cascade.FinishInternalCallBack(), 7);
    EXPECT_EQ(host.events.back(), (Event{3, 200}));
}

TEST_F(CascadeTest, FinishAfterAnnouncedSubOperations) {
    cascade.InitInternalCallBack(3, 50);
    for (ULONG i = 0; i < 3; ++i) {
        cascade.CheckInternalCallBack(i);
        runSub(3, 3, false); // announced, never finished
    }
    // The last sub-operation was never finished, so the base is still 100 and its full share of 50
    // is added to reach 150.
    cascade.FinishInternalCallBack();
    EXPECT_EQ(host.events.back(), (Event{3, 150}));
}

TEST_F(CascadeTest, ShareRoundsToNearestAndZeroTotalsHaveNone) {
    struct Case {
        ULONG total, at, expected;
    };
    // Halves round up, so 1 of 8 is 12.5 and becomes 13. A total of 0 gives no share rather than a
    // division by zero, and the last case uses values too large for a signed 32-bit number.
    for (Case c : {Case{3, 1, 33}, Case{3, 2, 67}, Case{8, 1, 13}, Case{0, 0, 0},
                   Case{0xFFFFFFFFu, 0x80000000u, 50}}) {
        cascade.InitInternalCallBack(1, 100);
        runSub(c.total, c.at, false);
        cascade.FinishInternalCallBack();
        EXPECT_EQ(host.events.back(), (Event{3, c.expected})) << c.total << " " << c.at;
    }
}

TEST_F(CascadeTest, OverallTotalSaturates) {
    // The product is 2^32, one more than a ULONG holds, and would wrap to 0.
    cascade.InitInternalCallBack(0x10000, 0x10000);
    EXPECT_EQ(host.take(), (Events{{1, 0xFFFFFFFFu}}));
}

TEST_F(CascadeTest, WithoutFunctionEverythingAnswersOne) {
    DCallbackCascade silent;
    EXPECT_EQ(silent.InitInternalCallBack(2, 10), 1);
    silent.internal.Start(10, 1);
    EXPECT_EQ(silent.internal.Tick(5), 1);
    EXPECT_EQ(silent.CheckInternalCallBack(1), 1);
    EXPECT_EQ(silent.FinishInternalCallBack(), 1);
}

TEST_F(CascadeTest, CopiesReportToThemselves) {
    cascade.InitInternalCallBack(2, 100);
    runSub(10, 10, true);
    host.take();

    DCallbackCascade copy(cascade);
    // The internal callback of a copy must point to the copy; with the source's address, progress
    // made on the copy would advance the source.
    EXPECT_EQ(copy.internal.user, reinterpret_cast<LONG_PTR>(&copy));
    DCallbackCascade assigned;
    assigned = cascade;
    EXPECT_EQ(assigned.internal.user, reinterpret_cast<LONG_PTR>(&assigned));
    EXPECT_EQ(assigned.base, 100u);
    EXPECT_EQ(assigned.function, cascade.function);

    assigned.internal.Start(10, 1);
    assigned.internal.Tick(5);
    assigned.internal.Finish();
    EXPECT_EQ(assigned.base, 200u);
    EXPECT_EQ(cascade.base, 100u);
    // The copy starts at base 100 and half of its slice gives 150. It shares the host, but only
    // its own base moves on to 200.
    EXPECT_EQ(host.take(), (Events{{2, 150}}));
}

TEST_F(CascadeTest, NestedCascadeDrivesTheOuterSlice) {
    cascade.InitInternalCallBack(2, 100);
    runSub(10, 10, true); // outer slice 0 done

    // Slice 1 is itself two sub-operations of 10 units each.
    DCallbackCascade inner;
    // Events of the inner cascade pass through the adapter to the outer internal callback, which
    // scales them into slice 1. The inner total of 20 becomes that sub-operation's total, so 5 of
    // 20 is 25 of 100, and the inner finish is what closes the outer slice.
    inner.SetExtCallBack(&DCallbackCascade2DCallback,
                         reinterpret_cast<LONG_PTR>(&cascade.internal));
    inner.InitInternalCallBack(2, 10);
    inner.internal.Start(4, 1);
    inner.internal.Tick(2); // inner 5 of 20: outer 100 + 25
    inner.internal.Finish();
    inner.internal.Start(4, 1);
    inner.internal.Tick(4); // inner 20 of 20: outer 200
    inner.internal.Finish();
    inner.FinishInternalCallBack();

    EXPECT_EQ(host.take(), (Events{{1, 200}, {2, 100}, {2, 125}, {2, 200}}));
    EXPECT_EQ(cascade.index, 2u);
    EXPECT_EQ(cascade.base, 200u);
    cascade.FinishInternalCallBack();
    EXPECT_EQ(host.events.back(), (Event{3, 200}));
}

// ---------------------------------------------------------------------------
// MulDiv as the cascade relies on it (the system's on Windows, ours elsewhere).

struct MulDivCase {
    int a, b, c, expected;
};
class MulDivTest : public ::testing::TestWithParam<MulDivCase> {};

TEST_P(MulDivTest, RoundsToNearest) {
    const MulDivCase& t = GetParam();
    EXPECT_EQ(MulDiv(t.a, t.b, t.c), t.expected) << t.a << " * " << t.b << " / " << t.c;
}

// Halves round away from zero, so 1.5 becomes 2 and -1.5 becomes -2. The answer is -1 for a zero
// divisor or a result that does not fit, as with 0x40000000 * 4 / 2, which is one above INT_MAX.
// INT_MAX * INT_MAX / INT_MAX succeeds, so the product needs 64 bits, and INT_MIN as an operand
// gives -1 too.
INSTANTIATE_TEST_SUITE_P(Cases, MulDivTest,
                         ::testing::Values(MulDivCase{50, 100, 200, 25}, MulDivCase{1, 100, 3, 33},
                                           MulDivCase{2, 100, 3, 67}, MulDivCase{1, 1, 2, 1},
                                           MulDivCase{3, 1, 2, 2}, MulDivCase{5, 0, 7, 0},
                                           MulDivCase{-3, 1, 2, -2}, MulDivCase{3, 1, -2, -2},
                                           MulDivCase{-3, -1, 2, 2}, MulDivCase{7, 7, 0, -1},
                                           MulDivCase{0x10000, 0x10000, 1, -1},
                                           MulDivCase{INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                                           MulDivCase{INT_MIN + 1, 1, 1, INT_MIN + 1},
                                           MulDivCase{INT_MIN, 1, 1, -1},
                                           MulDivCase{0x40000000, 4, 2, -1}));

} // namespace
