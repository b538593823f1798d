// Objects the host implements itself and hands to the library: a ZQIO stream
// and a COM IStream. The library calls them through their tables, so their
// calls show that library and host agree on the slot order.
#pragma once

#include "host_abi.h"
#include "host_sections.h"

namespace host {

// A read-only stream over the host's bytes. It records which of its slots
// were called, one bit per documented slot.
class HostStream : public ZQIO {
  public:
    HostStream(const BYTE* bytes, LONGLONG size);
    ~HostStream() override;

    LONGLONG Seek(LONG mode, LONGLONG offset) override;
    LONGLONG Read(void* buffer, ULONG size) override;
    LONGLONG Write(const void* buffer, ULONG size) override;
    const BYTE* GetReadBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) override;
    BYTE* GetWriteBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) override;
    LONGLONG RandomRead(void* buffer, ULONG size, LONG mode, LONGLONG offset) override;
    LONGLONG CopyFrom(ZQIO* source, LONG mode, LONGLONG offset, LONGLONG size) override;
    LONGLONG SetNewSize(LONGLONG size) override;
    LONGLONG Collapse() override;
    LONGLONG FreeTempBuffers() override;
    LONGLONG SetAvaibleSize(ULONG size) override;
    ULONG GetAvaibleSize() override;
    LONGLONG Close() override;
    ZQIO_InternalType GetType() override;

    // The documented names of the slots called since the last call, as
    // "Seek RandomRead"; the record is cleared.
    const char* takeCalls(char* out, size_t size);

  private:
    LONGLONG target(LONG mode, LONGLONG offset) const;

    const BYTE* bytes_;
    unsigned calls_;
};

// A COM stream over a growable block of the C run-time's memory, with the
// interface's slot order. It counts the calls of each method. COM objects
// are released, never deleted through the interface, so the system's IStream
// has no virtual destructor, and this class adds none (it would add a slot).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
class HostIStream final : public IStream {
  public:
    explicit HostIStream(ULONG size);
    ~HostIStream();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* position) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* stream, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb,
                                         DWORD type) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb,
                                           DWORD type) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override;

    BYTE* bytes() { return bytes_; }
    ULONG size() const { return size_; }
    ULONG position() const { return position_; }
    void setPosition(ULONG position) { position_ = position; }
    ULONG references() const { return references_; }
    // "AddRef 1 Release 1 Read 2 ..." for the methods called at least once.
    const char* counts(char* out, size_t size) const;
    // The sizes of the last writes, oldest first, as "16384 16384 7232".
    const char* writeSizes(char* out, size_t size) const;
    void clearCounts();

  private:
    bool resize(ULONG size);

    BYTE* bytes_;
    ULONG size_;
    ULONG position_;
    ULONG references_;
    ULONG calls_[14];
    ULONG writes_[8];
    ULONG writeCount_;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// One line "streams: <class> <call> = <result>".
void sayStream(const char* stream, const char* call, LONGLONG result);

} // namespace host
