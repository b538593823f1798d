// Windows: the system's memory stream, CreateStreamOnHGlobal.
#include "support/test_istream.h"

#include <objbase.h>

namespace docrt::test {

IStream* createSystemStream(const std::vector<unsigned char>& content) {
    IStream* stream = nullptr;
    // TRUE gives the memory block to the stream, which frees it at its last Release.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
    ULONG written = 0;
    LARGE_INTEGER start;
    start.QuadPart = 0;
    // A short Write counts as a failure too. Writing leaves the position at the end, so the Seek
    // returns it to 0.
    if (FAILED(stream->Write(content.data(), static_cast<ULONG>(content.size()), &written)) ||
        written != content.size() || FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
        stream->Release();
        return nullptr;
    }
    return stream;
}

} // namespace docrt::test
