/*
 * Checks the memory routines that docrt exposes as replaceable function pointers, against memmove,
 * fixed expected results and guard bytes around the target range. The copy tests get the address
 * of a pointer and read the routine through it when they run, so one body serves both copy and
 * move. Some tests change process-wide state, either the system call table that carries debug
 * output or a routine pointer itself, and put it back before they end so that later tests see the
 * usual behaviour.
 */
#include <docrt/memory.h>

#include "support/fault.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Table = docrt::sys::Table;

std::string lastDiagnostic;
void WINAPI captureDiagnostic(LPCSTR text) {
    lastDiagnostic = text;
}

// Redirects debug output for the lifetime of the object. The destructor restores the entry from
// the defaults table, not from what was installed before, so an inner capture that ends would also
// end an outer one.
class DiagnosticCapture {
  public:
    DiagnosticCapture() {
        lastDiagnostic.clear();
        docrt::sys::calls.OutputDebugStringA = &captureDiagnostic;
    }
    ~DiagnosticCapture() {
        docrt::sys::calls.OutputDebugStringA = docrt::sys::defaults.OutputDebugStringA;
    }
};

// The parameter's address also tells a test which of the two routines it is running.
class CopyAndMove : public ::testing::TestWithParam<MKCopyMemoryRoutine*> {};

TEST_P(CopyAndMove, CopySmallAndLargeSizesExactly) {
    MKCopyMemoryRoutine routine = *GetParam();
    for (ULONG n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 64u, 4096u}) {
        // One extra byte on each side of the copied range. The source holds only letters, so a '#'
        // overwritten from it can't go unnoticed.
        std::string src(n + 2, '\0'), dst(n + 2, '#');
        for (ULONG i = 0; i < n + 2; ++i)
            src[i] = static_cast<char>('a' + i % 26);
        routine(&dst[1], &src[1], n);
        EXPECT_EQ(dst.front(), '#') << n;
        EXPECT_EQ(dst.back(), '#') << n;
        EXPECT_EQ(dst.compare(1, n, src, 1, n), 0) << n;
    }
}

TEST_P(CopyAndMove, RefuseImpossibleSizesWithOneDiagnosticLine) {
    DiagnosticCapture capture;
    char src[8] = "abcdefg", dst[8] = "0000000";
    (*GetParam())(dst, src, 0xFFFFFFFFu);
    EXPECT_STREQ(dst, "0000000");
    const std::string name = GetParam() == &mki_CopyMemory ? "CopyMemory" : "MoveMemory";
    // rfind with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(lastDiagnostic.rfind(name + ": d: 0x", 0), 0u) << lastDiagnostic;
    // The size is printed as a signed number and in hex, so 0xFFFF0000 below reads as 4294901760 -
    // 4294967296 = -65536.
    EXPECT_NE(lastDiagnostic.find(",  l: -1(0xffffffff)\n"), std::string::npos) << lastDiagnostic;
    // The addresses in full: 8 hex digits on 32-bit targets, 16 on 64-bit ones.
    char address[48];
    std::snprintf(address, sizeof address, "d: 0x%0*llx,", static_cast<int>(2 * sizeof(void*)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(dst)));
    EXPECT_NE(lastDiagnostic.find(address), std::string::npos) << lastDiagnostic;

    // Cleared so that the next check can't be met by text from the previous call.
    lastDiagnostic.clear();
    (*GetParam())(dst, src, 0xFFFF0000u);
    EXPECT_NE(lastDiagnostic.find("l: -65536(0xffff0000)"), std::string::npos) << lastDiagnostic;
    lastDiagnostic.clear();
    (*GetParam())(dst, src, 0);
    EXPECT_TRUE(lastDiagnostic.empty());
}

INSTANTIATE_TEST_SUITE_P(Routines, CopyAndMove,
                         ::testing::Values(&mki_CopyMemory, &mki_MoveMemory));

