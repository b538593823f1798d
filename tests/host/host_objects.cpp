// The host's own ZQIO stream and COM IStream.
#include "host_objects.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace host {

using docrt::makeStreamResult;

// ---------------------------------------------------------------------------
// HostStream.
namespace {
// Indexed by slot number, which is also the bit number in calls_, so the order has to match the
// kStream constants. The destructor sets no bit, so slot 0 is never listed.
const char* const kStreamSlotNames[kStreamSlots] = {
    "~ZQIO",           "Seek",           "Read",           "Write",      "GetReadBuffer",
    "GetWriteBuffer",  "RandomRead",     "CopyFrom",       "SetNewSize", "Collapse",
    "FreeTempBuffers", "SetAvaibleSize", "GetAvaibleSize", "Close",      "GetType",
};
const LONGLONG kUnsupported = makeStreamResult(docrt::kErrIOUnsupportedOperation);
} // namespace

// The bytes are borrowed, neither copied nor freed, so they must outlive the stream.
HostStream::HostStream(const BYTE* bytes, LONGLONG size) : bytes_(bytes), calls_(0) {
    totalSize = dataSize = size;
    accessFlags = docrt::kStreamRead;
}

HostStream::~HostStream() {}

// Turns mode and offset into an absolute position without moving the stream. The end itself is
// allowed: with 10 bytes and curPos 4, mode 1 with offset 6 gives 10, while offset 7 is refused.
// Callers tell errors from positions by the sign, errors being negative.
LONGLONG HostStream::target(LONG mode, LONGLONG offset) const {
    const LONGLONG base = mode == 0 ? 0 : mode == 1 ? curPos : mode == 2 ? dataSize : -1;
    if (base < 0) return makeStreamResult(docrt::kErrIOInvalidSeekMode);
    const LONGLONG t = base + offset;
    if (t < 0 || t > dataSize) return makeStreamResult(docrt::kErrIOInvalidSeekPos);
    return t;
}

LONGLONG HostStream::Seek(LONG mode, LONGLONG offset) {
    calls_ |= 1u << kStreamSeek;
    const LONGLONG t = target(mode, offset);
    // A refused seek leaves the position where it was.
    if (t >= 0) curPos = t;
    return t;
}

LONGLONG HostStream::Read(void* buffer, ULONG size) {
    calls_ |= 1u << kStreamRead;
    // A read is all or nothing. With 10 bytes and curPos 8, asking for 4 copies nothing, keeps the
    // position and returns the error together with the 2 bytes left.
    if (dataSize - curPos < size)
        return makeStreamResult(docrt::kErrIOTooLargeData, ClampToULong(dataSize - curPos));
    memcpy(buffer, bytes_ + curPos, size);
    curPos += size;
    return size;
}

LONGLONG HostStream::Write(const void*, ULONG) {
    calls_ |= 1u << kStreamWrite;
    return makeStreamResult(docrt::kErrIOInvalidAccessMode);
}

// No direct buffer is offered: the caller gets null, with the reason in result if it passed one,
// and has to fetch data through Read or RandomRead.
const BYTE* HostStream::GetReadBuffer(LONG, LONGLONG, ULONG, LONGLONG* result) {
    calls_ |= 1u << kStreamGetReadBuffer;
    if (result) *result = kUnsupported;
    return nullptr;
}

BYTE* HostStream::GetWriteBuffer(LONG, LONGLONG, ULONG, LONGLONG* result) {
    calls_ |= 1u << kStreamGetWriteBuffer;
    if (result) *result = kUnsupported;
    return nullptr;
}

// Follows the same all-or-nothing rule as Read, but counts from the computed target and never
// changes curPos.
LONGLONG HostStream::RandomRead(void* buffer, ULONG size, LONG mode, LONGLONG offset) {
    calls_ |= 1u << kStreamRandomRead;
    const LONGLONG t = target(mode, offset);
    if (t < 0) return t;
    if (dataSize - t < size)
        return makeStreamResult(docrt::kErrIOTooLargeData, ClampToULong(dataSize - t));
    memcpy(buffer, bytes_ + t, size);
    return size;
}

LONGLONG HostStream::CopyFrom(ZQIO*, LONG, LONGLONG, LONGLONG) {
    calls_ |= 1u << kStreamCopyFrom;
    return makeStreamResult(docrt::kErrIOInvalidAccessMode);
}

