// docrt file-backed frame buffers, and the probe that tells whether a folder
// can hold their files.
//
// DMappedFrameBuffer keeps its pixels in a backing file laid out exactly like
// an owned memory store: no header, byte b of row r at the 64-bit offset
// r * stride + b. Only the rows of the locks held are ever in memory: every
// lock hands out a copy (a buffer of the lock's own, or the client's with
// fbLockUserBuffer), read from the file at lock time with fbLockRead and
// written back at unlock with fbLockWrite. The file is not pre-sized: it is
// empty after Init and FreeStore and grows as unlocks write rows. Rows past
// its end read as nothing (a buffer the lock allocated holds zeros, a
// client's buffer keeps its bytes), realigned 1-bit rows too: where the end
// cuts a row, a buffer byte is filled when its first pixel lies in the file
// (pixels of it past the end read as 0) and left as it was otherwise. Gaps
// before the end read as zeros.
//
// The backing file is created by Init, opened for reading and writing and
// shared for reading only, and deleted by the next Init, Close or the
// destructor. Operating-system failures are the facility-500 code of the
// system's last error (0x83F40000 | error).
#pragma once

#include <docrt/framebuffer.h>
#include <docrt/strings.h>

#pragma pack(push, 8)

// A frame buffer whose pixels live in a backing file.
//
// Lock sizes: GetMaxRows, GetMaxColumns and GetMaxSquare measure a lock
// against the lock budget, an advisory number of bytes given to Init and
// raised by InitStore to at least one stride. They are meaningful once
// InitStore has set the geometry (0 before).
//
// Locks, beyond the codes every store returns:
//   - while there is no backing file: kErrFBInvalidArgument, nothing recorded;
//   - a lock buffer that cannot be allocated: kFailFBInsufficientMemory,
//     nothing recorded;
//   - LockRect whose read fails: the operating-system code, and the lock IS
//     recorded (release it with UnlockRect as usual);
//   - LockRow whose read fails: the operating-system code, nothing recorded;
//     a buffer the lock allocated is freed and `bits` set to null (a client's
//     buffer stays in the descriptor);
//   - UnlockRect whose seek, read or write fails: the operating-system code,
//     and the slot is released all the same;
//   - UnlockRect with fbLockWrite and a null `bits`: kErrFBInvalidArgument,
//     the lock stays held.
// 1-bit rectangles whose left edge is not a multiple of 8 are realigned to
// start at bit 7 of the buffer's first byte; unlocking merges the pixels
// back, reading and rewriting the partly covered edge bytes of each row in
// the file, so pixels outside the rectangle keep their values.
//
// Objects are not copyable: two objects would delete one file.
class DOCRT_API DMappedFrameBuffer : public DFrameBuffer {
  public:
    DOCRT_CLASS_ALLOCATORS;

    // No file, empty name, lock budget and store size 0.
    DMappedFrameBuffer();
    DMappedFrameBuffer(const DMappedFrameBuffer&) = delete;
    DMappedFrameBuffer& operator=(const DMappedFrameBuffer&) = delete;
    // FreeStore, then closes and deletes the backing file.
    ~DMappedFrameBuffer() override;

    // Releases the store, closes and deletes an earlier backing file, then
    // creates (or truncates) the file `path` (zero-terminated 16-bit text) and
    // sets the lock budget to `budget` bytes. When the file cannot be
    // created: the operating-system code, no file, empty name, the budget
    // unchanged. When the name cannot be stored: kFailFBInsufficientMemory
    // and no file is created.
    ECode Init(const WCHAR* path, ULONG budget);
    // The path given to Init; empty once the file is deleted or could not be
    // created.
    const DStringW& GetFileNameW() const { return m_fileName; }

