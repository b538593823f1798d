// String storage: the growth rule, reservation, length management, ownership
// transfer and element access, for both widths.
#include "strings_support.h"

namespace {

using namespace strtest;
using docrt::test::FailAllocation;

template <typename S> class StringStorage : public ::testing::Test {};
TYPED_TEST_SUITE(StringStorage, Widths);

TYPED_TEST(StringStorage, NewStringHasNoStorage) {
    TypeParam s;
    EXPECT_EQ(buffer(s), nullptr);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(capacity(s), 0);
    EXPECT_EQ(s.IsEmpty(), 1);
    EXPECT_EQ(docrt::text::StringOps<TypeParam>::growStepOf(s), 32);
}

TYPED_TEST(StringStorage, ReservationFollowsTheGrowthRule) {
    // The capacity is the next multiple of 32 strictly above the size, which leaves a unit for the
    // terminator: 31 gives 32, but 32 gives 64. Sizes of 0 or less reserve nothing.
    const struct {
        LONG size, capacity;
    } cases[] = {{1, 32}, {31, 32}, {32, 64}, {33, 64}, {100, 128}, {0, 0}, {-5, 0}};
    for (const auto& c : cases) {
        TypeParam s(c.size);
        EXPECT_EQ(capacity(s), c.capacity) << c.size;
        EXPECT_EQ(s.GetLength(), 0u) << c.size;
        EXPECT_EQ(buffer(s) != nullptr, c.capacity > 0) << c.size;
    }
}

TYPED_TEST(StringStorage, ExpandToGrowsByWholeSteps) {
    // A step of 0 acts as 32. Other steps follow the same rule: 150 / 100 + 1 makes 2 steps, so
    // 200, and 7 with step 7 gives 14. A negative need succeeds without storage.
    const struct {
        ULONG step;
        LONG needed, capacity;
    } cases[] = {{0, 1, 32},      {32, 31, 32}, {32, 32, 64}, {32, 33, 64},
                 {100, 150, 200}, {7, 7, 14},   {1, 5, 6},    {32, -3, 0}};
    for (const auto& c : cases) {
        TypeParam s;
        s.SetGrowBy(c.step);
        EXPECT_EQ(s.ExpandTo(c.needed, 1), S_OK);
        EXPECT_EQ(capacity(s), c.capacity) << c.step << " " << c.needed;
    }
}

TYPED_TEST(StringStorage, ExpandToDropsTheTextOnlyWhenItMustGrowWithoutKeep) {
    TypeParam s = make<TypeParam>("abcdef");
    EXPECT_EQ(s.ExpandTo(20, 0), S_OK);
    EXPECT_EQ(str(s), "abcdef");
    EXPECT_EQ(s.ExpandTo(40, 1), S_OK);
    EXPECT_EQ(str(s), "abcdef");
    EXPECT_EQ(capacity(s), 64);
    // 65 exceeds the 64 units held, so a larger block is needed and, with 0 as the second
    // argument, the old text is not carried over.
    EXPECT_EQ(s.ExpandTo(65, 0), S_OK);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(capacity(s), 96);
}

TYPED_TEST(StringStorage, SetLengthGrowsTruncatesAndTerminates) {
    TypeParam s;
    // Even length 0 needs a unit for the terminator, so this allocates, unlike constructing with a
    // size of 0.
    EXPECT_EQ(s.SetLength(0), S_OK);
    EXPECT_NE(buffer(s), nullptr);
    EXPECT_EQ(capacity(s), 32);
    EXPECT_EQ(str(s), "");

    TypeParam t = make<TypeParam>("abcdef");
    const LONG before = capacity(t);
    EXPECT_EQ(t.SetLength(2), S_OK);
    EXPECT_EQ(str(t), "ab");
    EXPECT_EQ(capacity(t), before);

    TypeParam g;
    g.SetGrowBy(100);
    EXPECT_EQ(g.SetLength(150), S_OK);
    EXPECT_EQ(capacity(g), 200);
    EXPECT_EQ(g.GetLength(), 150u);
    g.SetGrowBy(0);
    EXPECT_EQ(g.SetLength(250), S_OK);
    EXPECT_EQ(capacity(g), 256);
}

TYPED_TEST(StringStorage, ImpossibleSizesAreRefusedWithoutChange) {
    TypeParam s = make<TypeParam>("abc");
    EXPECT_EQ(s.SetLength(-1), E_INVALIDARG);
    // Rounding 0x7FFFFFFF up to the next multiple of 32 gives 0x80000000, which a signed 32-bit
    // size cannot hold; the request must fail before anything changes.
    EXPECT_EQ(s.ExpandTo(0x7FFFFFFF, 1), E_OUTOFMEMORY);
    EXPECT_EQ(s.SetLength(0x7FFFFFFF), E_OUTOFMEMORY);
    EXPECT_EQ(str(s), "abc");
    EXPECT_EQ(capacity(s), 32);
}

TYPED_TEST(StringStorage, FailedGrowthLeavesTheStringAsItWas) {
    TypeParam s = make<TypeParam>("abc");
    const auto* before = buffer(s);
    {
        FailAllocation fail(1, true);
        EXPECT_EQ(s.SetLength(40), E_OUTOFMEMORY);
        // The second argument allows the old text to be dropped, but only once the new block
        // exists.
        EXPECT_EQ(s.ExpandTo(40, 0), E_OUTOFMEMORY);
        TypeParam reserved(LONG{10});
        EXPECT_EQ(buffer(reserved), nullptr);
        TypeParam empty;
        EXPECT_EQ(empty.SetLength(0), E_OUTOFMEMORY);
        EXPECT_EQ(buffer(empty), nullptr);
    }
    EXPECT_EQ(buffer(s), before);
    EXPECT_EQ(str(s), "abc");
    EXPECT_EQ(capacity(s), 32);
}

TYPED_TEST(StringStorage, StrInitObtainsTwoStepsOnce) {
    TypeParam s;
    EXPECT_EQ(docrt::text::StringOps<TypeParam>::strInit(s), S_OK);
    EXPECT_EQ(capacity(s), 64);
    const auto* first = buffer(s);
    EXPECT_EQ(docrt::text::StringOps<TypeParam>::strInit(s), S_OK);
    EXPECT_EQ(buffer(s), first);
}

TYPED_TEST(StringStorage, EmptyKeepsStorageFreeReleasesIt) {
    TypeParam s = make<TypeParam>("xyz");
    // Changing the step does not resize the block: the capacity stays 32 until Free. The step
    // outlives Free, so the later append gets 64 units.
    s.SetGrowBy(64);
    s.Empty();
    EXPECT_EQ(s.IsEmpty(), 1);
    EXPECT_EQ(str(s), "");
    EXPECT_EQ(capacity(s), 32);
    s.Free();
    EXPECT_EQ(buffer(s), nullptr);
    EXPECT_EQ(capacity(s), 0);
    EXPECT_EQ(docrt::text::StringOps<TypeParam>::growStepOf(s), 64);
    s.Empty();
    EXPECT_EQ(buffer(s), nullptr);
    EXPECT_EQ(s.Append(lit<TypeParam>("a"), -1), S_OK);
    EXPECT_EQ(capacity(s), 64);
}

TYPED_TEST(StringStorage, AttachTakesABlockMeasuredToItsTerminator) {
    using Ch = ChOf<TypeParam>;
    auto* block = static_cast<Ch*>(MKallocI(4 * sizeof(Ch), 255));
    const Lit<Ch> abc("abc");
    mki_CopyMemory(block, abc.get(), 4 * sizeof(Ch));

    TypeParam s = make<TypeParam>("old");
    s.Attach(block);
    EXPECT_EQ(buffer(s), block);
    EXPECT_EQ(str(s), "abc");
    // Attach gets no size, so the capacity is the measured text length, 3, although the block
    // holds 4 units. A longer text therefore needs a new block. The test does not free the
    // attached block: the string owns it from here on.
    EXPECT_EQ(capacity(s), 3);
    s.Attach(block); // its own storage: nothing changes
    EXPECT_EQ(buffer(s), block);
    EXPECT_EQ(s.Append(lit<TypeParam>("d"), -1), S_OK); // needs new storage
    EXPECT_EQ(capacity(s), 32);
    EXPECT_EQ(str(s), "abcd");

    s.Attach(static_cast<Ch*>(nullptr));
    EXPECT_EQ(buffer(s), nullptr);
    EXPECT_EQ(s.GetLength(), 0u);
}

TYPED_TEST(StringStorage, AttachOfAStringTransfersItsStorage) {
    TypeParam a = make<TypeParam>("abc");
    TypeParam b = make<TypeParam>("xyz");
    b.SetGrowBy(10);
    const auto* storage = buffer(a);
    b.Attach(a);
    EXPECT_EQ(buffer(b), storage);
    EXPECT_EQ(str(b), "abc");
    EXPECT_EQ(capacity(b), 32);
    // Storage, text and capacity move, but b keeps its own step of 10; a is left without storage,
    // so the block has one owner.
    EXPECT_EQ(docrt::text::StringOps<TypeParam>::growStepOf(b), 10);
    EXPECT_EQ(buffer(a), nullptr);
    EXPECT_EQ(capacity(a), 0);
    b.Attach(b);
    EXPECT_EQ(str(b), "abc");
}

TYPED_TEST(StringStorage, DetachHandsOverTheBlock) {
    TypeParam none;
    EXPECT_EQ(none.Detach(), nullptr);
    TypeParam s = make<TypeParam>("xyz");
    const auto* storage = buffer(s);
    auto* block = s.Detach();
    EXPECT_EQ(block, storage);
    EXPECT_EQ(buffer(s), nullptr);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(capacity(s), 0);
    EXPECT_EQ(block[2], 'z');
    // After Detach the caller owns the block and must release it with MKfree.
    MKfree(block);
}

TYPED_TEST(StringStorage, ElementAccessStaysInsideTheText) {
    using Ch = ChOf<TypeParam>;
    TypeParam s = make<TypeParam>("abc");
    const struct {
        LONG position;
        Ch at;
        LONG set;
    } cases[] = {{0, 'a', 0}, {2, 'c', 0}, {3, 0, -1}, {-1, 0, -1}, {1000, 0, -1}};
    // Each position is read before it is written, so 'a' and 'c' are seen first. Position 3 is the
    // terminator: it reads as 0 and cannot be written.
    for (const auto& c : cases) {
        EXPECT_EQ(s.At(c.position), c.at) << c.position;
        EXPECT_EQ(s.SetAt(c.position, 'X'), c.set) << c.position;
    }
    EXPECT_EQ(str(s), "XbX");
    // A zero stored inside the text does not shorten it; the length does not depend on the first
    // zero.
    EXPECT_EQ(s.SetAt(1, 0), 0);
    EXPECT_EQ(s.GetLength(), 3u);
    TypeParam empty;
    EXPECT_EQ(empty.At(0), 0);
    EXPECT_EQ(empty.SetAt(0, 'a'), -1);
}

TYPED_TEST(StringStorage, ObjectsComeFromTheMemoryManager) {
    auto* s = new TypeParam(lit<TypeParam>("abc"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(str(*s), "abc");
    delete s;
    auto* many = new TypeParam[3];
    ASSERT_NE(many, nullptr);
    delete[] many;
    // Set only after the earlier objects exist. Here new must answer with null rather than throw,
    // so callers have to test the pointer.
    FailAllocation fail(1);
    EXPECT_EQ(new TypeParam, nullptr);
}

} // namespace
