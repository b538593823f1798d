// The contract every ZQIO implementation follows, as one value-parameterised
// suite. A stream joins it with a StreamKind and one instantiation line:
//
//   INSTANTIATE_TEST_SUITE_P(MyStream, StreamContract,
//                            ::testing::Values(myStreamKind()), streamKindName);
//
// The tests live in stream_contract_test.cpp.
#pragma once

#include <docrt/zqio.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace docrt::test {

using Bytes = std::vector<unsigned char>;

// One stream under test, with whatever it needs kept alive beside it (the
// caller's block, a file, a host stream).
class StreamUnderTest {
  public:
    virtual ~StreamUnderTest() = default;
    virtual ZQIO& io() = 0;
};

// A StreamUnderTest that is only the stream object itself.
template <typename Stream> class PlainStream : public StreamUnderTest {
  public:
    ZQIO& io() override { return stream; }
    Stream stream;
};

struct StreamKind {
    const char* name;       // test-name suffix: letters, digits, underscores
    ZQIO_InternalType type; // what GetType returns
    bool grows;             // Write and SetNewSize past the data size grow it
    bool randomReadKeepsPosition;
    // A created stream with read and write access holding `content` (never
    // empty), positioned at 0.
    std::function<std::unique_ptr<StreamUnderTest>(const Bytes& content)> make;
    // GetReadBuffer/GetWriteBuffer count the bytes up to the total size (the
    // mapped file's view), not only those up to the data size.
    bool lendsToTotalSize = false;
    // After Close the total size keeps its value and Seek to 0 succeeds.
    bool closeKeepsTotalSize = false;
    // A CopyFrom that grew the stream and then failed keeps the growth.
    bool failedCopyKeepsGrowth = false;
};

inline std::string streamKindName(const ::testing::TestParamInfo<StreamKind>& info) {
    return info.param.name;
}

// n bytes of a recognisable pattern, different for different seeds.
inline Bytes patternBytes(std::size_t n, unsigned seed = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 7 + seed * 31 + 1);
    return b;
}

class StreamContract : public ::testing::TestWithParam<StreamKind> {
  protected:
    std::unique_ptr<StreamUnderTest> make(const Bytes& content) const {
        return GetParam().make(content);
    }
};

} // namespace docrt::test
