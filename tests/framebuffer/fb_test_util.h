// Helpers for the frame-buffer tests: access to a store's internals, field
// comparisons of the lock records, and 1-bit pixel access by bit index.
#pragma once

#include <docrt/framebuffer.h>

#include "memory/allocator_internal.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace fbtest {

// A store with its internals in reach.
template <class Store> struct Inspect : Store {
    using DFrameBuffer::GetIndex;
    const InternalBitsData& slot(int i) const { return this->m_locks[i]; }
    BYTE* pixels() const { return this->m_pixels; }
    ULONG rowPadding() const { return this->m_rowPadding; }
};

inline bool sameBits(const DBitsData& a, const DBitsData& b) {
    return a.width == b.width && a.height == b.height && a.stride == b.stride && a.bits == b.bits &&
           a.index == b.index;
}
inline bool sameSlot(const InternalBitsData& a, const InternalBitsData& b) {
    return a.width == b.width && a.height == b.height && a.stride == b.stride && a.bits == b.bits &&
           a.index == b.index && a.rect.left == b.rect.left && a.rect.top == b.rect.top &&
           a.rect.right == b.rect.right && a.rect.bottom == b.rect.bottom && a.flags == b.flags;
}
inline bool isFree(const InternalBitsData& s) {
    return sameSlot(s, InternalBitsData());
}

// Bit `i` of a run of bytes, counted from the most significant bit of byte 0.
inline int bitAt(const BYTE* p, size_t i) {
    return (p[i / 8] >> (7 - i % 8)) & 1;
}
inline void setBit(BYTE* p, size_t i, int v) {
    const BYTE m = static_cast<BYTE>(0x80u >> (i % 8));
    p[i / 8] = static_cast<BYTE>(v ? (p[i / 8] | m) : (p[i / 8] & ~m));
}

// Records the size of every allocation the memory manager is asked for
// while it lives (one at a time).
class AllocationLog {
  public:
    AllocationLog() {
        sizes().clear();
        docrt::mem::allocHook = &record;
    }
    ~AllocationLog() { docrt::mem::allocHook = nullptr; }
    AllocationLog(const AllocationLog&) = delete;
    AllocationLog& operator=(const AllocationLog&) = delete;
    const std::vector<ULONG>& requested() const { return sizes(); }

  private:
    static std::vector<ULONG>& sizes() {
        static std::vector<ULONG> v;
        return v;
    }
    static bool record(ULONG size, ULONG) {
        sizes().push_back(size);
        return true;
    }
};

} // namespace fbtest

inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
