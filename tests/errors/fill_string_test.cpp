// ErrFillString: the bounded copy every error text goes through.
#include <docrt/errors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs a table of calls to ErrFillString and checks the returned count, the text written and the
// bytes that must stay untouched. Each row becomes one test, which fills a 16-byte buffer with
// '#', makes the call and compares. A null `written` demands that the whole buffer still holds the
// marker, which also covers the rows that pass no buffer.
struct FillCase {
    const char* name;
    bool withBuffer;
    LONG size;
    const char* text;
    // Counts the terminator; -1 has the text measured, so "abc" then counts as 4.
    LONG length;
    LONG result;
    const char* written; // buffer contents afterwards; null: left untouched
};

// GoogleTest prints the parameter through this when a row fails.
std::ostream& operator<<(std::ostream& os, const FillCase& c) {
    return os << c.name;
}

class ErrFillStringTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(ErrFillStringTest, WritesAndCounts) {
    const FillCase& c = GetParam();
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    const LONG r = ErrFillString(c.withBuffer ? buffer : nullptr, c.size, c.text, c.length);
    EXPECT_EQ(r, c.result);
    if (c.written) {
        EXPECT_STREQ(buffer, c.written);
        // Nothing beyond the terminator is touched.
        const std::size_t used = std::strlen(c.written) + 1;
        for (std::size_t i = used; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], '#') << i;
    } else {
        for (char ch : buffer)
            EXPECT_EQ(ch, '#');
    }
}

// A null buffer ignores the size and returns the full count, while a real buffer caps it: size 2
// turns "abc" into "a" and returns 2. A given length of 0 still writes the terminator but returns
// 0; a size of 0 or less writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrFillStringTest,
    ::testing::Values(FillCase{"NullBufferMeasures", false, 0, "abc", -1, 4, nullptr},
                      FillCase{"NullBufferTakesGivenLength", false, 0, "abc", 2, 2, nullptr},
                      FillCase{"NullBufferNullText", false, 5, nullptr, -1, 1, nullptr},
                      FillCase{"Fits", true, 10, "abc", -1, 4, "abc"},
                      FillCase{"ExactFit", true, 4, "abc", -1, 4, "abc"},
                      FillCase{"CutToSize", true, 2, "abc", -1, 2, "a"},
                      FillCase{"SizeOneWritesTerminatorOnly", true, 1, "abc", -1, 1, ""},
                      FillCase{"NullTextWritesEmpty", true, 10, nullptr, -1, 1, ""},
                      FillCase{"GivenLengthShorterThanText", true, 10, "abcdef", 3, 3, "ab"},
                      FillCase{"GivenLengthZero", true, 10, "abc", 0, 0, ""},
                      FillCase{"SizeZeroWritesNothing", true, 0, "abc", -1, 0, nullptr},
                      FillCase{"NegativeSizeWritesNothing", true, -5, "abc", -1, 0, nullptr}),
    [](const ::testing::TestParamInfo<FillCase>& p) { return std::string(p.param.name); });

} // namespace
