// Shared pieces of the mapped-file and temporary-file tests: a scratch folder
// per test, file contents in and out, and the stream under the contract.
#pragma once

#include <docrt/mapped_file.h>

#include "streams/stream_contract.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace docrt::test {

// The allocation granularity on every target.
constexpr LONGLONG G = 65536;

inline void writeFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline LONGLONG fileSizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<LONGLONG>(size);
}

inline bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Removes every write permission: the read-only attribute on Windows.
inline void makeReadOnly(const std::string& path) {
#if defined(_WIN32)
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
#else
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
#endif
}

// False where the system lets this user open a read-only file for writing
// (Wine run as the superuser does).
inline bool readOnlyIsEnforced(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
    return false;
}

// The failure of a system call: the operating-system code of `error` in the
// high half, the library code in the low half.
inline LONGLONG osFailure(DWORD error, ECode code) {
    return makeStreamResult(osErrorCode(error), static_cast<ULONG>(code));
}

inline Bytes slice(const Bytes& bytes, LONGLONG from, LONGLONG count) {
    return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

// The stream's data, read from the start; the position ends at the data size.
inline Bytes readAll(ZQIO& io) {
    Bytes out(static_cast<std::size_t>(io.GetDataSize()));
    EXPECT_EQ(io.Seek(kSeekFromStart, 0), 0);
    if (!out.empty()) {
        EXPECT_EQ(io.Read(out.data(), static_cast<ULONG>(out.size())),
                  static_cast<LONGLONG>(out.size()));
    }
    return out;
}

// Zero-terminated 16-bit text of a UTF-16 string.
inline std::vector<WCHAR> wideText(const std::u16string& text) {
    std::vector<WCHAR> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

class MappedFileTest : public ::testing::Test {
  protected:
    std::string path(const std::string& name = "f.bin") const { return dir.path(name); }
    std::vector<WCHAR> widePath(const std::string& name = "f.bin") const {
        return wideText(dir.wide(name));
    }
    ScratchDir dir;
};

// A mapped file over a file of its own in a scratch folder.
class MappedOverFile : public StreamUnderTest {
  public:
    ZQIO& io() override { return stream; }
    ScratchDir dir;
    std::string file = dir.path("contract.bin");
    DMappedFile stream;
};

} // namespace docrt::test
