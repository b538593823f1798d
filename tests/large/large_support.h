// Helpers of the tests that take streams and frame buffers past 4 GiB:
// sparse files of any size, raw access to their bytes that goes around the
// library (and around the POSIX layer), the bytes a file really occupies on
// disk, the process's peak memory, and for the end-to-end copies (run only
// with DOCRT_LARGE=1) free disk, a byte pattern and a plain copy loop.
#pragma once

#include "platform/win32_api.h"

#include "platform/syscalls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <psapi.h>
#else
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace docrt::test {

constexpr ULONGLONG kGiB = 1ull << 30;
constexpr ULONGLONG k4GiB = 1ull << 32;

// Creates (or truncates) `path` and makes it `size` bytes long without
// writing a byte: the end of file is moved with the 64-bit form of
// SetFilePointer (high part given) and SetEndOfFile. On file systems with
// sparse files (ext4, and Wine over it) the file occupies next to no disk.
// The Win32 calls are the system's on Windows and the POSIX layer's
// elsewhere, so this also exercises the layer's 64-bit file pointer.
inline bool makeSparseFile(const std::u16string& path, ULONGLONG size) {
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE,
                              0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LONG high = static_cast<LONG>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    const DWORD low =
        SetFilePointer(file, static_cast<LONG>(static_cast<DWORD>(size)), &high, FILE_BEGIN);
    bool ok = !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) &&
              low == static_cast<DWORD>(size) && static_cast<DWORD>(high) == (size >> 32) &&
              SetEndOfFile(file);
    CloseHandle(file);
    return ok;
}

// Raw file access by path, independent of the library: the system's own
// calls on Windows, pread/pwrite on POSIX (not the POSIX layer).
#if defined(_WIN32)
inline HANDLE rawOpen(const std::u16string& path, bool write) {
    return CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()),
                       write ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

inline bool rawSeek(HANDLE file, ULONGLONG offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}
#endif

// `bytes` bytes of `path` at `offset`; fewer at the end of the file, empty
// when it cannot be read.
inline std::vector<BYTE> readFileAt(const std::string& path, const std::u16string& wide,
                                    ULONGLONG offset, size_t bytes) {
    std::vector<BYTE> out(bytes);
    size_t got = 0;
#if defined(_WIN32)
    (void)path;
    HANDLE file = rawOpen(wide, false);
    if (file == INVALID_HANDLE_VALUE) return {};
    DWORD n = 0;
    if (rawSeek(file, offset) && ReadFile(file, out.data(), static_cast<DWORD>(bytes), &n, nullptr))
        got = n;
    CloseHandle(file);
#else
    (void)wide;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    while (got < bytes) {
        const ssize_t n =
            ::pread(fd, out.data() + got, bytes - got, static_cast<off_t>(offset + got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
#endif
    out.resize(got);
    return out;
}

// Writes `data` into the existing file `path` at `offset`.
inline bool writeFileAt(const std::string& path, const std::u16string& wide, ULONGLONG offset,
                        const std::vector<BYTE>& data) {
#if defined(_WIN32)
    (void)path;
    HANDLE file = rawOpen(wide, true);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    const bool ok = rawSeek(file, offset) &&
                    WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) &&
                    n == data.size();
    CloseHandle(file);
    return ok;
#else
    (void)wide;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    ::close(fd);
    return n == static_cast<ssize_t>(data.size());
#endif
}

// The length of `path` in bytes, or -1.
inline LONGLONG fileLength(const std::string& path, const std::u16string& wide) {
#if defined(_WIN32)
    (void)path;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(reinterpret_cast<LPCWSTR>(wide.c_str()), GetFileExInfoStandard,
                              &data))
        return -1;
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) |
                                 data.nFileSizeLow);
#else
    (void)wide;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<LONGLONG>(st.st_size) : -1;
#endif
}

// The bytes `path` occupies on disk (its allocated blocks), or -1.
inline LONGLONG diskUsage(const std::string& path, const std::u16string& wide) {
#if defined(_WIN32)
    (void)path;
    HANDLE file = rawOpen(wide, false);
    if (file == INVALID_HANDLE_VALUE) return -1;
    FILE_STANDARD_INFO info{};
    const bool ok = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof(info));
    CloseHandle(file);
    return ok ? info.AllocationSize.QuadPart : -1;
#else
    (void)wide;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<LONGLONG>(st.st_blocks) * 512 : -1;
#endif
}

