// docrt streams: the random-access stream interface ZQIO, stream results and
// count clamping.
//
// A stream is a 64-bit current position over a run of bytes whose logical end
// is the data size. Hosts open a stream with its class's own Create and then
// use it through ZQIO pointers; CopyFrom moves bytes between any two streams.
// Streams take no locks: one thread at a time per stream object.
//
// Stream results. Every 64-bit result is read as two 32-bit halves:
//   success: not negative; a byte count, a position or a size;
//   failure: negative; the high half is an ECode (severity Error or Failure),
//            the low half a detail (0 unless the operation says otherwise;
//            with kErrIOTooLargeData it is the number of bytes available).
// Decide by the sign of the whole value (streamFailed). Compose and split
// results with makeStreamResult / streamResultCode / streamResultDetail.
//
// Seek origins (argument `mode` of Seek, GetReadBuffer, GetWriteBuffer,
// RandomRead, CopyFrom): 0 from the start, 1 from the current position, 2 from
// the data size. Another origin fails with kErrIOInvalidSeekMode; a target
// below 0 or beyond the data size with kErrIOInvalidSeekPos (the data size
// itself is a valid target). A failed seek leaves the position unchanged.
//
// Access flags: bit 0 reading allowed, bit 1 writing allowed.
#pragma once

#include <docrt/api.h>
#include <docrt/errors.h>
#include <docrt/memory.h>

#pragma pack(push, 8)

// Stream kinds, as GetType returns them.
enum ZQIO_InternalType {
    iotMappedFile = 0,       // DMappedFile and DTempFile
    iotFixedMemoryBlock = 1, // DFixedMemoryBlock
    iotSizedMemoryBlock = 2, // DSizedMemoryBlock
    iotIStreamBlock = 3      // DIStreamBlock
};

namespace docrt {

// Seek origins.
constexpr LONG kSeekFromStart = 0;
constexpr LONG kSeekFromCurrent = 1;
constexpr LONG kSeekFromEnd = 2;

// Access flags.
constexpr ULONG kStreamRead = 1;
constexpr ULONG kStreamWrite = 2;
constexpr ULONG kStreamReadWrite = 3;

// A stream result from its halves: `code` in bits 63-32, `detail` in 31-0.
constexpr LONGLONG makeStreamResult(ECode code, ULONG detail = 0) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<ULONG>(code)) << 32) |
                                 static_cast<ULONGLONG>(detail));
}
// The high half of a result: the ECode of a failure (0 for counts below 4 GiB).
constexpr ECode streamResultCode(LONGLONG result) {
    return static_cast<ECode>(static_cast<ULONG>(static_cast<ULONGLONG>(result) >> 32));
}
// The low half of a result: a failure's detail, or the low 32 bits of a count.
constexpr ULONG streamResultDetail(LONGLONG result) {
    return static_cast<ULONG>(static_cast<ULONGLONG>(result) & 0xFFFFFFFFu);
}
// True for a failure (the high half, and so the whole value, is negative).
constexpr bool streamFailed(LONGLONG result) {
    return result < 0;
}

static_assert(makeStreamResult(kErrIOTooLargeData, 5) ==
                  static_cast<LONGLONG>(0x820203EA00000005ull),
              "layout");
static_assert(streamResultCode(makeStreamResult(kFailIOInit, 7)) == kFailIOInit, "layout");
static_assert(streamResultDetail(makeStreamResult(kFailIOInit, 7)) == 7, "layout");

} // namespace docrt

// Saturating conversion of a signed 64-bit amount to a 32-bit count: a
// negative amount gives 0, one above 0xFFFFFFFF gives 0xFFFFFFFF. Every count
// a stream derives from 64-bit sizes passes through it.
constexpr ULONG ClampToULong(LONGLONG amount) {
    return amount < 0                                    ? 0u
           : amount > static_cast<LONGLONG>(0xFFFFFFFFu) ? 0xFFFFFFFFu
                                                         : static_cast<ULONG>(amount);
}

// The stream interface. Hosts call the virtual operations through the table,
// so their order below is part of the interface and never changes.
//
// State shared by all streams, in this order: the current position (kept
// within 0 and the data size), the total size (bytes of storage the stream
// holds), the data size (logical end), the access flags and the data pointer
// (storage that can be addressed directly, or null). A new ZQIO has every
// field zero. Copy construction and assignment copy the fields as they are;
// each implementation states who owns its storage after a copy.
class DOCRT_API ZQIO {
  public:
    ZQIO() = default;
    ZQIO(const ZQIO&) = default;
    ZQIO& operator=(const ZQIO&) = default;