// Every size from 0 to 300, the inline sizes and the C library's alike, with
// destination and source overlapping in both directions by various shifts
// (and apart), against memmove. The copy is overlap-safe too, except for the
// documented 3-byte case when the destination lies above the source.
TEST_P(CopyAndMove, MatchMemmoveForEverySizeAndOverlap) {
    MKCopyMemoryRoutine routine = *GetParam();
    const bool isCopy = GetParam() == &mki_CopyMemory;
    // Larger than the largest shift: writes stay between 400 - 350 = 50 and 400 + 350 + 300 =
    // 1050, inside the 1100-byte buffer.
    constexpr int kSlack = 400;
    std::vector<unsigned char> pattern(300 + 2 * kSlack);
    // 37 is odd, so the byte values repeat only after 256 positions, and a copy displaced by less
    // than that shows up.
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<unsigned char>(i * 37 + 11);
    for (ULONG n = 0; n <= 300; ++n) {
        for (int shift : {-350, -33, -16, -8, -5, -1, 1, 3, 4, 7, 15, 16, 17, 31, 32, 64, 350}) {
            if (isCopy && n == 3 && shift > 0 && shift < 3) continue;
            // Fresh buffers for each pair, compared as a whole, so a stray write outside the
            // destination fails as surely as a wrong byte inside it.
            std::vector<unsigned char> buf = pattern, expected = pattern;
            unsigned char* src = buf.data() + kSlack;
            std::memmove(expected.data() + kSlack + shift, expected.data() + kSlack, n);
            routine(src + shift, src, n);
            ASSERT_EQ(buf, expected) << "size " << n << " shift " << shift;
        }
    }
}

// Sizes past the inline ones up to 20000: blocks of 128 bytes with a tail,
// the 16 KiB edge, and ranges that overlap by a little, by all but one byte
// or not at all, both ways.
TEST_P(CopyAndMove, MatchMemmoveForLongRangesAndOverlaps) {
    MKCopyMemoryRoutine routine = *GetParam();
    // The slack exceeds the longest shift: a shift of 20005 ends at 20064 + 20005 + 20000 = 60069
    // of 60128 bytes, and one of -20001 starts at 63.
    constexpr long kMax = 20000, kSlack = kMax + 64;
    std::vector<unsigned char> pattern(kMax + 2 * kSlack);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<unsigned char>(i * 37 + 11);
    for (long n :
         {257L, 383L, 384L, 385L, 1000L, 4095L, 4096L, 4097L, 16383L, 16384L, 16385L, kMax}) {
        for (long shift : {-n - 1, -n, -n + 1, -129L, -1L, 1L, 33L, 128L, n - 1, n, n + 5}) {
            std::vector<unsigned char> buf = pattern, expected = pattern;
            unsigned char* src = buf.data() + kSlack;
            std::memmove(expected.data() + kSlack + shift, expected.data() + kSlack,
                         static_cast<std::size_t>(n));
            routine(src + shift, src, static_cast<ULONG>(n));
            ASSERT_EQ(buf, expected) << "size " << n << " shift " << shift;
        }
    }
}

// Fill and zero write exactly the bytes asked for, at every size of the
// inline pieces and past them, from an odd address.
TEST(FillAndZero, WriteExactlyTheRange) {
    std::vector<ULONG> sizes;
    for (ULONG n = 0; n <= 130; ++n)
        sizes.push_back(n);
    sizes.insert(sizes.end(), {4099u, 70001u});
    for (ULONG n : sizes) {
        // Three guard bytes in front and six behind.
        std::vector<unsigned char> buf(n + 9, 0x11);
        mki_FillMemory(buf.data() + 3, n, 0xA5);
        for (std::size_t i = 0; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], i >= 3 && i < 3 + n ? 0xA5 : 0x11) << "fill " << n << " at " << i;
        // Runs on the filled buffer, so the range has to change from 0xA5 to 0 while the guards
        // keep 0x11.
        mki_ZeroMemory(buf.data() + 3, n);
        for (std::size_t i = 0; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], i >= 3 && i < 3 + n ? 0x00 : 0x11) << "zero " << n << " at " << i;
    }
}

// The sign is the reverse of memcmp's: 1 when the second block has the larger byte at the first
// difference, -1 when the first block has. The strings are copied up to their terminator, so they
// can't contain a zero byte and have to fit in 32 bytes.
struct CompareCase {
    const char* first;
    const char* second;
    ULONG size;
    LONG result;
};

class Compare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(Compare, SignFollowsTheSecondBlock) {
    const CompareCase& c = GetParam();
    alignas(4) char a[32] = {}, b[32] = {};
    std::memcpy(a, c.first, std::strlen(c.first));
    std::memcpy(b, c.second, std::strlen(c.second));
    EXPECT_EQ(mki_CompareMemory(a, b, c.size), c.result);
    // Unaligned blocks take the byte-wise path and agree.
    alignas(4) char ua[33] = {}, ub[33] = {};
    std::memcpy(ua + 1, a, 32);
    std::memcpy(ub + 1, b, 32);
    EXPECT_EQ(mki_CompareMemory(ua + 1, ub + 1, c.size), c.result);
}

