// docrt frame buffers: pixel stores of width x height pixels of `bpp` bits,
// kept row after row, whose rectangles and rows are locked for reading or
// writing and unlocked again.
//
// A client never addresses a store directly. It locks a rectangle (or one
// whole row), receives a DBitsData descriptor pointing at the locked pixels,
// works on them and unlocks the descriptor. A store that can hand out a
// pointer into its memory does so; one that cannot hands out a copy and
// stores it back at unlock. Pixels are packed from the most significant bit
// of each byte. At most two locks are held at a time, and they never overlap.
//
// Codes of every store's lock operations:
//   kErrFBTooManyRectangles   (0x820D2710) both lock slots are in use
//   kErrFBRectanglesIntersect (0x820D2711) the request overlaps a held lock
//   kErrFBInvalidArgument     (0x820D0001) UnlockRect given a slot index of 2
//                             or more; a lock outside the frame (below)
// A refused lock changes neither the descriptor nor the lock table.
//
// The lock operations also refuse, with kErrFBInvalidArgument, what would
// otherwise touch memory outside the store: a rectangle that is not within
// 0 <= left <= right <= width, 0 <= top <= bottom <= height, a row that is not
// below the height, flags of 0 (such a lock would hold no slot), and
// fbLockUserBuffer with a null buffer. The memory stores also refuse locks
// while they have no pixels (no store, or null caller memory), and an
// UnlockRect that would store pixels back from a null `bits` (the lock then
// stays held).
//
// The memory stores copy whole-byte rows with the memory routine table's
// copy routine (mki_CopyMemory). Where the rows lie back to back on both
// sides (both strides equal the rows' bytes) and the two ranges do not
// overlap, a block of rows goes in one call (in pieces of at most 1 GiB)
// rather than a call per row, so a host's own copy routine sees fewer,
// larger calls carrying the same bytes; Copy between memory stores without
// row padding is then one call. Overlapping ranges are copied a row at a
// time, in row order.
//
// No operation synchronises: calls on one frame buffer must be serialised by
// the caller. The buffers handed out belong to whoever holds the lock.
#pragma once

#include <docrt/api.h>
#include <docrt/errors.h>
#include <docrt/memory.h>

#include <cstddef>

#pragma pack(push, 8)

class DCallback;

namespace docrt::fb {
struct StoreOps;
} // namespace docrt::fb

// Lock flags, in any combination (never 0).
enum FrameBufferLockFlags : ULONG {
    // The handed-out pixels show the store's pixels when the lock is granted
    // (matters only where a copy is handed out).
    fbLockRead = 1,
    // The handed-out pixels are stored back at unlock (matters only where a
    // copy is handed out).
    fbLockWrite = 2,
    // The client supplies the buffer: it sets `bits` and `stride` of the
    // descriptor before locking; the store copies into and out of it and
    // never allocates or frees it. Width and height stay as the client set them.
    fbLockUserBuffer = 4,
};

// The kind of store, the value of GetType.
enum FrameBufferType {
    fbtMemory = 0, // DMemFrameBuffer, DUserMemFrameBuffer
    fbtMapped = 1, // DMappedFrameBuffer
};

// The descriptor of one lock, held by the client.
struct DBitsData {
    ULONG width;  // pixels per row of the locked area (the frame width for a row)
    ULONG height; // rows of the locked area (1 for a row)
    LONG stride;  // bytes from one handed-out row to the next; may be negative
    BYTE* bits;   // first byte of the first locked row as handed out
    LONG index;   // lock slot held (0 or 1); UnlockRect reads it as unsigned
};

// One lock slot: the descriptor as granted, the locked rectangle (right and
// bottom exclusive) and the lock flags. A slot is in use exactly when its
// flags are nonzero; a free slot is all zero.
struct InternalBitsData {
    ULONG width;
    ULONG height;
    LONG stride;
    BYTE* bits;
    LONG index;
    RECT rect;
    ULONG flags;
};