    LONGLONG GetCurPos() const { return curPos; }
    LONGLONG GetTotalSize() const { return totalSize; }
    LONGLONG GetDataSize() const { return dataSize; }
    ULONG GetAccessFlags() const { return accessFlags; }

    DOCRT_CLASS_ALLOCATORS;

    // Does nothing itself; implementations close the stream.
    virtual ~ZQIO();

    // Moves to the target of (mode, offset); returns the new position.
    virtual LONGLONG Seek(LONG mode, LONGLONG offset) = 0;
    // All or nothing: copies `size` bytes from the position and advances by
    // them, or copies nothing and fails with kErrIOTooLargeData and the bytes
    // that remain. Returns `size`.
    virtual LONGLONG Read(void* buffer, ULONG size) = 0;
    // Copies `size` bytes to the position and advances by them; streams that
    // grow raise the data size first. Returns `size`.
    virtual LONGLONG Write(const void* buffer, ULONG size) = 0;
    // Move to the target and lend a pointer to at least `size` bytes there;
    // the position is not advanced by `size`. `result` (may be null) receives
    // the outcome: high half 0 and the bytes available at the pointer, or the
    // failure. Null on every failure. The pointer ends at the next operation
    // of this stream other than the accessors, GetType and GetAvaibleSize.
    virtual const BYTE* GetReadBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) = 0;
    virtual BYTE* GetWriteBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) = 0;
    // Reads `size` bytes at the target, all or nothing as Read; whether the
    // position moves is the implementation's. Returns `size`.
    virtual LONGLONG RandomRead(void* buffer, ULONG size, LONG mode, LONGLONG offset) = 0;
    // Copies `size` bytes of `source`, from the target that (mode, offset)
    // give in the source, to this stream's position, fetched with the source's
    // RandomRead. Advances this stream by the bytes copied and returns them.
    // `source` may be this stream: the bytes are those a copy through a
    // temporary buffer gives (overlapping or not), and a growth stays.
    virtual LONGLONG CopyFrom(ZQIO* source, LONG mode, LONGLONG offset, LONGLONG size) = 0;
    // Makes `size` the data size, growing the storage when needed; a position
    // beyond it moves back to it. Returns `size`.
    virtual LONGLONG SetNewSize(LONGLONG size) = 0;
    // Gives back storage beyond the data size; returns the total size after.
    virtual LONGLONG Collapse() = 0;
    // Releases temporary buffers and views; ends every lent pointer. 0 on
    // success.
    virtual LONGLONG FreeTempBuffers() = 0;
    // The available size: the most GetReadBuffer/GetWriteBuffer can lend.
    virtual LONGLONG SetAvaibleSize(ULONG size) = 0;
    virtual ULONG GetAvaibleSize() = 0;
    // Releases everything and returns to not created; returns how many
    // resources were released (0 when nothing was open).
    virtual LONGLONG Close() = 0;
    virtual ZQIO_InternalType GetType() = 0;

  protected:
    DOCRT_ALIGN8 LONGLONG curPos = 0;
    DOCRT_ALIGN8 LONGLONG totalSize = 0;
    DOCRT_ALIGN8 LONGLONG dataSize = 0;
    ULONG accessFlags = 0;
    BYTE* dataPtr = nullptr;

  private:
    template <typename> friend struct docrt::LayoutCheck;
};

// The documented layout of ZQIO: the table pointer, the three 64-bit sizes
// from offset 8, the access flags and the data pointer (40 bytes on 32-bit
// targets; 48 on 64-bit ones, whose table and data pointers are 8 bytes).
DOCRT_LAYOUT_CHECKS_BEGIN
namespace docrt {
template <> struct LayoutCheck<::ZQIO> {
    DOCRT_CHECK_LAYOUT(offsetof(ZQIO, curPos) == 8);
    DOCRT_CHECK_LAYOUT(offsetof(ZQIO, totalSize) == 16);
    DOCRT_CHECK_LAYOUT(offsetof(ZQIO, dataSize) == 24);
    DOCRT_CHECK_LAYOUT(offsetof(ZQIO, accessFlags) == 32);
    DOCRT_CHECK_LAYOUT(offsetof(ZQIO, dataPtr) == docrt::layout(36, 40));
    DOCRT_CHECK_LAYOUT(sizeof(ZQIO) == docrt::layout(40, 48));
};
} // namespace docrt
DOCRT_LAYOUT_CHECKS_END

#pragma pack(pop)
