// The slot rule of the two-slot lock table, inline both in DFrameBuffer's
// GetIndex and in the stores' lock steps (StoreOps::chooseRectSlot and
// chooseRowSlot), so that a lock picks its slot without a call.
#pragma once

#include <docrt/framebuffer.h>

#include "platform/win32_api.h"

namespace docrt::fb {

// DFrameBuffer::GetIndex(rect) over the table `locks`.
inline LONG slotForRect(const InternalBitsData (&locks)[2], const RECT& rect) {
    LONG found = -1;
    for (LONG i = 0; i < 2; ++i) {
        const InternalBitsData& slot = locks[i];
        if (slot.flags != 0) {
            RECT common;
            if (IntersectRect(&common, &rect, &slot.rect)) return -2;
        } else if (found < 0) {
            found = i;
        }
    }
    return found;
}

// DFrameBuffer::GetIndex(row) over the table `locks`.
inline LONG slotForRow(const InternalBitsData (&locks)[2], LONG row) {
    LONG found = -1;
    for (LONG i = 0; i < 2; ++i) {
        const InternalBitsData& slot = locks[i];
        if (slot.flags != 0) {
            if (slot.rect.top <= row && row < slot.rect.bottom) return -2;
        } else if (found < 0) {
            found = i;
        }
    }
    return found;
}

} // namespace docrt::fb