// The records keep their 32-bit layout byte for byte; on 64-bit targets the
// `bits` fields are pointer-wide.
DOCRT_CHECK_LAYOUT(offsetof(DBitsData, height) == 4);
DOCRT_CHECK_LAYOUT(offsetof(DBitsData, stride) == 8);
DOCRT_CHECK_LAYOUT(offsetof(DBitsData, bits) == docrt::layout(12, 16));
DOCRT_CHECK_LAYOUT(offsetof(DBitsData, index) == docrt::layout(16, 24));
DOCRT_CHECK_LAYOUT(sizeof(DBitsData) == docrt::layout(20, 32));
DOCRT_CHECK_LAYOUT(offsetof(InternalBitsData, height) == 4);
DOCRT_CHECK_LAYOUT(offsetof(InternalBitsData, stride) == 8);
DOCRT_CHECK_LAYOUT(offsetof(InternalBitsData, bits) == docrt::layout(12, 16));
DOCRT_CHECK_LAYOUT(offsetof(InternalBitsData, index) == docrt::layout(16, 24));
DOCRT_CHECK_LAYOUT(offsetof(InternalBitsData, rect) == docrt::layout(20, 28));
DOCRT_CHECK_LAYOUT(offsetof(InternalBitsData, flags) == docrt::layout(36, 44));
DOCRT_CHECK_LAYOUT(sizeof(InternalBitsData) == docrt::layout(40, 48));

// The frame-buffer interface and the lock bookkeeping shared by every store.
// Hosts call the virtual operations through the table, so their order is
// part of the interface and must not change.
//
// Geometry: line byte width = (width * bpp + 7) / 8; the stride is the
// distance in bytes between row starts (negative only for caller memory kept
// bottom-up); row padding = |stride| - line byte width; align is the row
// alignment InitStore was given (0 where the store did not compute the stride).
//
// Copying an object copies every field, both lock slots included.
class DOCRT_API DFrameBuffer {
  public:
    DOCRT_CLASS_ALLOCATORS;

    // Every geometry field 0, both slots free.
    DFrameBuffer();
    DFrameBuffer(const DFrameBuffer&) = default;
    DFrameBuffer& operator=(const DFrameBuffer&) = default;
    // Releases what the store owns.
    virtual ~DFrameBuffer();

    // Advice for clients and for Copy; no lock checks it.
    // Most rows of `columns` columns (0 = the full width) one lock should cover.
    virtual ULONG GetMaxRows(ULONG columns) = 0;
    // Most columns of `rows` rows (0 = the full height) one lock should cover.
    virtual ULONG GetMaxColumns(ULONG rows) = 0;
    // Side of the largest square one lock should cover.
    virtual ULONG GetMaxSquare() = 0;
    virtual FrameBufferType GetType() = 0;
    // Makes this frame buffer a copy of `source` (geometry and pixels),
    // reporting progress to `progress`; `step` is handed to its Start.
    virtual ECode Copy(DFrameBuffer* source, DCallback& progress, ULONG step) = 0;
    // Sets the geometry and creates an empty store.
    virtual ECode InitStore(ULONG width, ULONG height, ULONG bpp, ULONG align) = 0;
    // Releases the store and forgets every lock; the geometry stays.
    virtual ECode FreeStore() = 0;
    // Locks `rect` with `flags` and fills `data`; returns an ECode.
    virtual ECode LockRect(const RECT& rect, ULONG flags, DBitsData& data) = 0;
    // Releases the lock that `data.index` names. Pixels written back come
    // from `data.bits` and `data.stride`. A free slot is cleared again: 0.
    virtual ECode UnlockRect(DBitsData& data) = 0;
    // Locks row `row` whole (rectangle 0, row, width, row + 1). Returns the
    // row's first byte as handed out, or null; the ECode goes to `result`.
    virtual BYTE* LockRow(LONG row, ULONG flags, DBitsData& data, LONG& result) = 0;
    // Gives `data` a client buffer of `width` x `rows` pixels for later locks
    // if the store needs one. Returns the flags to add to those locks (0 or
    // fbLockUserBuffer) or a negative ECode.
    virtual LONG AllocTempBuf(DBitsData& data, ULONG width, ULONG rows) = 0;
    // Releases a buffer from AllocTempBuf if `flags` contain fbLockUserBuffer.
    // What that means differs by store: DMappedFrameBuffer frees `data.bits`
    // (so pass it only a buffer of its own AllocTempBuf, never the host's);
    // the memory stores free nothing, whatever the flags.
    virtual ECode FreeTempBuf(DBitsData& data, ULONG flags) = 0;

