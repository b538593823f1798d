// The frame-buffer stores' implementation behind the exported classes:
// StoreOps (a friend of DFrameBuffer, DMemFrameBuffer and DMappedFrameBuffer)
// holds the steps of the lock protocol, the locks of the two memory stores
// and the stores' own helpers; beside it the rules every store shares, each
// defined once: the stride rule and the geometry checks of InitStore, and the
// stride of a buffer a lock hands out of its own. All defined in
// store_ops.cpp.
#pragma once

#include <docrt/framebuffer.h>
#include <docrt/mapped_framebuffer.h>

namespace docrt::fb {

// The stride rule of InitStore: the row's bits (width x bpp) rounded up to a
// whole multiple of `align` bytes, computed wide. Returns 0 with the stride
// in `stride`, or kErrFBInvalidArgument when an argument is 0 or the stride
// does not fit its signed 32-bit field (`stride` then untouched).
ECode strideFor(ULONG width, ULONG height, ULONG bpp, ULONG align, ULONG& stride);

// The rows of a buffer that a lock of the file-backed store allocates, and of
// one from its AllocTempBuf: the bytes of `width` pixels, padded to a
// multiple of 4 bytes. Computed wide.
ULONGLONG lockBufferStride(ULONG width, ULONG bpp);

// A buffer of `rows` such rows from MKallocI, its stride in `stride`; null
// (`stride` untouched) when it cannot be allocated, or would not fit a
// 32-bit size or a signed 32-bit stride.
BYTE* allocateLockBuffer(ULONG width, ULONG rows, ULONG bpp, LONG& stride);

struct StoreOps {
    // ---- the lock protocol's shared steps
    // Checks a rectangle request (inside the frame, flags not 0, a client
    // buffer where fbLockUserBuffer asks for one) and picks its slot into
    // `slot`; returns 0 or the code of the refusal.
    static ECode chooseRectSlot(const DFrameBuffer& fb, const RECT& rect, ULONG flags,
                                const DBitsData& data, LONG& slot);
    // The same for a row request (the row below the height).
    static ECode chooseRowSlot(const DFrameBuffer& fb, LONG row, ULONG flags, const DBitsData& data,
                               LONG& slot);
    // Sets `data.index` and records the lock in slot `slot`.
    static void recordLock(DFrameBuffer& fb, LONG slot, const RECT& rect, ULONG flags,
                           DBitsData& data);
    // Frees both slots at once.
    static void clearLocks(DFrameBuffer& fb);

    // ---- the locks of the two memory stores, over the rows at `pixels`
    // (null: no pixels, every lock refused with kErrFBInvalidArgument)
    // How a store hands out a 1-bit rectangle whose left edge lies inside a
    // byte: DMemFrameBuffer realigns it into a buffer of the lock's own (and
    // back at the unlock), DUserMemFrameBuffer hands out the covering bytes.
    enum class OneBitEdge { Realigned, Covering };
    // LockRect: a pointer into the pixels, or a copy into the client's buffer
    // (fbLockUserBuffer, read when fbLockRead asks), or a realigned buffer.
    static ECode lockRectInMemory(DFrameBuffer& fb, BYTE* pixels, OneBitEdge edge, const RECT& rect,
                                  ULONG flags, DBitsData& data);
    // UnlockRect: writes a client's buffer or a realigned one back when the
    // lock was for writing, frees a realigned buffer and frees the slot.
    static ECode unlockRectInMemory(DFrameBuffer& fb, BYTE* pixels, OneBitEdge edge,
                                    DBitsData& data);
    // LockRow: a pointer to the row, or a copy of it into the client's buffer.
    static BYTE* lockRowInMemory(DFrameBuffer& fb, BYTE* pixels, LONG row, ULONG flags,
                                 DBitsData& data, LONG& result);

    // ---- geometry
    // Stores the geometry InitStore computed: width, height, bpp, align, the
    // stride, the line byte width and the row padding.
    static void setGeometry(DFrameBuffer& fb, ULONG width, ULONG height, ULONG bpp, ULONG align,
                            ULONG stride);

    // ---- the stores' own helpers
    // DMemFrameBuffer: frees the block and the realignment buffers of held
    // locks, and clears the lock table.
    static void releaseStore(DMemFrameBuffer& fb);
    // DMappedFrameBuffer: frees the buffers that held locks own (never a
    // client's) and clears the lock table.
    static void forgetLocks(DMappedFrameBuffer& fb);
    // DMappedFrameBuffer: closes the handle and deletes the file by its
    // name, if any; the name is emptied.
    static void closeFile(DMappedFrameBuffer& fb);
};

} // namespace docrt::fb
