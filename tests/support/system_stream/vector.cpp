// Systems without a memory IStream of their own: the test stream stands in.
#include "support/test_istream.h"

namespace docrt::test {

IStream* createSystemStream(const std::vector<unsigned char>& content) {
    return VectorStream::create(content);
}

} // namespace docrt::test
