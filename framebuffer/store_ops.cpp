// StoreOps: the steps of the lock protocol every store shares, the locks of
// the two memory stores, the geometry InitStore computed and each store's
// release helpers; beside it the stride rule and the buffers a lock hands out
// of its own.
#include "framebuffer/store_ops.h"

#include "framebuffer/lock_table.h"
#include "framebuffer/realign.h"
#include "framebuffer/rows.h"
#include "platform/syscalls.h"

namespace docrt::fb {

namespace {

ECode slotCode(LONG slot) {
    if (slot == -1) return docrt::kErrFBTooManyRectangles;
    if (slot == -2) return docrt::kErrFBRectanglesIntersect;
    return 0;
}

// A lock of flags 0 would hold no slot, and a client buffer must exist
// before anything is copied into it.
bool acceptableRequest(ULONG flags, const DBitsData& data) {
    return flags != 0 && ((flags & fbLockUserBuffer) == 0 || data.bits != nullptr);
}

// The byte of the store that holds the rectangle's left pixel in its top row.
BYTE* firstByteOf(BYTE* pixels, LONG stride, ULONG bpp, const RECT& rect) {
    return offsetBytes(rowAt(pixels, rect.top, stride), static_cast<LONGLONG>(rect.left) * bpp / 8);
}

} // namespace

ECode StoreOps::chooseRectSlot(const DFrameBuffer& fb, const RECT& rect, ULONG flags,
                               const DBitsData& data, LONG& slot) {
    // Outside the frame a lock would address memory the store does not hold.
    const bool inside = rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right &&
                        rect.top <= rect.bottom && static_cast<ULONG>(rect.right) <= fb.m_width &&
                        static_cast<ULONG>(rect.bottom) <= fb.m_height;
    if (!inside || !acceptableRequest(flags, data)) return docrt::kErrFBInvalidArgument;
    slot = slotForRect(fb.m_locks, rect);
    return slotCode(slot);
}

ECode StoreOps::chooseRowSlot(const DFrameBuffer& fb, LONG row, ULONG flags, const DBitsData& data,
                              LONG& slot) {
    if (row < 0 || static_cast<ULONG>(row) >= fb.m_height || !acceptableRequest(flags, data))
        return docrt::kErrFBInvalidArgument;
    slot = slotForRow(fb.m_locks, row);
    return slotCode(slot);
}

void StoreOps::recordLock(DFrameBuffer& fb, LONG slot, const RECT& rect, ULONG flags,
                          DBitsData& data) {
    data.index = slot;
    InternalBitsData& entry = fb.m_locks[slot];
    entry.width = data.width;
    entry.height = data.height;
    entry.stride = data.stride;
    entry.bits = data.bits;
    entry.index = data.index;
    entry.rect = rect;
    entry.flags = flags;
}

void StoreOps::clearLocks(DFrameBuffer& fb) {
    fb.m_locks[0] = InternalBitsData();
    fb.m_locks[1] = InternalBitsData();
}

ECode StoreOps::lockRectInMemory(DFrameBuffer& fb, BYTE* pixels, OneBitEdge edge, const RECT& rect,
                                 ULONG flags, DBitsData& data) {
    LONG slot = -1;
    ECode code = chooseRectSlot(fb, rect, flags, data, slot);
    if (code == 0 && pixels == nullptr) code = docrt::kErrFBInvalidArgument;
    if (code != 0) return code;

    const ULONG width = static_cast<ULONG>(rect.right - rect.left);
    const ULONG rows = static_cast<ULONG>(rect.bottom - rect.top);
    const ULONG lineBytes = static_cast<ULONG>(bytesForPixels(width, fb.m_bpp));
    const bool realigned = edge == OneBitEdge::Realigned && realigns(fb.m_bpp, rect);
    const ULONG shift = static_cast<ULONG>(rect.left & 7);
    BYTE* first = firstByteOf(pixels, fb.m_stride, fb.m_bpp, rect);

    auto realignInto = [&](BYTE* dest, LONG destStride) {
        BYTE* src = first;
        for (ULONG r = 0; r < rows; ++r) {
            realignToBuffer(dest, src, shift, width);
            dest = offsetBytes(dest, destStride);
            src = offsetBytes(src, fb.m_stride);
        }
    };

    if (flags & fbLockUserBuffer) {
        if (flags & fbLockRead) {
            if (realigned)
                realignInto(data.bits, data.stride);
            else
                copyRows(data.bits, data.stride, first, fb.m_stride, rows, lineBytes);
        }
    } else {
        if (realigned) {
            // The lines of the rectangle fit the block, so this product does
            // too. The buffer is filled even for a write-only lock: the unlock
            // stores every pixel back, and those the client left alone must
            // come back unchanged.
            auto* buffer = static_cast<BYTE*>(MKallocI(rows * lineBytes, docrt::kStoreAutomatic));
            if (buffer == nullptr) return docrt::kFailFBInsufficientMemory;
            realignInto(buffer, static_cast<LONG>(lineBytes));
            data.bits = buffer;
            data.stride = static_cast<LONG>(lineBytes);
        } else {
            data.bits = first;
            data.stride = fb.m_stride;
        }
        data.width = width;
        data.height = rows;
    }
    recordLock(fb, slot, rect, flags, data);
    return 0;
}

ECode StoreOps::unlockRectInMemory(DFrameBuffer& fb, BYTE* pixels, OneBitEdge edge,
                                   DBitsData& data) {
    if (static_cast<ULONG>(data.index) >= 2) return docrt::kErrFBInvalidArgument;
    InternalBitsData& slot = fb.m_locks[data.index];
    const bool realigned =
        edge == OneBitEdge::Realigned && slot.flags != 0 && realigns(fb.m_bpp, slot.rect);
    const bool writeBack = (slot.flags & fbLockWrite) != 0 &&
                           ((slot.flags & fbLockUserBuffer) != 0 || realigned) && pixels != nullptr;
    // Pixels come back from the descriptor passed in; without a buffer there
    // is nothing to read them from, and the lock stays as it was.
    if (writeBack && data.bits == nullptr) return docrt::kErrFBInvalidArgument;

    if (writeBack) {
        const RECT& rect = slot.rect;
        const ULONG width = static_cast<ULONG>(rect.right - rect.left);
        const ULONG rows = static_cast<ULONG>(rect.bottom - rect.top);
        BYTE* first = firstByteOf(pixels, fb.m_stride, fb.m_bpp, rect);
        if (realigned) {
            const ULONG shift = static_cast<ULONG>(rect.left & 7);
            BYTE* dest = first;
            BYTE* src = data.bits;
            for (ULONG r = 0; r < rows; ++r) {
                realignToStore(dest, src, shift, width);
                dest = offsetBytes(dest, fb.m_stride);
                src = offsetBytes(src, data.stride);
            }
        } else {
            const ULONG lineBytes = static_cast<ULONG>(bytesForPixels(width, fb.m_bpp));
            copyRows(first, fb.m_stride, data.bits, data.stride, rows, lineBytes);
        }
    }
    if (realigned && (slot.flags & fbLockUserBuffer) == 0) MKfree(slot.bits);
    slot = InternalBitsData();
    return 0;
}

BYTE* StoreOps::lockRowInMemory(DFrameBuffer& fb, BYTE* pixels, LONG row, ULONG flags,
                                DBitsData& data, LONG& result) {
    result = 0;
    LONG slot = -1;
    ECode code = chooseRowSlot(fb, row, flags, data, slot);
    if (code == 0 && pixels == nullptr) code = docrt::kErrFBInvalidArgument;
    if (code != 0) {
        result = code;
        return nullptr;
    }
    BYTE* start = rowAt(pixels, row, fb.m_stride);
    if (flags & fbLockUserBuffer) {
        // The client's buffer receives the row whether or not fbLockRead is
        // given; its width, height and stride stay as the client set them.
        mki_CopyMemory(data.bits, start, fb.m_lineByteWidth);
    } else {
        data.bits = start;
        data.stride = fb.m_stride;
        data.width = fb.m_width;
        data.height = 1;
    }
    recordLock(fb, slot, RECT{0, row, static_cast<LONG>(fb.m_width), row + 1}, flags, data);
    return data.bits;
}

void StoreOps::setGeometry(DFrameBuffer& fb, ULONG width, ULONG height, ULONG bpp, ULONG align,
                           ULONG stride) {
    fb.m_width = width;
    fb.m_height = height;
    fb.m_bpp = bpp;
    fb.m_align = align;
    fb.m_stride = static_cast<LONG>(stride);
    fb.m_lineByteWidth = static_cast<ULONG>(bytesForPixels(width, bpp));
    fb.m_rowPadding = stride - fb.m_lineByteWidth;
}

void StoreOps::releaseStore(DMemFrameBuffer& fb) {
    // A lock still held may own a realignment buffer; the table is the only
    // record of it.
    for (const InternalBitsData& slot : fb.m_locks)
        if (slot.flags != 0 && (slot.flags & fbLockUserBuffer) == 0 &&
            realigns(fb.m_bpp, slot.rect))
            MKfree(slot.bits);
    clearLocks(fb);
    MKfree(fb.m_pixels);
    fb.m_pixels = nullptr;
}

void StoreOps::forgetLocks(DMappedFrameBuffer& fb) {
    for (const InternalBitsData& slot : fb.m_locks)
        if (slot.flags != 0 && (slot.flags & fbLockUserBuffer) == 0) MKfree(slot.bits);
    clearLocks(fb);
}

void StoreOps::closeFile(DMappedFrameBuffer& fb) {
    if (fb.m_file != nullptr) {
        docrt::sys::calls.CloseHandle(fb.m_file);
        fb.m_file = nullptr;
    }
    // Deleted by name after the handle is closed; a file that is already
    // gone (its folder removed) is not an error here.
    if (!fb.m_fileName.IsEmpty()) {
        docrt::sys::calls.DeleteFileW(static_cast<const WCHAR*>(fb.m_fileName));
        fb.m_fileName.Empty();
    }
}

ECode strideFor(ULONG width, ULONG height, ULONG bpp, ULONG align, ULONG& stride) {
    if (width == 0 || height == 0 || bpp == 0 || align == 0) return docrt::kErrFBInvalidArgument;
    const ULONGLONG rowBits = static_cast<ULONGLONG>(width) * bpp;
    const ULONGLONG alignBits = 8ull * align;
    const ULONGLONG wide = (rowBits / alignBits + (rowBits % alignBits != 0 ? 1 : 0)) * align;
    if (wide > 0x7FFFFFFFull) return docrt::kErrFBInvalidArgument;
    stride = static_cast<ULONG>(wide);
    return 0;
}

ULONGLONG lockBufferStride(ULONG width, ULONG bpp) {
    return (bytesForPixels(width, bpp) + 3) / 4 * 4;
}

BYTE* allocateLockBuffer(ULONG width, ULONG rows, ULONG bpp, LONG& stride) {
    const ULONGLONG rowBytes = lockBufferStride(width, bpp);
    const ULONGLONG bytes = rowBytes * rows;
    if (rowBytes > 0x7FFFFFFFull || bytes > 0xFFFFFFFFull) return nullptr;
    auto* buffer = static_cast<BYTE*>(MKallocI(static_cast<ULONG>(bytes), docrt::kStoreAutomatic));
    if (buffer != nullptr) stride = static_cast<LONG>(rowBytes);
    return buffer;
}

} // namespace docrt::fb