// The process's peak memory from the moment of construction.
//
// Linux keeps one high-water mark of the resident set per process (VmHWM in
// /proc/self/status); writing 5 to /proc/self/clear_refs lowers it to the
// current resident set, so the mark covers only what follows (`fresh()`).
// Windows has no such reset: the peak working set is the one since the
// process started. Under Wine it is the same Linux mark, but the test cannot
// reach its own /proc entry (Wine opens files in its server process, whose
// /proc/self is the server's). Without a reset, peak() - start() is still an
// upper bound of what the measured code added, and a useful one as long as
// the process's earlier peak was not far above its resident set at the start
// (`bounded()`).
class PeakMemory {
  public:
    PeakMemory() : fresh_(resetMark()), start_(resident()), startPeak_(peak()) {}

    bool fresh() const { return fresh_; }
    // The resident set when the measurement began.
    ULONGLONG start() const { return start_; }
    // The highest resident set since then, or since the process started
    // where the mark could not be reset.
    ULONGLONG peak() const { return systemPeak(); }
    // What the measured code added on top of the resident set at the start;
    // an upper bound where the mark was not fresh.
    ULONGLONG growth() const {
        const ULONGLONG p = peak();
        return p > start_ ? p - start_ : 0;
    }
    // How far growth() may overstate: 0 when fresh, else how far the earlier
    // peak already lay above the resident set at the start.
    ULONGLONG slack() const { return fresh_ || startPeak_ < start_ ? 0 : startPeak_ - start_; }

  private:
    static ULONGLONG resident() { return systemResident(); }
#if defined(_WIN32)
    static bool resetMark() {
        return false;
    }
    using QueryFn = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
    static PROCESS_MEMORY_COUNTERS counters() {
        PROCESS_MEMORY_COUNTERS c{};
        c.cb = sizeof(c);
        // Kernel32 carries the query since Windows 7: no psapi import needed.
        static const auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("kernel32.dll"), "K32GetProcessMemoryInfo")));
        if (query) query(GetCurrentProcess(), &c, sizeof(c));
        return c;
    }
    static ULONGLONG systemResident() {
        return counters().WorkingSetSize;
    }
    static ULONGLONG systemPeak() {
        return counters().PeakWorkingSetSize;
    }
#else
    // A "Key:   123 kB" line of /proc/self/status, in bytes; 0 when missing.
    static ULONGLONG statusBytes(const char* key) {
        std::ifstream in("/proc/self/status");
        std::string line;
        const std::string prefix = std::string(key) + ":";
        while (std::getline(in, line)) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
        }
        return 0;
    }
    static bool resetMark() {
        std::ofstream out("/proc/self/clear_refs");
        out << "5";
        out.flush();
        return static_cast<bool>(out);
    }
    static ULONGLONG systemResident() {
        return statusBytes("VmRSS");
    }
    static ULONGLONG systemPeak() {
        return statusBytes("VmHWM");
    }
#endif
    bool fresh_;
    ULONGLONG start_;
    ULONGLONG startPeak_;
};

// While it lives, the library's SetFilePointer calls follow the documented
// Win32 rule that Wine and the POSIX layer relax: without a high part, a
// move whose target does not fit in 32 bits fails (ERROR_INVALID_PARAMETER)
// and the pointer stays. A call site that forgets the high part then loses
// its position in the tests of every target, as it would on Windows.
class StrictFilePointer {
  public:
    StrictFilePointer() {
        refusals() = 0;
        docrt::sys::calls.SetFilePointer = &strict;
    }
    ~StrictFilePointer() { docrt::sys::calls.SetFilePointer = docrt::sys::defaults.SetFilePointer; }
    StrictFilePointer(const StrictFilePointer&) = delete;
    StrictFilePointer& operator=(const StrictFilePointer&) = delete;

    // Moves refused since construction.
    static int& refusals() {
        static int count = 0;
        return count;
    }

  private:
    static DWORD WINAPI strict(HANDLE file, LONG distance, PLONG high, DWORD method) {
        const auto real = docrt::sys::defaults.SetFilePointer;
        if (high == nullptr) {
            LONGLONG base = 0;
            if (method == FILE_CURRENT) {
                LONG h = 0;
                const DWORD low = real(file, 0, &h, FILE_CURRENT);
                base = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(h)) << 32) |
                                             low);
            } else if (method == FILE_END) {
                DWORD h = 0;
                const DWORD low = GetFileSize(file, &h);
                base = static_cast<LONGLONG>((static_cast<ULONGLONG>(h) << 32) | low);
            }
            const LONGLONG target = base + distance;
            if (target > 0xFFFFFFFFll) {
                ++refusals();
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_SET_FILE_POINTER;
            }
        }
        return real(file, distance, high, method);
    }
};