    // min(height, budget / bytes of `columns` pixels); `columns` 0 or above
    // the width means the width.
    ULONG GetMaxRows(ULONG columns) override;
    // min(width, (budget / rows) * 8 / bpp); `rows` 0 or above the height
    // means the height.
    ULONG GetMaxColumns(ULONG rows) override;
    // min(width, height, floor(sqrt(budget / whole bytes per pixel))).
    ULONG GetMaxSquare() override;
    FrameBufferType GetType() override; // fbtMapped
    // Makes this frame buffer a copy of `source`, as DMemFrameBuffer::Copy
    // does; the rows are written to the backing file block by block. All
    // blocks travel through one buffer from AllocTempBuf (locked here with
    // fbLockWrite | fbLockUserBuffer), cleared before each block so that rows
    // the source has nothing for arrive as zeros; it cannot be allocated:
    // kFailFBInsufficientMemory, as for a block's own buffer.
    ECode Copy(DFrameBuffer* source, DCallback& progress, ULONG step) override;
    // Sets the geometry; stride as for owned memory. The file stays as it is;
    // locks still held are forgotten (their own buffers freed). Refused with
    // kErrFBInvalidArgument, nothing changed: an argument of 0, or a stride
    // above 0x7FFFFFFF. The store size is height x stride in 64 bits.
    ECode InitStore(ULONG width, ULONG height, ULONG bpp, ULONG align) override;
    // Frees the buffers of held locks (never a client's), forgets every lock
    // and truncates the backing file to 0 bytes; it stays open and named.
    // Returns 0; geometry and lock budget stay.
    ECode FreeStore() override;
    ECode LockRect(const RECT& rect, ULONG flags, DBitsData& data) override;
    ECode UnlockRect(DBitsData& data) override;
    BYTE* LockRow(LONG row, ULONG flags, DBitsData& data, LONG& result) override;
    // Gives `data` a buffer of `rows` rows of `width` pixels, rows padded to a
    // multiple of 4 bytes (its stride), and returns fbLockUserBuffer, to be
    // added to later locks. kFailFBInsufficientMemory with `bits` null when
    // it cannot be allocated. Width and height of `data` are not touched.
    LONG AllocTempBuf(DBitsData& data, ULONG width, ULONG rows) override;
    // With fbLockUserBuffer in `flags`, frees `data.bits` (with MKfree) and
    // sets bits and stride to 0. Returns 0. Only for a buffer from
    // AllocTempBuf: a buffer of the host's given with fbLockUserBuffer must
    // not come here. (The memory stores' FreeTempBuf frees nothing.)
    ECode FreeTempBuf(DBitsData& data, ULONG flags) override;

  protected:
    // FreeStore, then closes and deletes the backing file.
    void Close();
    // The lock operations over file reads and writes.
    ECode rwLockRect(const RECT& rect, ULONG flags, DBitsData& data);
    ECode rwUnlockRect(DBitsData& data);
    BYTE* rwLockRow(LONG row, ULONG flags, DBitsData& data, LONG& result);

    HANDLE m_file;                     // the open backing file; null when there is none
    DStringW m_fileName;               // its path; empty when there is no file on disk
    DOCRT_ALIGN8 LONGLONG m_storeSize; // height x stride
    LONG m_lockBudget;                 // advisory bytes per lock (read as unsigned)

  private:
    friend struct docrt::fb::StoreOps;
    template <typename> friend struct docrt::LayoutCheck;
};

// The documented layout of DMappedFrameBuffer: on 64-bit targets the file
// HANDLE and the name's buffer pointer are 8 bytes (152 bytes in all on
// 32-bit targets, 184 on 64-bit ones).
DOCRT_LAYOUT_CHECKS_BEGIN
namespace docrt {
template <> struct LayoutCheck<::DMappedFrameBuffer> {
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFrameBuffer, m_file) == docrt::layout(112, 136));
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFrameBuffer, m_fileName) == docrt::layout(116, 144));
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFrameBuffer, m_storeSize) == docrt::layout(136, 168));
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFrameBuffer, m_lockBudget) == docrt::layout(144, 176));
    DOCRT_CHECK_LAYOUT(sizeof(DMappedFrameBuffer) == docrt::layout(152, 184));
};
} // namespace docrt
DOCRT_LAYOUT_CHECKS_END

// Tells whether the folder `folder` can hold a new file opened for reading
// and writing: creates a uniquely named probe file there and deletes it
// again. `length` is the folder's length in characters, or 0 or less to
// measure it up to its terminating zero; it only sizes the name buffer.
// Returns 0, kErrInsufficientMemory when the name buffer cannot be
// allocated, or the operating-system code of the failing step (no file is
// left behind; a probe file that cannot be deleted is reported with the
// deletion's code).
DOCRT_API ECode DOCRT_CDECL _CheckPath(const char* folder, LONG length);
DOCRT_API ECode DOCRT_CDECL _CheckPath(const WCHAR* folder, LONG length);

#pragma pack(pop)