// In the case of size 8 with 'X' against 'Y', the last byte ('h' over 'A') points the other way,
// so comparing whole little-endian 32-bit values would give -1. Size 18 leaves two bytes after
// four units, with the difference in the last one.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Compare,
    ::testing::Values(CompareCase{"A", "B", 1, 1}, CompareCase{"B", "A", 1, -1},
                      CompareCase{"same", "same", 4, 0}, CompareCase{"A", "B", 0, 0},
                      // The first differing byte decides, also inside a 32-bit unit.
                      CompareCase{"abcdXfgh", "abcdYfgA", 8, 1},
                      CompareCase{"abcdefgZ", "abcdefgA", 8, -1},
                      CompareCase{"\x01\xff", "\x01\x01", 2, -1},
                      CompareCase{"0123456789abcdefgh", "0123456789abcdefgi", 18, 1}));

// As signed values 0x80 would be -128, below 127, and both results would flip.
TEST(Compare, UsesUnsignedBytes) {
    const unsigned char a[] = {0x7F}, b[] = {0x80};
    EXPECT_EQ(mki_CompareMemory(a, b, 1), 1);
    EXPECT_EQ(mki_CompareMemory(b, a, 1), -1);
}

struct PatternCase {
    const char* pattern;
    ULONG patternSize;
    ULONG size;
    const char* expected;
};

class PatternFill : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternFill, RepeatsThePatternAndCutsItOff) {
    const PatternCase& c = GetParam();
    std::string buf(c.size + 1, '#');
    mki_PatternFillMemory(&buf[0], c.size, c.pattern, c.patternSize);
    // Built with an explicit length because the expected text may consist of zero bytes, which
    // would otherwise end it at once.
    EXPECT_EQ(buf.substr(0, c.size), std::string(c.expected, c.size));
    EXPECT_EQ(buf[c.size], '#');
}

// An empty pattern fills with zeros. Otherwise the last repeat is cut: 3 bytes into 10 give three
// whole copies and one 'a'.
INSTANTIATE_TEST_SUITE_P(Patterns, PatternFill,
                         ::testing::Values(PatternCase{"abc", 3, 10, "abcabcabca"},
                                           PatternCase{"0123456789AB", 12, 5, "01234"},
                                           PatternCase{"xyz", 0, 4, "\0\0\0\0"},
                                           PatternCase{"q", 1, 6, "qqqqqq"},
                                           PatternCase{"ab", 2, 0, ""},
                                           PatternCase{"ab", 2, 7, "abababa"},
                                           PatternCase{"abcde", 5, 5, "abcde"}));

TEST(Table, SetOptimizedRoutinesChangesNothing) {
    const auto copy = mki_CopyMemory;
    const auto move = mki_MoveMemory;
    const auto fill = mki_FillMemory;
    const auto zero = mki_ZeroMemory;
    const auto compare = mki_CompareMemory;
    const auto pattern = mki_PatternFillMemory;
    MKSetOptimizedMemoryRoutines();
    EXPECT_EQ(mki_CopyMemory, copy);
    EXPECT_EQ(mki_MoveMemory, move);
    EXPECT_EQ(mki_FillMemory, fill);
    EXPECT_EQ(mki_ZeroMemory, zero);
    EXPECT_EQ(mki_CompareMemory, compare);
    EXPECT_EQ(mki_PatternFillMemory, pattern);
}

int zeroCalls = 0;
MKZeroMemoryRoutine savedZero = nullptr;
void countingZero(void* dest, ULONG size) {
    ++zeroCalls;
    savedZero(dest, size);
}

TEST(Table, TheLibraryCallsThroughReplacedRoutines) {
    savedZero = mki_ZeroMemory;
    // savedZero has to be set first, since the replacement forwards to it.
    mki_ZeroMemory = countingZero;
    zeroCalls = 0;
    void* block = MKallocI(48, 255);
    MKfree(block); // a freed pooled block is cleared through the zero routine
    mki_ZeroMemory = savedZero;
    // The count covers the allocation as well as the free, so exactly one call is allowed for
    // both.
    EXPECT_EQ(zeroCalls, 1);
}

} // namespace
