// DFrameBuffer, the frame-buffer base: its geometry and the two-slot lock
// table. The steps of the lock protocol every store shares are StoreOps
// (store_ops.cpp).
#include <docrt/framebuffer.h>

#include "framebuffer/lock_table.h"
#include "memory/class_allocators.h"

// DFrameBuffer::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DFrameBuffer)

// On 32-bit targets the object keeps its layout: the table pointer, seven
// 32-bit geometry fields, then two 40-byte slots.
static_assert(sizeof(void*) != 4 || sizeof(DFrameBuffer) == 112, "DFrameBuffer layout");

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

LONG DFrameBuffer::GetIndex(const RECT& rect) const {
    return docrt::fb::slotForRect(m_locks, rect);
}

LONG DFrameBuffer::GetIndex(LONG row) const {
    return docrt::fb::slotForRow(m_locks, row);
}