    ULONG GetWidth() const { return m_width; }
    ULONG GetHeight() const { return m_height; }
    ULONG GetLineByteWidth() const { return m_lineByteWidth; }
    LONG GetStride() const { return m_stride; }
    ULONG GetBPP() const { return m_bpp; }
    ULONG GetAlign() const { return m_align; }

    // Releases a row lock: UnlockRect with the same descriptor.
    ECode UnlockRow(DBitsData& data);
    // The number of FREE lock slots: 2 with no lock held, 0 with two.
    ULONG GetLockedBlocksCount() const;

  protected:
    // Slot for a rectangle lock: 0 or 1 (the lowest free slot), -1 when both
    // slots are in use, -2 when `rect` overlaps a held lock (checked first;
    // rectangles sharing only an edge, and empty ones, overlap nothing).
    LONG GetIndex(const RECT& rect) const;
    // Slot for a row lock: as above, where a held lock conflicts when
    // top <= row < bottom, whatever its columns.
    LONG GetIndex(LONG row) const;

    ULONG m_width;
    ULONG m_height;
    ULONG m_lineByteWidth;
    LONG m_stride;
    ULONG m_bpp;
    ULONG m_rowPadding;
    ULONG m_align;
    InternalBitsData m_locks[2];

  private:
    friend struct docrt::fb::StoreOps;
    template <typename> friend struct docrt::LayoutCheck;
};

// The documented layout of DFrameBuffer: the table pointer, the seven
// geometry fields and the two lock slots; 112 bytes on 32-bit targets, 136 on
// 64-bit ones (Windows x64, Linux x86-64), where the table pointer and the
// slots' `bits` are 8 bytes.
DOCRT_LAYOUT_CHECKS_BEGIN
namespace docrt {
template <> struct LayoutCheck<::DFrameBuffer> {
    DOCRT_CHECK_LAYOUT(offsetof(DFrameBuffer, m_width) == docrt::layout(4, 8));
    DOCRT_CHECK_LAYOUT(offsetof(DFrameBuffer, m_height) == docrt::layout(8, 12));
    DOCRT_CHECK_LAYOUT(offsetof(DFrameBuffer, m_lineByteWidth) == docrt::layout(12, 16));
    DOCRT_CHECK_LAYOUT(offsetof(DFrameBuffer, m_stride) == docrt::layout(16, 20));
    DOCRT_CHECK_LAYOUT(offsetof(DFrameBuffer, m_bpp) == docrt::layout(20, 24));
    DOCRT_CHECK_LAYOUT(offsetof(DFrameBuffer, m_rowPadding) == docrt::layout(24, 28));
    DOCRT_CHECK_LAYOUT(offsetof(DFrameBuffer, m_align) == docrt::layout(28, 32));
    DOCRT_CHECK_LAYOUT(offsetof(DFrameBuffer, m_locks) == docrt::layout(32, 40));
    DOCRT_CHECK_LAYOUT(sizeof(DFrameBuffer) == docrt::layout(112, 136));
};
} // namespace docrt
DOCRT_LAYOUT_CHECKS_END

