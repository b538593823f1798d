/*
 * Ending the scope of DAutoFinishCallback finishes the callback at the position reached, 4 of 10.
 */
#include <docrt/progress.h>

#include "progress_support.h"

#include <gtest/gtest.h>

namespace {

using namespace progress_test;

TEST(AutoFinish, FinishesOnScopeExit) {
    Recorder host;
    DCallback cb;
    cb.SetExtCallBack(&Recorder::record, host.self());
    cb.Start(10, 1);
    cb.Tick(4);
    { DAutoFinishCallback finish(&cb); }
    EXPECT_EQ(host.take(), (Events{{1, 10}, {2, 4}, {3, 4}}));

    // Step 0 sends no events, finish included; a null target is accepted.
    cb.Start(10, 0);
    { DAutoFinishCallback finish(&cb); }
    { DAutoFinishCallback finish(nullptr); }
    EXPECT_TRUE(host.events.empty());
}

} // namespace
