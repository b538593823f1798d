// A small disk for one test, to run the file streams out of space.
//
//   docrt::test::FullDisk disk(1 << 20);
//   if (!disk.ready()) GTEST_SKIP() << disk.why();
//   disk.leaveFree(100000);               // fill it up to about 100 KB free
//   f.Create(disk.path("data.bin").c_str(), CREATE_ALWAYS, kStreamReadWrite);
//
// On Linux: a tmpfs of `capacity` bytes mounted on a fresh folder, unmounted
// (and the folder removed) when the object goes out of scope. Mounting needs
// root; otherwise, or where the mount is refused, ready() is false and why()
// says so. The system itself then refuses space: posix_fallocate and write
// fail with ENOSPC, which the platform layer reports as ERROR_DISK_FULL.
//
// On Windows (and so under Wine): a scratch folder, with the system-call
// table standing in for the disk. Every byte the library adds to a file, in
// any folder, while the object lives (a writable mapping larger than its file,
// a write or an end of file past the end) is taken from `capacity`; what a
// cut or a deletion frees goes back. A call that would take more than is left
// fails with ERROR_DISK_FULL and changes nothing. The fixture replaces the
// table entries CreateFileMappingA, WriteFile, SetEndOfFile, DeleteFileW and
// DeleteFileA and puts them back at the end: create it before a FailNth (which
// then counts and fails through it) and do not combine it with FailCall on
// those entries. One FullDisk at a time.
//
// Declare it before the streams that use it, so they are closed first.
#pragma once

#include "support/scratch_dir.h"

#include "platform/syscalls.h"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace docrt::test {