// A frame buffer whose pixels live in one block it owns: stride x height
// bytes from MKallocI, zero-filled when created. Locks of rectangles that
// start on a byte, and row locks, hand out pointers into the block (no
// allocation, no copy; fbLockRead and fbLockWrite make no difference). A
// 1-bit rectangle whose left edge is not a multiple of 8 is handed out
// realigned in a temporary buffer (filled with the current pixels even for a
// write-only lock) and merged back at unlock with fbLockWrite: pixels outside
// the rectangle keep their values.
//
// Objects are not copyable: two objects would own one block.
class DOCRT_API DMemFrameBuffer : public DFrameBuffer {
  public:
    DOCRT_CLASS_ALLOCATORS;

    DMemFrameBuffer();
    DMemFrameBuffer(const DMemFrameBuffer&) = delete;
    DMemFrameBuffer& operator=(const DMemFrameBuffer&) = delete;
    // Frees the block and any realignment buffer of a lock still held.
    ~DMemFrameBuffer() override;

    ULONG GetMaxRows(ULONG columns) override; // the height
    ULONG GetMaxColumns(ULONG rows) override; // the width
    ULONG GetMaxSquare() override;            // the smaller of width and height
    FrameBufferType GetType() override;       // fbtMemory
    // Frees the store, takes over the source's geometry (InitStore with its
    // width, height, bpp and align; a refusal is returned, the callback
    // untouched), then copies the rows in blocks of the source's GetMaxRows(0)
    // rows: each block is locked here for writing and in the source for
    // reading into the buffer handed out here. Progress counts rows:
    // `progress` is started with the height and `step`, ticked once per block
    // by the block's rows (so the position reaches the height exactly when
    // the last block is done) and finished at the height. Events follow
    // DCallback::Tick: with a step no larger than the block height, every
    // block sends one progress event (the last one at the height); larger
    // steps send fewer, a step above the height none. Tick's result is not
    // consulted, so a copy cannot be cancelled through it. A lock or a
    // write-back that fails: its code, no store here, the callback finished
    // at the rows copied so far, and a lock the failed source recorded is
    // released again. A null source, this frame buffer itself, or one wider
    // or taller than 0x7FFFFFFF: kErrFBInvalidArgument, nothing changes.
    ECode Copy(DFrameBuffer* source, DCallback& progress, ULONG step) override;
    // Stride = the row's bits rounded up to a multiple of `align` bytes.
    // Refused with kErrFBInvalidArgument, nothing changed: an argument of 0,
    // or a stride above 0x7FFFFFFF or a block (stride x height) above
    // 0xFFFFFFFF bytes (e.g. width 0x40000000 at 32 bpp). When the block
    // cannot be allocated: kFailFBInsufficientMemory, nothing changed. On
    // success an earlier block is released first (with every lock), so
    // calling InitStore again leaks nothing.
    ECode InitStore(ULONG width, ULONG height, ULONG bpp, ULONG align) override;
    // Frees the block (and realignment buffers of held locks), forgets every
    // lock, returns 0; the geometry stays.
    ECode FreeStore() override;
    // kFailFBInsufficientMemory when a realignment buffer cannot be allocated.
    ECode LockRect(const RECT& rect, ULONG flags, DBitsData& data) override;
    ECode UnlockRect(DBitsData& data) override;
    // With fbLockUserBuffer the row's line bytes are copied into the
    // client's buffer whether or not fbLockRead is given.
    BYTE* LockRow(LONG row, ULONG flags, DBitsData& data, LONG& result) override;
    LONG AllocTempBuf(DBitsData& data, ULONG width, ULONG rows) override; // 0, nothing
    // Returns 0 and frees nothing, even with fbLockUserBuffer in `flags`
    // (unlike DMappedFrameBuffer, which frees `data.bits` then): a buffer
    // the host set stays the host's.
    ECode FreeTempBuf(DBitsData& data, ULONG flags) override;

