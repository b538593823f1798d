/*
 * Keeps a byte vector and a position behind the IStream methods, so that a test can watch a
 * stream's traffic and disturb it. Read, Write, Seek, SetSize and Stat first ask planned(), which
 * counts the call and returns the error armed by failCall() or S_OK. On an error, Read and Write
 * still transfer what the fault allows and advance the position, while the other three return at
 * once with nothing changed.
 */
#include "support/test_istream.h"

#include <cstring>

namespace docrt::test {

VectorStream* VectorStream::create(const std::vector<unsigned char>& content) {
    return new VectorStream(content);
}

void VectorStream::failCall(StreamMethod method, HRESULT hr, int nth, bool persistent,
                            ULONG moved) {
    Fault& f = faults_[static_cast<int>(method)];
    f.nth = nth;
    f.persistent = persistent;
    f.hr = hr;
    f.moved = moved;
    // Restarting the count makes nth relative to this call; calls_ keeps its running total.
    f.seen = 0;
}

// With nth 2, the first call gets S_OK, the second the error and the third S_OK again, or the
// error if the fault is persistent. An nth of 0 means that no fault is armed.
HRESULT VectorStream::planned(StreamMethod method) {
    ++calls_[static_cast<int>(method)];
    Fault& f = faults_[static_cast<int>(method)];
    if (f.nth == 0) return S_OK;
    const int n = ++f.seen;
    return n == f.nth || (f.persistent && n > f.nth) ? f.hr : S_OK;
}

HRESULT VectorStream::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG VectorStream::AddRef() {
    return ++refs_;
}

ULONG VectorStream::Release() {
    // The count is copied because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT VectorStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    const HRESULT hr = planned(StreamMethod::Read);
    // A position past the end, which Seek permits, yields 0 here instead of wrapping the unsigned
    // subtraction. With 10 bytes, position 8 and cb 4, n is 2 and the result is S_FALSE.
    unsigned long long n = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    if (n > cb) n = cb;
    if (readLimit_ && n > readLimit_) n = readLimit_;
    if (FAILED(hr) && n > faults_[static_cast<int>(StreamMethod::Read)].moved)
        n = faults_[static_cast<int>(StreamMethod::Read)].moved;
    if (n) std::memcpy(pv, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    if (FAILED(hr)) return hr;
    return n < cb ? S_FALSE : S_OK;
}

HRESULT VectorStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    const HRESULT hr = planned(StreamMethod::Write);
    ULONG n = cb;
    if (writeLimit_ && n > writeLimit_) n = writeLimit_;
    if (FAILED(hr) && n > faults_[static_cast<int>(StreamMethod::Write)].moved)
        n = faults_[static_cast<int>(StreamMethod::Write)].moved;
    if (n) {
        // If the position lies past the end, resize fills the gap with zero bytes.
        if (bytes_.size() < position_ + n) bytes_.resize(static_cast<std::size_t>(position_ + n));
        std::memcpy(bytes_.data() + position_, pv, n);
    }
    position_ += n;
    if (pcbWritten) *pcbWritten = n;
    // A write cut short by writeLimit_ still returns S_OK, so only pcbWritten reveals it.
    return hr;
}

HRESULT VectorStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                           ULARGE_INTEGER* plibNewPosition) {
    const HRESULT hr = planned(StreamMethod::Seek);
    if (FAILED(hr)) return hr;
    long long base;
    switch (dwOrigin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = static_cast<long long>(position_);
        break;
    case STREAM_SEEK_END:
        base = static_cast<long long>(bytes_.size());
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    const long long target = base + dlibMove.QuadPart;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<unsigned long long>(target);
    if (plibNewPosition) plibNewPosition->QuadPart = position_;
    return S_OK;
}

HRESULT VectorStream::SetSize(ULARGE_INTEGER libNewSize) {
    const HRESULT hr = planned(StreamMethod::SetSize);
    if (FAILED(hr)) return hr;
    if (libNewSize.QuadPart > (1ull << 31)) return STG_E_MEDIUMFULL;
    // The position stays where it is, even beyond the new end.
    bytes_.resize(static_cast<std::size_t>(libNewSize.QuadPart));
    return S_OK;
}

HRESULT VectorStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
    return E_NOTIMPL;
}
HRESULT VectorStream::Commit(DWORD) {
    return S_OK;
}
HRESULT VectorStream::Revert() {
    return S_OK;
}
HRESULT VectorStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}
HRESULT VectorStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT VectorStream::Stat(STATSTG* pstatstg, DWORD) {
    const HRESULT hr = planned(StreamMethod::Stat);
    if (FAILED(hr)) return hr;
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = bytes_.size();
    return S_OK;
}

HRESULT VectorStream::Clone(IStream** ppstm) {
    if (ppstm) *ppstm = nullptr;
    return E_NOTIMPL;
}

} // namespace docrt::test