class FullDisk {
  public:
    explicit FullDisk(ULONGLONG capacity = 1 << 20) {
#if defined(_WIN32)
        Disk& d = disk();
        d.free = capacity;
        d.saved = docrt::sys::calls;
        docrt::sys::calls.CreateFileMappingA = &hookMapping;
        docrt::sys::calls.WriteFile = &hookWrite;
        docrt::sys::calls.SetEndOfFile = &hookEnd;
        docrt::sys::calls.DeleteFileW = &hookDeleteW;
        docrt::sys::calls.DeleteFileA = &hookDeleteA;
        ready_ = true;
#else
        if (::geteuid() != 0) {
            why_ = "a small disk needs root to mount a tmpfs";
            return;
        }
        const std::string options = "size=" + std::to_string(capacity) + ",mode=0700";
        if (::mount("docrt-full-disk", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0) {
            why_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        ready_ = true;
#endif
    }
    ~FullDisk() {
#if defined(_WIN32)
        if (ready_) {
            const docrt::sys::Table& saved = disk().saved;
            docrt::sys::calls.CreateFileMappingA = saved.CreateFileMappingA;
            docrt::sys::calls.WriteFile = saved.WriteFile;
            docrt::sys::calls.SetEndOfFile = saved.SetEndOfFile;
            docrt::sys::calls.DeleteFileW = saved.DeleteFileW;
            docrt::sys::calls.DeleteFileA = saved.DeleteFileA;
        }
#else
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
#endif
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool ready() const {
        return ready_;
    }
    // Why the disk is not ready.
    const std::string& why() const {
        return why_;
    }
    // Paths on the disk, as ScratchDir gives them.
    std::string path(const std::string& name = "") const {
        return dir_.path(name);
    }
    std::u16string wide(const std::string& name = "") const {
        return dir_.wide(name);
    }

    // Bytes that can still be added to files.
    ULONGLONG freeBytes() const {
#if defined(_WIN32)
        return disk().free;
#else
        struct statvfs st {};
        if (::statvfs(dir_.path().c_str(), &st) != 0) return 0;
        return static_cast<ULONGLONG>(st.f_bavail) * st.f_frsize;
#endif
    }
    // Fills the disk with a file of its own ("filler") until at most `bytes`
    // are free (on Linux a little less: tmpfs counts whole pages). False when
    // that cannot be done.
    bool leaveFree(ULONGLONG bytes) {
        const ULONGLONG free = freeBytes();
        if (free <= bytes) return true;
#if defined(_WIN32)
        disk().free = bytes;
        return true;
#else
        const std::string filler = dir_.path("filler");
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        struct stat st {};
        const off_t have = ::fstat(fd, &st) == 0 ? st.st_size : 0;
        const int rc =
            ::posix_fallocate(fd, have, static_cast<off_t>(free - bytes + 4095) / 4096 * 4096);
        ::close(fd);
        return rc == 0 || freeBytes() <= bytes;
#endif
    }

  private:
#if defined(_WIN32)
    struct Disk {
        ULONGLONG free = 0;
        docrt::sys::Table saved{};
    };
    static Disk& disk() {
        static Disk d;
        return d;
    }
    static ULONGLONG sizeOf(HANDLE file) {
        LARGE_INTEGER size{};
        return GetFileSizeEx(file, &size) ? static_cast<ULONGLONG>(size.QuadPart) : 0;
    }
    static ULONGLONG pointerOf(HANDLE file) {
        LARGE_INTEGER zero{}, at{};
        return SetFilePointerEx(file, zero, &at, FILE_CURRENT) ? static_cast<ULONGLONG>(at.QuadPart)
                                                               : 0;
    }
    // Takes the bytes that growing `file` from `from` to `to` adds; false when
    // the disk has fewer left.
    static bool take(ULONGLONG from, ULONGLONG to) {
        if (to <= from) return true;
        if (to - from > disk().free) return false;
        disk().free -= to - from;
        return true;
    }
    static void giveBack(ULONGLONG from, ULONGLONG to) {
        if (from > to) disk().free += from - to;
    }
    static HANDLE WINAPI hookMapping(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                     DWORD high, DWORD low, LPCSTR name) {
        const ULONGLONG before = sizeOf(file);
        const ULONGLONG size = (static_cast<ULONGLONG>(high) << 32) | low;
        const bool grows = (protect & 0xFF) == PAGE_READWRITE && size > before;
        if (grows && !take(before, size)) {
            SetLastError(ERROR_DISK_FULL);
            return nullptr;
        }
        HANDLE mapping = disk().saved.CreateFileMappingA(file, security, protect, high, low, name);
        if (!mapping && grows) {
            const DWORD error = GetLastError();
            giveBack(size, before);
            SetLastError(error);
        }
        return mapping;
    }
    static BOOL WINAPI hookWrite(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD done,
                                 LPOVERLAPPED overlapped) {
        const ULONGLONG before = sizeOf(file);
        const ULONGLONG end = pointerOf(file) + bytes;
        if (!take(before, end)) {
            if (done) *done = 0;
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
        const BOOL ok = disk().saved.WriteFile(file, buffer, bytes, done, overlapped);
        const ULONGLONG after = sizeOf(file);
        if (end > before) giveBack(end, after > before ? after : before);
        return ok;
    }
    static BOOL WINAPI hookEnd(HANDLE file) {
        const ULONGLONG before = sizeOf(file);
        const ULONGLONG end = pointerOf(file);
        if (!take(before, end)) {
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
        const BOOL ok = disk().saved.SetEndOfFile(file);
        if (!ok) {
            const DWORD error = GetLastError();
            giveBack(end, before);
            SetLastError(error);
        } else {
            giveBack(before, end);
        }
        return ok;
    }
    static ULONGLONG sizeAt(LPCWSTR path) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return 0;
        return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    static BOOL WINAPI hookDeleteW(LPCWSTR path) {
        const ULONGLONG size = sizeAt(path);
        const BOOL ok = disk().saved.DeleteFileW(path);
        if (ok) disk().free += size;
        return ok;
    }
    static BOOL WINAPI hookDeleteA(LPCSTR path) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        const ULONGLONG size =
            GetFileAttributesExA(path, GetFileExInfoStandard, &data)
                ? (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow
                : 0;
        const BOOL ok = disk().saved.DeleteFileA(path);
        if (ok) disk().free += size;
        return ok;
    }
#endif

    ScratchDir dir_;
    bool ready_ = false;
    [[maybe_unused]] bool mounted_ = false;
    std::string why_;
};

} // namespace docrt::test