  protected:
    BYTE* m_pixels; // the owned block, row 0 first; null while there is no store

  private:
    friend struct docrt::fb::StoreOps;
    template <typename> friend struct docrt::LayoutCheck;
};

// The documented layout of DMemFrameBuffer: the owned block's pointer after
// the base (8 bytes on 64-bit targets).
DOCRT_LAYOUT_CHECKS_BEGIN
namespace docrt {
template <> struct LayoutCheck<::DMemFrameBuffer> {
    DOCRT_CHECK_LAYOUT(offsetof(DMemFrameBuffer, m_pixels) == docrt::layout(112, 136));
    DOCRT_CHECK_LAYOUT(sizeof(DMemFrameBuffer) == docrt::layout(116, 144));
};
} // namespace docrt
DOCRT_LAYOUT_CHECKS_END

// A frame buffer over pixels that belong to the caller, never freed or
// allocated by it. Every lock without fbLockUserBuffer hands out a pointer
// into the caller's memory with the frame's stride, which may be negative for
// an image kept bottom-up; a 1-bit rectangle whose left edge is not a
// multiple of 8 is handed out from the byte that holds its left pixel,
// unshifted. With fbLockUserBuffer, whole line bytes are copied (never
// realigned).
class DOCRT_API DUserMemFrameBuffer : public DFrameBuffer {
  public:
    DOCRT_CLASS_ALLOCATORS;

    DUserMemFrameBuffer();
    ~DUserMemFrameBuffer() override;

    // Wraps `bits`, the first byte of row 0; row r starts at bits + r * stride.
    // Forgets every lock. Nothing is validated; align stays 0. The caller
    // keeps the memory alive and unchanged in layout while it is wrapped.
    void Init(ULONG width, ULONG height, ULONG bpp, LONG stride, BYTE* bits);

    ULONG GetMaxRows(ULONG columns) override; // the height
    ULONG GetMaxColumns(ULONG rows) override; // the width
    ULONG GetMaxSquare() override;            // the smaller of width and height
    FrameBufferType GetType() override;       // fbtMemory
    // Refused: kErrFBInvalidArgument, nothing changes.
    ECode Copy(DFrameBuffer* source, DCallback& progress, ULONG step) override;
    // Does nothing and returns 0.
    ECode InitStore(ULONG width, ULONG height, ULONG bpp, ULONG align) override;
    // Forgets every lock and returns 0; the caller's memory stays.
    ECode FreeStore() override;
    ECode LockRect(const RECT& rect, ULONG flags, DBitsData& data) override;
    ECode UnlockRect(DBitsData& data) override;
    // As DMemFrameBuffer::LockRow.
    BYTE* LockRow(LONG row, ULONG flags, DBitsData& data, LONG& result) override;
    LONG AllocTempBuf(DBitsData& data, ULONG width, ULONG rows) override; // 0, nothing
    // Returns 0 and frees nothing, whatever the flags (as DMemFrameBuffer).
    ECode FreeTempBuf(DBitsData& data, ULONG flags) override;

  protected:
    BYTE* m_pixels; // the caller's first byte of row 0

  private:
    template <typename> friend struct docrt::LayoutCheck;
};

// The documented layout of DUserMemFrameBuffer: the caller's pointer after
// the base (8 bytes on 64-bit targets).
DOCRT_LAYOUT_CHECKS_BEGIN
namespace docrt {
template <> struct LayoutCheck<::DUserMemFrameBuffer> {
    DOCRT_CHECK_LAYOUT(offsetof(DUserMemFrameBuffer, m_pixels) == docrt::layout(112, 136));
    DOCRT_CHECK_LAYOUT(sizeof(DUserMemFrameBuffer) == docrt::layout(116, 144));
};
} // namespace docrt
DOCRT_LAYOUT_CHECKS_END

#pragma pack(pop)
