// In AddressSanitizer builds a pooled block's payload is poisoned while it
// is free, so a use after free or a double free inside the pools is caught.
#include <docrt/memory.h>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)

namespace {

TEST(PoolPoisoning, WritingAFreedPooledBlockIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile unsigned char*>(MKallocI(32, 255));
            MKfree(const_cast<unsigned char*>(block));
            block[3] = 1;
        },
        "use-after-poison");
}

TEST(PoolPoisoning, NeverHandedOutSlotsArePoisoned) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            // Block size 92 is used by no other test: its first chunk is new,
            // and the slot after the only block handed out is still fresh.
            auto* block = static_cast<volatile unsigned char*>(MKallocI(90, 255));
            block[92 + sizeof(void*) + 1] = 1;
        },
        "use-after-poison");
}

TEST(PoolPoisoning, HandedOutBlocksAreUsable) {
    auto* block = static_cast<unsigned char*>(MKallocI(32, 255));
    for (int i = 0; i < 32; ++i)
        block[i] = static_cast<unsigned char>(i);
    block = static_cast<unsigned char*>(MKreallocI(block, 300, 0));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 300; ++i)
        block[i] = 1;
    MKfree(block);
}

} // namespace

#endif