LONGLONG HostStream::SetNewSize(LONGLONG) {
    calls_ |= 1u << kStreamSetNewSize;
    return kUnsupported;
}

LONGLONG HostStream::Collapse() {
    calls_ |= 1u << kStreamCollapse;
    return dataSize;
}

LONGLONG HostStream::FreeTempBuffers() {
    calls_ |= 1u << kStreamFreeTempBuffers;
    return 0;
}

LONGLONG HostStream::SetAvaibleSize(ULONG) {
    calls_ |= 1u << kStreamSetAvaibleSize;
    return 0;
}

ULONG HostStream::GetAvaibleSize() {
    calls_ |= 1u << kStreamGetAvaibleSize;
    return 0;
}

LONGLONG HostStream::Close() {
    calls_ |= 1u << kStreamClose;
    return 0;
}

ZQIO_InternalType HostStream::GetType() {
    calls_ |= 1u << kStreamGetType;
    return iotFixedMemoryBlock;
}

// Lists the methods called since the last take, in slot order and not call order, each once, then
// forgets them. Use the return value: with no calls it is the literal "nothing" while out stays
// empty. size must be at least 1.
const char* HostStream::takeCalls(char* out, size_t size) {
    out[0] = '\0';
    size_t used = 0;
    for (int slot = 0; slot < kStreamSlots; ++slot) {
        if (!(calls_ & (1u << slot))) continue;
        const size_t n = strlen(kStreamSlotNames[slot]);
        // Room is needed for a possible space, the name and the terminator. At the first name that
        // does not fit the list ends, and the remaining calls are dropped with the rest.
        if (used + n + 2 > size) break;
        if (used) out[used++] = ' ';
        memcpy(out + used, kStreamSlotNames[slot], n + 1);
        used += n;
    }
    calls_ = 0;
    return used ? out : "nothing";
}

// ---------------------------------------------------------------------------
// HostIStream.
namespace {
// Follows the order of the COM interface's methods. The values index both calls_ and
// kIStreamNames, so all three must change together.
enum IStreamMethod {
    kQueryInterface,
    kAddRef,
    kRelease,
    kRead,
    kWrite,
    kSeek,
    kSetSize,
    kCopyTo,
    kCommit,
    kRevert,
    kLockRegion,
    kUnlockRegion,
    kStat,
    kClone,
};
const char* const kIStreamNames[14] = {
    "QueryInterface", "AddRef", "Release", "Read",       "Write",        "Seek", "SetSize",
    "CopyTo",         "Commit", "Revert",  "LockRegion", "UnlockRegion", "Stat", "Clone",
};
} // namespace

HostIStream::HostIStream(ULONG size)
    : bytes_(nullptr), size_(0), position_(0), references_(0), calls_(), writes_(), writeCount_(0) {
    // Fills the stream with 1, 8, 15 and so on, modulo 256. As 7 is odd, 256 bytes in a row all
    // differ, which exposes data read from a wrong offset. If the allocation fails, the stream
    // stays empty.
    if (resize(size))
        for (ULONG i = 0; i < size; ++i)
            bytes_[i] = static_cast<BYTE>(i * 7 + 1);
}

HostIStream::~HostIStream() {
    free(bytes_);
}

bool HostIStream::resize(ULONG size) {
    // At least one byte is requested, because realloc with size 0 may free the block and return
    // null, which would look like a failure.
    BYTE* grown = static_cast<BYTE*>(realloc(bytes_, size ? size : 1));
    // realloc leaves the old block valid on failure, so bytes_ and size_ still belong together.
    if (grown == nullptr) return false;
    // Added bytes are zeroed, also where a write starts beyond the old end. position_ is not
    // adjusted, so after shrinking it can lie past the end.
    if (size > size_) memset(grown + size_, 0, size - size_);
    bytes_ = grown;
    size_ = size;
    return true;
}

