// The frame-buffer base: geometry, the two-slot lock table, the steps of the
// lock protocol that every store shares and the rules of their geometry.
#include <docrt/framebuffer.h>

#include "framebuffer/rows.h"
#include "framebuffer/store_ops.h"
#include "platform/win32_api.h"
#include "memory/class_allocators.h"

// Keeps the bookkeeping that the pixel stores share: geometry, and a table of two locks in which
// nonzero flags mark a slot as taken. A lock request passes through a choose function, which
// checks its bounds and arguments and asks GetIndex for a free slot. Once the caller's data
// describes the pixels, recordLock enters it in that slot. The stride and buffer helpers at the
// end compute in 64 bits and refuse sizes that their narrower result types cannot hold.
DOCRT_DEFINE_CLASS_ALLOCATORS(DFrameBuffer)

// On 32-bit targets the objects keep their layout: the table pointer, seven
// 32-bit geometry fields, two 40-byte slots, then the stores' pixel pointer.
static_assert(sizeof(void*) != 4 || sizeof(DFrameBuffer) == 112, "DFrameBuffer layout");
static_assert(sizeof(void*) != 4 || sizeof(DMemFrameBuffer) == 116, "DMemFrameBuffer layout");
static_assert(sizeof(void*) != 4 || sizeof(DUserMemFrameBuffer) == 116,
              "DUserMemFrameBuffer layout");

DFrameBuffer::DFrameBuffer()
    : m_width(0), m_height(0), m_lineByteWidth(0), m_stride(0), m_bpp(0), m_rowPadding(0),
      m_align(0), m_locks() {}

DFrameBuffer::~DFrameBuffer() = default;

// A row lock is recorded as a rectangle one row high, so the rectangle unlock can release it too.
ECode DFrameBuffer::UnlockRow(DBitsData& data) {
    return UnlockRect(data);
}

// The result counts slots whose flags are 0: 2 when no lock is held, 0 when both are.
ULONG DFrameBuffer::GetLockedBlocksCount() const {
    ULONG freeSlots = 0;
    for (const InternalBitsData& slot : m_locks)
        if (slot.flags == 0) ++freeSlots;
    return freeSlots;
}

// Returns a free slot, -1 if both are taken, or -2 on overlap. The search goes on after finding a
// free slot because the other one may still conflict. Edges that only touch do not: with rows 0 to
// 10 held in slot 0, a request for rows 10 to 20 gets slot 1. The lock flags play no part, so two
// overlapping reads conflict as well.
LONG DFrameBuffer::GetIndex(const RECT& rect) const {
    LONG found = -1;
    for (LONG i = 0; i < 2; ++i) {
        const InternalBitsData& slot = m_locks[i];
        if (slot.flags != 0) {
            RECT common;
            if (IntersectRect(&common, &rect, &slot.rect)) return -2;
        } else if (found < 0) {
            found = i;
        }
    }
    return found;
}

LONG DFrameBuffer::GetIndex(LONG row) const {
    LONG found = -1;
    for (LONG i = 0; i < 2; ++i) {
        const InternalBitsData& slot = m_locks[i];
        if (slot.flags != 0) {
            // The bottom is exclusive: a lock with top 4 and bottom 5 blocks row 4 but not row 5.
            if (slot.rect.top <= row && row < slot.rect.bottom) return -2;
        } else if (found < 0) {
            found = i;
        }
    }
    return found;
}

using docrt::fb::StoreOps;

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

} // namespace

ECode StoreOps::chooseRectSlot(const DFrameBuffer& fb, const RECT& rect, ULONG flags,
                               const DBitsData& data, LONG& slot) {
    // Outside the frame a lock would address memory the store does not hold.
    const bool inside = rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right &&
                        rect.top <= rect.bottom && static_cast<ULONG>(rect.right) <= fb.m_width &&
                        static_cast<ULONG>(rect.bottom) <= fb.m_height;
    if (!inside || !acceptableRequest(flags, data)) return docrt::kErrFBInvalidArgument;
    // GetIndex may leave -1 or -2 in the slot, so it is an index only when the returned code is 0.
    slot = fb.GetIndex(rect);
    return slotCode(slot);
}

ECode StoreOps::chooseRowSlot(const DFrameBuffer& fb, LONG row, ULONG flags, const DBitsData& data,
                              LONG& slot) {
    if (row < 0 || static_cast<ULONG>(row) >= fb.m_height || !acceptableRequest(flags, data))
        return docrt::kErrFBInvalidArgument;
    slot = fb.GetIndex(row);
    return slotCode(slot);
}

// The slot must be 0 or 1 and the flags nonzero, or the entry would still count as free. The index
// also goes into the caller's data, which identifies the lock afterwards.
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

// Without a client buffer the caller gets a pointer straight into the store and nothing is copied.
// A client buffer must have room for m_lineByteWidth bytes. On failure the result holds the code
// and no slot is taken.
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
    BYTE* start = docrt::fb::rowAt(pixels, row, fb.m_stride);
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

// The stride must be no smaller than the bytes of a row, since the unsigned padding would wrap
// around. A 30-byte row with stride 32 has padding 2.
void StoreOps::setGeometry(DFrameBuffer& fb, ULONG width, ULONG height, ULONG bpp, ULONG align,
                           ULONG stride) {
    fb.m_width = width;
    fb.m_height = height;
    fb.m_bpp = bpp;
    fb.m_align = align;
    fb.m_stride = static_cast<LONG>(stride);
    fb.m_lineByteWidth = static_cast<ULONG>(docrt::fb::bytesForPixels(width, bpp));
    fb.m_rowPadding = stride - fb.m_lineByteWidth;
}

ECode docrt::fb::strideFor(ULONG width, ULONG height, ULONG bpp, ULONG align, ULONG& stride) {
    if (width == 0 || height == 0 || bpp == 0 || align == 0) return docrt::kErrFBInvalidArgument;
    const ULONGLONG rowBits = static_cast<ULONGLONG>(width) * bpp;
    const ULONGLONG alignBits = 8ull * align;
    // Rounds the row up to whole alignment units: width 10 at 24 bits is 240 bits, which with
    // align 4 is 7 units of 32 bits and a rest, so 8 units or 32 bytes.
    const ULONGLONG wide = (rowBits / alignBits + (rowBits % alignBits != 0 ? 1 : 0)) * align;
    // The stride is later kept in a signed LONG, which sets this limit.
    if (wide > 0x7FFFFFFFull) return docrt::kErrFBInvalidArgument;
    stride = static_cast<ULONG>(wide);
    return 0;
}

ULONGLONG docrt::fb::lockBufferStride(ULONG width, ULONG bpp) {
    // Rounds up to a multiple of 4 bytes: 30 becomes 32, and 32 stays.
    return (bytesForPixels(width, bpp) + 3) / 4 * 4;
}

// The caller owns the returned buffer. On null the stride is left untouched.
BYTE* docrt::fb::allocateLockBuffer(ULONG width, ULONG rows, ULONG bpp, LONG& stride) {
    const ULONGLONG rowBytes = lockBufferStride(width, bpp);
    const ULONGLONG bytes = rowBytes * rows;
    if (rowBytes > 0x7FFFFFFFull || bytes > 0xFFFFFFFFull) return nullptr;
    auto* buffer = static_cast<BYTE*>(MKallocI(static_cast<ULONG>(bytes), docrt::kStoreAutomatic));
    if (buffer != nullptr) stride = static_cast<LONG>(rowBytes);
    return buffer;
}
