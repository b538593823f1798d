// A COM IStream over a vector of bytes for tests, on every target, that can
// fail any of its methods on demand, deliver short reads and writes, and
// count calls and references.
//
//   VectorStream* s = VectorStream::create(bytes);       // one reference
//   s->failCall(StreamMethod::Write, STG_E_MEDIUMFULL);  // the next Write fails
//   ...
//   s->Release();
#pragma once

#include <docrt/api.h>

#include <vector>

namespace docrt::test {

enum class StreamMethod { Read, Write, Seek, SetSize, Stat, Count };

// COM objects end through Release, never through a base pointer; the
// system's IStream declares no destructor of its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class VectorStream final : public IStream {
  public:
    // A stream holding `content`, positioned at 0, with one reference held
    // by the caller. It deletes itself when the last reference goes.
    static VectorStream* create(const std::vector<unsigned char>& content = {});

    // Makes the nth call of `method` from now on (1-based) fail with `hr`;
    // with `persistent`, every later call too. A failing Read or Write still
    // moves up to `moved` bytes first and reports them.
    void failCall(StreamMethod method, HRESULT hr, int nth = 1, bool persistent = false,
                  ULONG moved = 0);
    // Every Read / Write moves at most `n` bytes and succeeds (0 lifts it).
    void limitRead(ULONG n) { readLimit_ = n; }
    void limitWrite(ULONG n) { writeLimit_ = n; }

    int calls(StreamMethod method) const { return calls_[static_cast<int>(method)]; }
    ULONG refs() const { return refs_; }
    std::vector<unsigned char>& bytes() { return bytes_; }
    unsigned long long position() const { return position_; }
    void setPosition(unsigned long long p) { position_ = p; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                   ULARGE_INTEGER* plibNewPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                         DWORD dwLockType) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                           DWORD dwLockType) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override;

  private:
    explicit VectorStream(const std::vector<unsigned char>& content) : bytes_(content) {}
    ~VectorStream() = default;
    // Counts the call; returns the failure planned for it, or S_OK.
    HRESULT planned(StreamMethod method);

    struct Fault {
        int nth = 0;
        bool persistent = false;
        HRESULT hr = S_OK;
        ULONG moved = 0;
        int seen = 0;
    };
    std::vector<unsigned char> bytes_;
    unsigned long long position_ = 0;
    ULONG refs_ = 1;
    ULONG readLimit_ = 0;
    ULONG writeLimit_ = 0;
    int calls_[static_cast<int>(StreamMethod::Count)] = {};
    Fault faults_[static_cast<int>(StreamMethod::Count)];
};
#pragma GCC diagnostic pop

// The system's own memory stream holding `content`, positioned at 0, with one
// reference held by the caller: CreateStreamOnHGlobal on Windows; elsewhere,
// where the system has none, a VectorStream.
IStream* createSystemStream(const std::vector<unsigned char>& content);

// Holds one reference and gives it back at the end of the scope.
template <typename T> class ComRef {
  public:
    explicit ComRef(T* object) : object_(object) {}
    ~ComRef() {
        if (object_) object_->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T* get() const { return object_; }
    T* operator->() const { return object_; }

  private:
    T* object_;
};

} // namespace docrt::test