HRESULT STDMETHODCALLTYPE HostIStream::QueryInterface(REFIID, void** object) {
    ++calls_[kQueryInterface];
    // COM expects the out pointer to be null whenever the interface is refused.
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE HostIStream::AddRef() {
    ++calls_[kAddRef];
    return ++references_;
}

ULONG STDMETHODCALLTYPE HostIStream::Release() {
    ++calls_[kRelease];
    return --references_; // the object lives on the host's stack
}

HRESULT STDMETHODCALLTYPE HostIStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    ++calls_[kRead];
    // Testing the position first keeps the unsigned subtraction from wrapping when it lies past
    // the end. With 10 bytes and position 8, a request for 4 yields 2 and S_FALSE.
    const ULONG n = position_ < size_ ? (cb < size_ - position_ ? cb : size_ - position_) : 0;
    memcpy(pv, bytes_ + position_, n);
    position_ += n;
    if (pcbRead) *pcbRead = n;
    return n == cb ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE HostIStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    ++calls_[kWrite];
    // Noted before the stream grows, so a write that then fails is listed too. Only the first
    // eight sizes are kept; calls_ goes on counting.
    if (writeCount_ < 8) writes_[writeCount_++] = cb;
    // Writing past the end grows the stream: with 10 bytes and position 20, writing 4 makes the
    // size 24 and leaves bytes 10 to 19 zero.
    if (position_ + cb > size_ && !resize(position_ + cb)) return STG_E_MEDIUMFULL;
    memcpy(bytes_ + position_, pv, cb);
    position_ += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HostIStream::Seek(LARGE_INTEGER move, DWORD origin,
                                            ULARGE_INTEGER* position) {
    ++calls_[kSeek];
    const LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                          : origin == STREAM_SEEK_CUR ? position_
                          : origin == STREAM_SEEK_END ? size_
                                                      : -1;
    // The target may lie beyond the end, up to the 32-bit limit of position_. Seeking does not
    // grow the stream; a later Write does.
    const LONGLONG target = base + move.QuadPart;
    if (base < 0 || target < 0 || target > 0xFFFFFFFFll) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONG>(target);
    if (position) position->QuadPart = position_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HostIStream::SetSize(ULARGE_INTEGER size) {
    ++calls_[kSetSize];
    // The range is tested before the cast, which would otherwise cut a larger size down to its low
    // 32 bits.
    if (size.QuadPart > 0xFFFFFFFFull || !resize(static_cast<ULONG>(size.QuadPart)))
        return STG_E_MEDIUMFULL;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HostIStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                              ULARGE_INTEGER*) {
    ++calls_[kCopyTo];
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE HostIStream::Commit(DWORD) {
    ++calls_[kCommit];
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HostIStream::Revert() {
    ++calls_[kRevert];
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE HostIStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    ++calls_[kLockRegion];
    return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE HostIStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    ++calls_[kUnlockRegion];
    return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE HostIStream::Stat(STATSTG* stat, DWORD) {
    ++calls_[kStat];
    // Clearing the structure also leaves the name pointer null, so the caller has no string to
    // release, whatever flag it passed.
    memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = size_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HostIStream::Clone(IStream** stream) {
    ++calls_[kClone];
    if (stream) *stream = nullptr;
    return E_NOTIMPL;
}

// Builds text such as "Read 3 Seek 1" in interface order, leaving out methods with no calls.
// Unlike HostStream::takeCalls it resets nothing; clearCounts does that.
const char* HostIStream::counts(char* out, size_t size) const {
    size_t used = 0;
    out[0] = '\0';
    for (int i = 0; i < 14; ++i) {
        if (calls_[i] == 0) continue;
        char item[40];
        sprintf(item, "%s%s %lu", used ? " " : "", kIStreamNames[i],
                static_cast<unsigned long>(calls_[i]));
        const size_t n = strlen(item);
        // Stops at the first item that does not fit whole, so a number is never cut short and out
        // stays terminated.
        if (used + n + 1 > size) break;
        memcpy(out + used, item, n + 1);
        used += n;
    }
    return out;
}

// Gives the recorded sizes in call order, at most eight of them, as Write keeps no more.
const char* HostIStream::writeSizes(char* out, size_t size) const {
    size_t used = 0;
    out[0] = '\0';
    for (ULONG i = 0; i < writeCount_; ++i) {
        char item[16];
        sprintf(item, "%s%lu", used ? " " : "", static_cast<unsigned long>(writes_[i]));
        const size_t n = strlen(item);
        if (used + n + 1 > size) break;
        memcpy(out + used, item, n + 1);
        used += n;
    }
    return out;
}

// Resets only the records. The data, the position and the reference count carry on, so a test can
// measure one step in the middle of a stream's life.
void HostIStream::clearCounts() {
    memset(calls_, 0, sizeof calls_);
    writeCount_ = 0;
}

} // namespace host