// Records the figures of `memory` in the test's properties (peak_bytes,
// growth_bytes, slack_bytes) and expects the growth below `limit` wherever
// the measurement can tell: a fresh mark, or an upper bound whose slack
// leaves room below the limit.
inline void expectPeakBelow(const PeakMemory& memory, ULONGLONG limit) {
    ::testing::Test::RecordProperty("peak_bytes", std::to_string(memory.peak()));
    ::testing::Test::RecordProperty("growth_bytes", std::to_string(memory.growth()));
    ::testing::Test::RecordProperty("slack_bytes", std::to_string(memory.slack()));
    if (memory.slack() < limit / 2) {
        EXPECT_LT(memory.growth(), limit);
    }
}

// The end-to-end copies write several GB for real: they run only when
// DOCRT_LARGE=1 is set (the test command's large runs, scripts/bench_large.sh).
inline bool largeRunsWanted() {
    const char* value = std::getenv("DOCRT_LARGE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// An empty string when the folder `where` has `bytes` free (or the system
// cannot tell), otherwise the reason to skip.
inline std::string lackOfDisk(const std::string& where, ULONGLONG bytes) {
    std::error_code error;
    const auto space = std::filesystem::space(std::filesystem::u8path(where), error);
    if (error || space.available >= bytes) return {};
    return "needs " + std::to_string((bytes + kGiB - 1) / kGiB) + " GiB of free disk, " +
           std::to_string(space.available / kGiB) + " GiB free";
}

// A byte pattern that depends on each byte's offset: eight bytes per 64-bit
// word, word w being a mix of w and `seed`. A byte written at the wrong
// offset never matches.
inline std::uint64_t patternWord(ULONGLONG word, ULONGLONG seed) {
    std::uint64_t z = word * 0x9E3779B97F4A7C15ull + seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// The pattern's `bytes` bytes from `offset`, which is a multiple of 8.
inline void patternAt(BYTE* out, ULONGLONG offset, size_t bytes, ULONGLONG seed) {
    ULONGLONG word = offset / 8;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8, ++word) {
        const std::uint64_t v = patternWord(word, seed);
        std::memcpy(out + i, &v, 8);
    }
    if (i < bytes) {
        const std::uint64_t v = patternWord(word, seed);
        std::memcpy(out + i, &v, bytes - i);
    }
}

// Seconds since construction, on the steady clock.
class Stopwatch {
  public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

// Writes what the system still holds of `path` in its cache to the disk, so
// that the writing of an earlier step does not weigh on the next timed one.
// POSIX flushes through a read-only descriptor; Windows needs write access,
// which a file held open by a frame buffer (shared for reading only) does
// not grant: it is then left as it is.
inline void flushToDisk(const std::string& path, const std::u16string& wide) {
#if defined(_WIN32)
    (void)path;
    HANDLE file = rawOpen(wide, true);
    if (file == INVALID_HANDLE_VALUE) return;
    FlushFileBuffers(file);
    CloseHandle(file);
#else
    (void)wide;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#endif
}

// The peer of the library's copies: a plain loop that reads `bytes` bytes of
// `from` and writes them to a new file `to`, `chunk` bytes at a time
// (pread/pwrite on POSIX, ReadFile/WriteFile on Windows; neither the library
// nor the POSIX layer). Returns the seconds it took, or a negative value.
inline double plainCopyLoop(const std::string& from, const std::u16string& fromWide,
                            const std::string& to, const std::u16string& toWide, ULONGLONG bytes,
                            size_t chunk) {
    std::vector<BYTE> buffer(chunk);
    bool ok = true;
#if defined(_WIN32)
    (void)from;
    (void)to;
    HANDLE in = rawOpen(fromWide, false);
    HANDLE out = CreateFileW(reinterpret_cast<LPCWSTR>(toWide.c_str()), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) ok = false;
    const Stopwatch clock;
    for (ULONGLONG done = 0; ok && done < bytes;) {
        const DWORD n = static_cast<DWORD>(bytes - done < chunk ? bytes - done : chunk);
        DWORD got = 0, put = 0;
        ok = ReadFile(in, buffer.data(), n, &got, nullptr) && got == n &&
             WriteFile(out, buffer.data(), n, &put, nullptr) && put == n;
        done += n;
    }
    const double seconds = clock.seconds();
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
#else
    (void)fromWide;
    (void)toWide;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) ok = false;
    const Stopwatch clock;
    for (ULONGLONG done = 0; ok && done < bytes;) {
        const size_t n = static_cast<size_t>(bytes - done < chunk ? bytes - done : chunk);
        ok = ::pread(in, buffer.data(), n, static_cast<off_t>(done)) == static_cast<ssize_t>(n) &&
             ::pwrite(out, buffer.data(), n, static_cast<off_t>(done)) == static_cast<ssize_t>(n);
        done += n;
    }
    const double seconds = clock.seconds();
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
#endif
    return ok ? seconds : -1.0;
}

} // namespace docrt::test
