// The POSIX layer's mappings and views: extension with reserved space, the
// read-only refusals, view alignment and bounds, lifetimes, and a full disk
// reported by CreateFileMappingA instead of a fault in a view.
#if !defined(_WIN32)

#include "platform/win32_api.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using docrt::test::ScratchDir;
constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
// Mapping sizes and offsets below are multiples of this. The view tests accept an offset of 2 * G
// and refuse 4096 and G + 1, so it is the alignment that view offsets must keep.
constexpr DWORD G = 65536;

// The result is not checked here: CreateFileA reports failure as INVALID_HANDLE_VALUE, not as
// null. The caller closes the handle.
HANDLE open(const std::string& path, DWORD access, DWORD disposition = OPEN_EXISTING) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void writeText(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a test opens it again.
    std::ofstream(path, std::ios::binary) << text;
}

// The `struct` keyword is needed because the function stat hides the type of the same name. The
// result starts zeroed, so a path that cannot be read shows a size of 0.
struct stat statOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

TEST(CreateFileMapping, WritableLargerThanTheFileExtendsWithReservedZeros) {
    ScratchDir dir;
    const std::string file = dir.path("f.bin");
    writeText(file, "hello");
    HANDLE h = open(file, kRW);
    // The 5-byte file must grow to 3 * 65536 = 196608 bytes here, before any view exists.
    HANDLE m = CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, 3 * G, nullptr);
    ASSERT_NE(m, nullptr);
    const struct stat st = statOf(file);
    EXPECT_EQ(st.st_size, 3 * G);
    // st_blocks counts units of 512 bytes, so 196608 bytes need at least 384 of them. A sparse
    // extension would pass the size check above and fail this one.
    EXPECT_GE(static_cast<long long>(st.st_blocks) * 512, 3ll * G) << "space is reserved";

    auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 5), "hello");
    EXPECT_EQ(view[3 * G - 1], 0);
    // The last byte lies in the extended part; it is read back through the file handle below.
    view[3 * G - 1] = 'E';
    // A length of 0 flushes from the address to the end of the view, and the address need not be
    // on a page boundary.
    EXPECT_TRUE(FlushViewOfFile(view + 10, 0));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(m));

    // One byte back from the end is 196607, which also shows that closing the mapping did not
    // shrink the file. The read that follows starts at this position.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 3 * G - 1);
    char c = 0;
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(h, &c, 1, &done, nullptr));
    EXPECT_EQ(c, 'E');
    CloseHandle(h);
}

TEST(CreateFileMapping, RefusesWhatWin32Refuses) {
    ScratchDir dir;
    const std::string empty = dir.path("empty.bin"), small = dir.path("small.bin");
    writeText(empty, "");
    writeText(small, "hello");
    HANDLE e = open(empty, kRW), r = open(small, GENERIC_READ);
    // Each row is one refused request and the error it must leave. A size of 0 asks for the file's
    // current size, which is why the empty file has nothing to map, while 100 is more than the 5
    // bytes of the small one.
    struct Case {
        HANDLE file;
        DWORD protect, sizeLow;
        DWORD error;
    } cases[] = {
        {e, PAGE_READONLY, 0, ERROR_FILE_INVALID}, // nothing to map
        {e, PAGE_READWRITE, 0, ERROR_FILE_INVALID},
        {r, PAGE_READONLY, 100, ERROR_NOT_ENOUGH_MEMORY}, // read-only cannot grow the file
        {r, PAGE_READWRITE, 0, ERROR_ACCESS_DENIED},      // handle without write access
        {r, PAGE_NOACCESS, 0, ERROR_INVALID_PARAMETER},
        {nullptr, PAGE_READONLY, 0, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateFileMappingA(c.file, nullptr, c.protect, 0, c.sizeLow, nullptr), nullptr)
            << c.protect << " " << c.sizeLow;
        EXPECT_EQ(GetLastError(), c.error) << c.protect << " " << c.sizeLow;
    }
    // The refused 100-byte request must not have grown the file on its way to failing.
    EXPECT_EQ(statOf(small).st_size, 5);
    CloseHandle(e);
    CloseHandle(r);
}

