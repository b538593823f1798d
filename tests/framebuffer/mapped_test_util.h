// Helpers for the tests of file-backed frame buffers: a store with its
// internals in reach, a scratch folder with 16-bit paths, file contents, and
// whole-frame pixel access through the lock interface.
#pragma once

#include <docrt/mapped_framebuffer.h>

#include "fb_test_util.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fbtest {

struct InspectMapped : DMappedFrameBuffer {
    using DMappedFrameBuffer::Close;
    const InternalBitsData& slot(int i) const { return m_locks[i]; }
    HANDLE file() const { return m_file; }
    LONG budget() const { return m_lockBudget; }
    LONGLONG storeSize() const { return m_storeSize; }
};

inline const WCHAR* u16(const std::u16string& s) {
    return reinterpret_cast<const WCHAR*>(s.c_str());
}
inline std::u16string nameOf(const DMappedFrameBuffer& fb) {
    const WCHAR* p = fb.GetFileNameW();
    return p ? std::u16string(reinterpret_cast<const char16_t*>(p), fb.GetFileNameW().GetLength())
             : std::u16string();
}

inline std::vector<BYTE> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline bool exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}
inline size_t entriesIn(const std::filesystem::path& folder) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// A byte of a fixed, position-dependent pattern.
inline BYTE patternByte(size_t i, unsigned seed) {
    return static_cast<BYTE>(((i + 1) * 2654435761u + seed * 40503u) >> 13);
}

// The line bytes of every row, read with one lock per row into a client buffer.
inline std::vector<BYTE> framePixels(DFrameBuffer& fb) {
    const ULONG line = fb.GetLineByteWidth();
    std::vector<BYTE> out(static_cast<size_t>(line) * fb.GetHeight());
    for (ULONG r = 0; r < fb.GetHeight(); ++r) {
        DBitsData d{};
        d.bits = out.data() + static_cast<size_t>(r) * line;
        d.stride = static_cast<LONG>(line);
        const RECT row{0, static_cast<LONG>(r), static_cast<LONG>(fb.GetWidth()),
                       static_cast<LONG>(r + 1)};
        EXPECT_EQ(fb.LockRect(row, fbLockRead | fbLockUserBuffer, d), 0);
        EXPECT_EQ(fb.UnlockRect(d), 0);
    }
    return out;
}

// Writes the pattern into every row's line bytes, one lock per row.
inline void fillFrame(DFrameBuffer& fb, unsigned seed) {
    const ULONG line = fb.GetLineByteWidth();
    std::vector<BYTE> row(line);
    for (ULONG r = 0; r < fb.GetHeight(); ++r) {
        for (ULONG b = 0; b < line; ++b)
            row[b] = patternByte(static_cast<size_t>(r) * line + b, seed);
        DBitsData d{};
        d.bits = row.data();
        d.stride = static_cast<LONG>(line);
        const RECT rect{0, static_cast<LONG>(r), static_cast<LONG>(fb.GetWidth()),
                        static_cast<LONG>(r + 1)};
        ASSERT_EQ(fb.LockRect(rect, fbLockWrite | fbLockUserBuffer, d), 0);
        ASSERT_EQ(fb.UnlockRect(d), 0);
    }
}

} // namespace fbtest
