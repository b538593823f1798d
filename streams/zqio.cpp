// The stream interface: the shared seek-target rule and the class allocators.
#include <docrt/zqio.h>

#include "streams/stream_ops.h"
#include "memory/class_allocators.h"

#include <cstdint>

DOCRT_DEFINE_CLASS_ALLOCATORS(ZQIO)

ZQIO::~ZQIO() = default;

LONGLONG docrt::streams::seekTarget(const ZQIO& stream, LONG mode, LONGLONG offset) {
    const LONGLONG dataSize = stream.GetDataSize();
    LONGLONG base;
    switch (mode) {
    case docrt::kSeekFromStart:
        base = 0;
        break;
    case docrt::kSeekFromCurrent:
        base = stream.GetCurPos();
        break;
    case docrt::kSeekFromEnd:
        base = dataSize;
        break;
    default:
        return docrt::makeStreamResult(docrt::kErrIOInvalidSeekMode);
    }
    // base is within 0..INT64_MAX, so only a positive offset can overflow; such
    // a target lies beyond any data size.
    if (offset > INT64_MAX - base) return docrt::makeStreamResult(docrt::kErrIOInvalidSeekPos);
    const LONGLONG target = base + offset;
    if (target < 0 || target > dataSize)
        return docrt::makeStreamResult(docrt::kErrIOInvalidSeekPos);
    return target;
}

// The 32-bit layout hosts compile against: the table pointer, then the three
// 64-bit fields at 8, 16 and 24, the access flags at 32, the data pointer at 36.
static_assert(sizeof(void*) != 4 || sizeof(ZQIO) == 40, "ZQIO layout on 32-bit targets");
