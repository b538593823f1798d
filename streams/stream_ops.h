// Rules that every stream implementation shares: where a seek lands
// (seekTarget, defined in stream_ops.cpp), and the return to a remembered
// position after a failure (restorePosition, inline here).
#pragma once

#include <docrt/zqio.h>

namespace docrt::streams {

// The target of (mode, offset) against the stream's position and data size:
// a position from 0 to the data size, or the failure result
// (kErrIOInvalidSeekMode, kErrIOInvalidSeekPos). Never overflows.
LONGLONG seekTarget(const ZQIO& stream, LONG mode, LONGLONG offset);

// Seeks `stream` back to `saved` (origin 0, through its table) once an
// operation that moved it has its `outcome`, and returns that outcome; a
// failure of the seek back other than kErrIONotInitialised is returned in
// its place.
inline LONGLONG restorePosition(ZQIO& stream, LONGLONG saved, LONGLONG outcome) {
    const LONGLONG back = stream.Seek(kSeekFromStart, saved);
    if (streamFailed(back) && streamResultCode(back) != kErrIONotInitialised) return back;
    return outcome;
}

} // namespace docrt::streams
