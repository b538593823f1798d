/*
 * Drives sub-operations through a cascade and checks the single run of progress events that
 * reaches the host. InitInternalCallBack announces count times units as the total, and each
 * sub-operation run on `internal` is scaled to one slice of `units` on top of `base`. Finishing
 * it, or calling CheckInternalCallBack with a higher index, moves on to a later slice, and
 * FinishInternalCallBack sends the closing event. The last part pins the rounding and error
 * results of MulDiv.
 */
#include <docrt/progress.h>

#include "progress_support.h"
#include "platform/win32_api.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace progress_test;

class CascadeTest : public ::testing::Test {
  protected:
    CascadeTest() { cascade.SetExtCallBack(&Recorder::record, host.self()); }
    // One sub-operation of `total` units driven to `upTo`, finished or not.
    void runSub(ULONG total, ULONG upTo, bool finish) {
        DCallback& sub = cascade.internal;
        sub.Start(total, 1);
        sub.Tick(upTo);
        // Finish closes the slice and moves `index` and `base` on; without it the slice stays
        // open.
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

TEST_F(CascadeTest, SubOperationsMapToSlices) {
    EXPECT_EQ(cascade.InitInternalCallBack(4, 100), 7);
    runSub(200, 200, true);
    runSub(10, 10, true);
    // Each sub-operation has its own scale: 200 of 200 and 10 of 10 both fill a slice of 100.
    // Their starts and finishes are not passed on to the host.
    EXPECT_EQ(host.take(), (Events{{1, 400}, {2, 100}, {2, 200}}));
    runSub(200, 50, false);
    EXPECT_EQ(host.take(), (Events{{2, 225}}));
    EXPECT_EQ(cascade.index, 2u);
    // Index 1 is behind the current 2, so nothing moves back; the host gets the base, 200, without
    // the 25 of the open slice.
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
    // The last slice was never closed, so its share is added here: base 100 plus 50 gives 150.
    cascade.FinishInternalCallBack();
    EXPECT_EQ(host.events.back(), (Event{3, 150}));
}

TEST_F(CascadeTest, ShareRoundsToNearestAndZeroTotalsHaveNone) {
    struct Case {
        ULONG total, at, expected;
    };
    // 1 of 8 is 12.5 and rounds up to 13. In the last case both numbers exceed INT_MAX and would
    // turn negative as int, yet the share must be 50.
    for (Case c : {Case{3, 1, 33}, Case{3, 2, 67}, Case{8, 1, 13}, Case{0, 0, 0},
                   Case{0xFFFFFFFFu, 0x80000000u, 50}}) {
        cascade.InitInternalCallBack(1, 100);
        runSub(c.total, c.at, false);
        cascade.FinishInternalCallBack();
        EXPECT_EQ(host.events.back(), (Event{3, c.expected})) << c.total << " " << c.at;
    }
}

TEST_F(CascadeTest, OverallTotalSaturates) {
    // The product is 2^32, which would wrap to 0 in 32 bits.
    cascade.InitInternalCallBack(0x10000, 0x10000);
    EXPECT_EQ(host.take(), (Events{{1, 0xFFFFFFFFu}}));
}

TEST_F(CascadeTest, WithoutFunctionEverythingAnswersOne) {
    DCallbackCascade silent;
    EXPECT_EQ(silent.InitInternalCallBack(2, 10), 1);
    // `internal` still has its own function, so the tick passes through the cascade, which answers
    // 1 itself.
    silent.internal.Start(10, 1);
    EXPECT_EQ(silent.internal.Tick(5), 1);
    EXPECT_EQ(silent.CheckInternalCallBack(1), 1);
    EXPECT_EQ(silent.FinishInternalCallBack(), 1);
}

// `internal.user` holds the address of its owner. A plain memberwise copy would keep the old
// address, and progress on the copy would move the source's base.
TEST_F(CascadeTest, CopiesReportToThemselves) {
    cascade.InitInternalCallBack(2, 100);
    runSub(10, 10, true);
    host.take();

    DCallbackCascade copy(cascade);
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
    EXPECT_EQ(host.take(), (Events{{2, 150}}));
}

TEST_F(CascadeTest, NestedCascadeDrivesTheOuterSlice) {
    cascade.InitInternalCallBack(2, 100);
    runSub(10, 10, true); // outer slice 0 done

    // Slice 1 is itself two sub-operations of 10 units each.
    DCallbackCascade inner;
    // The target is the outer `internal`, so the inner total of 20 becomes the total of the outer
    // slice.
    inner.SetExtCallBack(&DCallbackCascade2DCallback,
                         reinterpret_cast<LONG_PTR>(&cascade.internal));
    inner.InitInternalCallBack(2, 10);
    inner.internal.Start(4, 1);
    inner.internal.Tick(2); // inner 5 of 20: outer 100 + 25
    inner.internal.Finish();
    inner.internal.Start(4, 1);
    inner.internal.Tick(4); // inner 20 of 20: outer 200
    inner.internal.Finish();
    // Closes the outer slice through the adapter, with no further event to the host.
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

// Halves round away from zero: 3 / 2 gives 2 and -3 / 2 gives -2. A zero divisor or a result
// outside int gives -1, and so does INT_MIN as an input, although its quotient here would fit.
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
