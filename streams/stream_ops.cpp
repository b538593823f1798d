// Where a seek lands: the one rule every stream's Seek, RandomRead, lending
// and CopyFrom apply to (mode, offset).
#include "streams/stream_ops.h"

#include <cstdint>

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
