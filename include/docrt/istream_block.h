// DIStreamBlock: a stream over a COM IStream that the host supplies.
//
// Transfers go straight to the IStream, whose own seek pointer is the
// stream's position (the two are kept in step). The lending calls work on one
// private buffer: GetReadBuffer fills it from the IStream and lends it;
// GetWriteBuffer lends it pre-filled with the bytes at the target and leaves
// a pending write, which the stream writes back at the start of its next
// operation (every operation but Collapse, the size queries and the
// accessors), and at FreeTempBuffers and Close. A failed write-back makes
// that operation fail; the lent bytes are then lost.
//
// The stream holds one reference on the IStream while created and never
// commits it. IStream failures come back unchanged in the high half of the
// result (platform values, not library codes).
//
// Data size: the IStream's size as last set by this stream; total size: its
// size at Create. The available size (the most GetReadBuffer lends) is 16384
// after construction and survives Close and Create.
//
// Copies: a copy refers to the same IStream and takes a reference of its
// own, so each object releases its own; it starts without a lending buffer
// and without a pending write (those stay with the original). Both objects
// then share the IStream's seek pointer: Seek before transfers when using
// both. Assignment first closes what the target held.
#pragma once

#include <docrt/zqio.h>

#pragma pack(push, 8)

namespace docrt::streams {
struct IStreamBlockOps;
} // namespace docrt::streams

class DOCRT_API DIStreamBlock : public ZQIO {
  public:
    DOCRT_CLASS_ALLOCATORS;

    DIStreamBlock();
    DIStreamBlock(const DIStreamBlock& other);
    DIStreamBlock& operator=(const DIStreamBlock& other);
    // Closes the stream (writing a pending buffer back first).
    ~DIStreamBlock() override;

    // Closes, then takes `stream` with the access flags `flags & 3`: one
    // AddRef, a Stat for the size and a Seek by 0 from the current position,
    // whose result becomes the position (it is not reset to 0). Returns the
    // data size, or:
    //   kErrIOInvalidAccessMode  no access bit (the IStream is not touched);
    //   kFailIOInit              `stream` null;
    //   the IStream's failure    of Stat or Seek (its reference given back).
    LONGLONG Create(IStream* stream, ULONG flags);

    // Seek, Read, Write, GetReadBuffer, GetWriteBuffer, RandomRead and
    // SetNewSize fail with kErrIONotInitialised when not created; the
    // transfers and lending calls need their access bit, SetNewSize write
    // access (kErrIOInvalidAccessMode).
    LONGLONG Seek(LONG mode, LONGLONG offset) override;
    // A read the IStream delivers short is a success with the count read; a
    // failed one keeps the advance by the bytes it did read (low half).
    LONGLONG Read(void* buffer, ULONG size) override;
    // Grows the IStream (SetNewSize) when the bytes pass the data size. A
    // failed write returns the bytes written in the low half and leaves the
    // position (and the IStream's seek pointer) where it was.
    LONGLONG Write(const void* buffer, ULONG size) override;
    // At most the available size (kErrIOTooLargeData with it otherwise). The
    // position ends behind the bytes lent. An IStream that delivers fewer
    // bytes than asked fails the call with kErrIOTooLargeData and the count.
    // Every failure leaves the position where it was.
    const BYTE* GetReadBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) override;
    // Lends `size` bytes at the target (any size: the stream grows when the
    // pending write is completed). The bytes that exist there are pre-filled;
    // the rest of the buffer is zero. The position ends behind the pre-filled
    // bytes until the write-back.
    BYTE* GetWriteBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) override;
    // Reads at the target and seeks back to where it was.
    LONGLONG RandomRead(void* buffer, ULONG size, LONG mode, LONGLONG offset) override;
    // Grows this stream to position + size first when needed (the growth
    // stays even if the copy fails), then reads the source from its target in
    // pieces of at most 16384 bytes and writes them here. The source's
    // position is restored on every exit; a failure also returns this
    // stream's position to where it was. A source that delivers fewer bytes
    // than asked, or a write that stores fewer, ends the copy with kFailIO and
    // the bytes copied so far. From itself, the pieces go in the direction
    // that keeps overlapping ranges intact.
    LONGLONG CopyFrom(ZQIO* source, LONG mode, LONGLONG offset, LONGLONG size) override;
    // Sets the IStream's size; the total size stays. A position beyond the
    // new size moves back to it (the result is then that Seek's). A negative
    // size is refused with kErrIOInvalidSeekPos.
    LONGLONG SetNewSize(LONGLONG size) override;
    // The data size; does nothing else (a pending write stays pending).
    LONGLONG Collapse() override;
    // Completes a pending write, then frees the buffer. Returns 0 when nothing
    // was pending, else the bytes written back or the failure (the buffer is
    // then kept).
    LONGLONG FreeTempBuffers() override;
    // Stores the available size and returns it.
    LONGLONG SetAvaibleSize(ULONG size) override;
    ULONG GetAvaibleSize() override;
    // Writes a pending buffer back (its result is ignored), frees the buffer
    // and releases the IStream. Returns the resources released: 0, 1 or 2.
    LONGLONG Close() override;
    ZQIO_InternalType GetType() override;

  protected:
    // Writes a pending buffer back at its position: 0 when nothing was
    // pending, else the bytes written or the first failure. The pending state
    // ends before the attempt, so a failed write-back is not retried.
    LONGLONG FlushWriteBuffer();

  private:
    friend struct docrt::streams::IStreamBlockOps;
    template <typename> friend struct docrt::LayoutCheck;

    IStream* stream;
    BYTE* buffer;
    ULONG bufferCapacity;
    ULONG availableSize;
    LONG writePending;
    ULONG pendingSize;
    DOCRT_ALIGN8 LONGLONG pendingPosition;
};

// The documented layout of DIStreamBlock: on 64-bit targets the IStream and
// buffer pointers are 8 bytes (72 bytes in all on 32-bit targets, 88 on
// 64-bit ones).
DOCRT_LAYOUT_CHECKS_BEGIN
namespace docrt {
template <> struct LayoutCheck<::DIStreamBlock> {
    DOCRT_CHECK_LAYOUT(offsetof(DIStreamBlock, stream) == docrt::layout(40, 48));
    DOCRT_CHECK_LAYOUT(offsetof(DIStreamBlock, buffer) == docrt::layout(44, 56));
    DOCRT_CHECK_LAYOUT(offsetof(DIStreamBlock, bufferCapacity) == docrt::layout(48, 64));
    DOCRT_CHECK_LAYOUT(offsetof(DIStreamBlock, availableSize) == docrt::layout(52, 68));
    DOCRT_CHECK_LAYOUT(offsetof(DIStreamBlock, writePending) == docrt::layout(56, 72));
    DOCRT_CHECK_LAYOUT(offsetof(DIStreamBlock, pendingSize) == docrt::layout(60, 76));
    DOCRT_CHECK_LAYOUT(offsetof(DIStreamBlock, pendingPosition) == docrt::layout(64, 80));
    DOCRT_CHECK_LAYOUT(sizeof(DIStreamBlock) == docrt::layout(72, 88));
};
} // namespace docrt
DOCRT_LAYOUT_CHECKS_END

#pragma pack(pop)