TEST(MapViewOfFile, NeedsAlignedOffsetsInsideTheMapping) {
    ScratchDir dir;
    HANDLE h = open(dir.path("f.bin"), kRW, CREATE_NEW);
    HANDLE m = CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, 2 * G + 100, nullptr);
    // Size 0 takes the file's current length, so this must follow the writable mapping, which has
    // just grown the new, empty file.
    HANDLE ro = CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(ro, nullptr);
    // The mapping is 131172 bytes long, so 100 bytes remain at offset 2 * G: asking for 100, or
    // for 0 (the rest), succeeds and 101 is refused. An offset of 3 * G starts past the end and
    // gets a different error. The last row passes a file handle where a mapping is wanted.
    struct Case {
        HANDLE mapping;
        DWORD access, offset;
        SIZE_T bytes;
        DWORD error; // 0: the view is made
    } cases[] = {
        {m, FILE_MAP_READ, 4096, 1, ERROR_MAPPED_ALIGNMENT},
        {m, FILE_MAP_READ, G + 1, 1, ERROR_MAPPED_ALIGNMENT},
        {m, FILE_MAP_READ, 2 * G, 100, 0},
        {m, FILE_MAP_READ, 2 * G, 0, 0},
        {m, FILE_MAP_READ, 2 * G, 101, ERROR_ACCESS_DENIED},
        {m, FILE_MAP_READ, 3 * G, 1, ERROR_INVALID_PARAMETER},
        {ro, FILE_MAP_WRITE, 0, 1, ERROR_ACCESS_DENIED},
        {ro, FILE_MAP_ALL_ACCESS, 0, 1, ERROR_ACCESS_DENIED},
        {m, 0, 0, 1, ERROR_INVALID_PARAMETER},
        {h, FILE_MAP_READ, 0, 1, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        void* view = MapViewOfFile(c.mapping, c.access, 0, c.offset, c.bytes);
        if (c.error == 0) {
            EXPECT_NE(view, nullptr) << c.offset << " " << c.bytes;
            EXPECT_TRUE(UnmapViewOfFile(view));
        } else {
            EXPECT_EQ(view, nullptr) << c.offset << " " << c.bytes;
            EXPECT_EQ(GetLastError(), c.error) << c.offset << " " << c.bytes;
        }
    }
    CloseHandle(ro);
    CloseHandle(m);
    CloseHandle(h);
}

TEST(MapViewOfFile, TakesOffsetsPast4GiB) {
    ScratchDir dir;
    const std::string file = dir.path("sparse.bin");
    HANDLE h = open(file, kRW, CREATE_NEW);
    LONG high = 1;
    // `high` supplies the upper 32 bits, so the position is 4294967296 + 65536. The return value
    // is the lower half alone, hence the comparison with G.
    ASSERT_EQ(SetFilePointer(h, G, &high, FILE_BEGIN), G);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, "far", 3, &done, nullptr)); // 4 GiB + 64 KiB + 3, sparse
    CloseHandle(h);
    // Read-only, so nothing is reserved for the sparse part.
    h = open(file, GENERIC_READ);
    HANDLE m = CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(m, nullptr);
    // The offset is again split into 1 and G. If the upper half were dropped, the view would start
    // at 65536, inside the hole, and read zeros instead of the text.
    auto* view = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 1, G, 3));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 3), "far");
    EXPECT_TRUE(UnmapViewOfFile(view));
    CloseHandle(m);
    CloseHandle(h);
}

TEST(UnmapViewOfFile, ViewsOutliveTheirHandlesAndGoOnce) {
    ScratchDir dir;
    const std::string file = dir.path("f.bin");
    HANDLE h = open(file, kRW, CREATE_NEW);
    HANDLE m = CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, G, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, G));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(CloseHandle(m));
    EXPECT_TRUE(CloseHandle(h));
    std::memcpy(view + 100, "still here", 10); // the view keeps the file mapped
    EXPECT_TRUE(UnmapViewOfFile(view + 100));  // any address inside the view
    // The call above removed the whole view, not just the part from byte 100, so its base address
    // is no longer known.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    int local = 0;
    EXPECT_FALSE(UnmapViewOfFile(&local));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));

    // Reads the file by ordinary means once the view is gone, to show that the bytes written after
    // both handles closed reached it.
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.substr(100, 10), "still here");
}

TEST(SetEndOfFile, CannotCutUnderALiveMapping) {
    ScratchDir dir;
    HANDLE h = open(dir.path("f.bin"), kRW, CREATE_NEW);
    HANDLE m = CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, 2 * G, nullptr);
    // The view covers the second 64 KiB alone, from G to the end.
    void* view = MapViewOfFile(m, FILE_MAP_READ, 0, G, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(CloseHandle(m));
    // SetEndOfFile cuts or extends at the file pointer, so each move here chooses the size tried
    // next: 10, then 196608, then 10 again once the view is gone.
    SetFilePointer(h, 10, nullptr, FILE_BEGIN);
    EXPECT_FALSE(SetEndOfFile(h)); // the view still holds the mapping
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_USER_MAPPED_FILE));
    SetFilePointer(h, 3 * G, nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(h)); // growing is fine
    EXPECT_TRUE(UnmapViewOfFile(view));
    SetFilePointer(h, 10, nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(h));
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(h, &high), 10u);
    CloseHandle(h);
}

// RLIMIT_FSIZE stands for a quota: the reservation fails and the file keeps
// its size (the system's EFBIG becomes ERROR_FILE_TOO_LARGE).
TEST(CreateFileMapping, AFileSizeLimitFailsTheMappingNotTheView) {
    ScratchDir dir;
    const std::string file = dir.path("f.bin");
    writeText(file, "hello");
    HANDLE h = open(file, kRW);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the system call fail with EFBIG
    // instead. This has to be in place before the limit is lowered.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The limit is 262144 bytes and the mapping asks for 524288. Lowering the soft limit alone
    // lets the old value be restored without privileges.
    small.rlim_cur = 4 * G;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    HANDLE m = CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, 8 * G, nullptr);
    // Saved at once, since the calls that restore the limit and the handler could change it. Both
    // are restored before the checks, so a failure leaves no limit on later tests.
    const DWORD error = GetLastError();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    EXPECT_EQ(statOf(file).st_size, 5);
    CloseHandle(h);
}

// A real full disk: a 1 MiB tmpfs in a mount namespace of this process. Needs
// the right to mount; skipped where that is missing.
TEST(CreateFileMapping, AFullDiskIsDiskFullAtMappingTime) {
    ScratchDir dir;
    const std::string mountPoint = dir.path("small");
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    // The order matters: the process first gets its own mount namespace, then makes every mount in
    // it private, so that the tmpfs mounted last does not spread to the rest of the system.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("docrt-test", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    const std::string file = mountPoint + "/f.bin";
    HANDLE h = open(file, kRW, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE m = CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, 64 * G, nullptr); // 4 MiB
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    // The failed reservation must leave the new file empty, which also frees the space the smaller
    // mapping needs.
    EXPECT_EQ(statOf(file).st_size, 0);
    // What fits is mapped, and every byte of it can be written.
    m = CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, 4 * G, nullptr);
    ASSERT_NE(m, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // 4 * G is 256 KiB, well within the 1 MiB. Touching each byte matters because a page the file
    // system could not back would raise SIGBUS here, not an error from a call.
    std::memset(view, 'x', 4 * G);
    UnmapViewOfFile(view);
    CloseHandle(m);
    CloseHandle(h);
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

} // namespace

#endif // !_WIN32
