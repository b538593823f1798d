// The POSIX layer's file services against the Win32 contract the library
// relies on: dispositions, share and access modes, the file pointer across
// 4 GiB, paths in both widths, deletion.
#if !defined(_WIN32)

#include "platform/win32_api.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

using docrt::test::ScratchDir;

// A refusal shows as INVALID_HANDLE_VALUE, and callers read GetLastError right afterwards, so
// nothing may run here after CreateFileA. Pass `flags` to swap the normal attribute for read-only
// or delete-on-close.
HANDLE open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Writes through the standard library, so no handle of the layer under test, and no share mode, is
// involved. The temporary stream closes at the end of the statement, so the bytes are in the file
// on return. An existing file is replaced, and a failed write goes unreported.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Asks the system directly instead of GetFileSize, so a test can check a file it has no handle on,
// or one that should be gone. Any failure of stat gives -1, which the tests read as "no file".
long long sizeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;

// A size of -1 marks a row whose call must fail. It is not the expected size of the file, which
// must then be as it was before the call.
struct DispositionCase {
    DWORD disposition;
    bool exists;    // the file is there (5 bytes) before the call
    DWORD error;    // GetLastError afterwards; 0 or 183 on success
    long long size; // file size afterwards, -1: no file / the call fails
};

class Disposition : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(Disposition, OpensCreatesOrTruncatesAsWin32) {
    const DispositionCase c = GetParam();
    ScratchDir dir;
    const std::string file = dir.path("f.bin");
    if (c.exists) writeText(file, "hello");
    // A value no row expects: success must set the error to 0 itself. If CreateFileA left the old
    // error alone, the CREATE_NEW row without a file would see 12345.
    SetLastError(12345);
    HANDLE h = open(file, kRW, FILE_SHARE_READ, c.disposition);
    // Read before any other check, since a later system or library call could change the last
    // error.
    EXPECT_EQ(GetLastError(), c.error);
    // A refused call must leave the disk as it was: CREATE_NEW on an existing file keeps its 5
    // bytes, and OPEN_EXISTING without a file creates none.
    if (c.size < 0) {
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(sizeOf(file), c.exists ? 5 : -1);
        return;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(sizeOf(file), c.size);
    EXPECT_TRUE(CloseHandle(h));
}

// ERROR_ALREADY_EXISTS accompanies a valid handle: CREATE_ALWAYS on an existing file reports it
// and leaves 0 bytes, OPEN_ALWAYS reports it and keeps 5. CREATE_NEW on the same file fails with
// the different ERROR_FILE_EXISTS. Dispositions 0 and 6 lie just outside the valid range of 1 to
// 5.
INSTANTIATE_TEST_SUITE_P(
    AllDispositions, Disposition,
    ::testing::Values(DispositionCase{CREATE_NEW, false, 0, 0},
                      DispositionCase{CREATE_NEW, true, ERROR_FILE_EXISTS, -1},
                      DispositionCase{CREATE_ALWAYS, false, 0, 0},
                      DispositionCase{CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
                      DispositionCase{OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
                      DispositionCase{OPEN_EXISTING, true, 0, 5},
                      DispositionCase{OPEN_ALWAYS, false, 0, 0},
                      DispositionCase{OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 5},
                      DispositionCase{TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
                      DispositionCase{TRUNCATE_EXISTING, true, 0, 0},
                      DispositionCase{0, true, ERROR_INVALID_PARAMETER, -1},
                      DispositionCase{6, true, ERROR_INVALID_PARAMETER, -1}));

// POSIX reports ENOENT both for a missing file and for a missing folder on the way to it, while
// Win32 has two errors, so the layer has to tell the cases apart. "plain" is a regular file used
// as a folder, which must also count as a path not found.
TEST(CreateFile, RefusesMissingFoldersFoldersAndEmptyPaths) {
    ScratchDir dir;
    writeText(dir.path("plain"), "x");
    struct Case {
        std::string path;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {dir.path("missing/f.bin"), OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {dir.path("missing/f.bin"), CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {dir.path("plain/f.bin"), OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {dir.path(), OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open(c.path, GENERIC_READ, FILE_SHARE_READ, c.disposition), INVALID_HANDLE_VALUE)
            << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // A null path is a bad parameter, unlike the empty path above, which is a path not found.
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Sharing is checked both ways: the second access must be allowed by the first handle's share
// mode, and the first access by the second's.
struct ShareCase {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
};

class ShareMode : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ShareMode, SecondOpenIsAllowedOrASharingViolation) {
    const ShareCase c = GetParam();
    ScratchDir dir;
    const std::string file = dir.path("f.bin");
    writeText(file, "hello");
    HANDLE first = open(file, c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS: a refused open must not have truncated the file first.
    HANDLE second = open(file, c.secondAccess, c.secondShare,
                         (c.secondAccess & GENERIC_WRITE) ? CREATE_ALWAYS : OPEN_EXISTING);
    // When a second open for writing succeeds, CREATE_ALWAYS has emptied the file, so the size of
    // 5 is checked just for the refusals.
    if (c.secondOpens) {
        EXPECT_NE(second, INVALID_HANDLE_VALUE);
        CloseHandle(second);
    } else {
        EXPECT_EQ(second, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(sizeOf(file), 5);
    }
    CloseHandle(first);
    // The lock goes with the handle.
    HANDLE again = open(file, c.secondAccess, c.secondShare, OPEN_EXISTING);
    // The request that may have been refused above must now succeed, since no other handle is open
    // on the file.
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

constexpr DWORD R = GENERIC_READ;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// In the second row the first handle shares reading, yet the reader is refused: it shares just
// reading itself while the first handle can write. The fifth row differs only in the reader's SRW,
// which accepts that writer, so it opens. A share of 0 refuses even a second reader.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ShareMode,
    ::testing::Values(ShareCase{R, SR, R, SR, true}, ShareCase{kRW, SR, R, SR, false},
                      ShareCase{R, SR, kRW, SR, false}, ShareCase{kRW, SR, kRW, SR, false},
                      ShareCase{kRW, SR, R, SRW, true}, ShareCase{R, 0, R, SR, false},
                      ShareCase{R, SRW, kRW, SRW, true}));

// On POSIX, root passes the permission bits, so the refusals below cannot rest on the system's own
// check if they are to hold for root too.
TEST(CreateFile, HonoursTheReadOnlyAttributeForEveryUser) {
    ScratchDir dir;
    const std::string file = dir.path("ro.bin");
    HANDLE h = open(file, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "hello", 5, &done, nullptr)); // the creator may write
    // Closed before the loop: this handle shares nothing, so with it open the refusals could be
    // sharing violations instead of ERROR_ACCESS_DENIED.
    CloseHandle(h);

    for (DWORD disposition : {DWORD(OPEN_EXISTING), DWORD(CREATE_ALWAYS), DWORD(OPEN_ALWAYS)}) {
        EXPECT_EQ(open(file, kRW, SR, disposition), INVALID_HANDLE_VALUE) << disposition;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << disposition;
    }
    // Truncation is asked for with read access on a read-only file. The size check also covers the
    // CREATE_ALWAYS in the loop, which must not have emptied the file before being refused.
    EXPECT_EQ(open(file, R, SR, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(sizeOf(file), 5);
    // POSIX unlink asks for rights on the folder, not on the file, so the layer must look at the
    // file's read-only state itself.
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    h = open(file, R, SR, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST(ReadWriteFile, NeedTheAccessOfTheHandle) {
    ScratchDir dir;
    const std::string file = dir.path("f.bin");
    writeText(file, "hello");
    char buf[8] = {};
    // A value no call here would return: the refused write below must set the count to 0, not
    // leave it alone.
    DWORD done = 99;
    // Shares writing as well, or the writer opened further down would be a sharing violation.
    HANDLE reader = open(file, R, SRW, OPEN_EXISTING);
    EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(SetEndOfFile(reader));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Asking for 8 bytes of a 5-byte file succeeds with a short count.
    EXPECT_TRUE(ReadFile(reader, buf, sizeof buf, &done, nullptr));
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_TRUE(ReadFile(reader, buf, sizeof buf, &done, nullptr)); // at the end: 0 bytes
    EXPECT_EQ(done, 0u);

    // The writer has its own file pointer, at 0 although the reader stands at the end, and
    // OPEN_EXISTING keeps the content. Its one byte therefore replaces the "h" and "hello" becomes
    // "Jello".
    HANDLE writer = open(file, GENERIC_WRITE, SRW, OPEN_EXISTING);
    EXPECT_FALSE(ReadFile(writer, buf, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(WriteFile(writer, "J", 1, &done, nullptr));
    EXPECT_TRUE(FlushFileBuffers(writer));
    CloseHandle(writer);
    CloseHandle(reader);
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Jello");
}

TEST(SetFilePointer, MovesAcross4GiBWithTheHighPart) {
    ScratchDir dir;
    HANDLE h = open(dir.path("sparse.bin"), kRW, SR, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The high part counts units of 4 GiB, so 1 and 5 give offset 4 GiB + 5. On return the
    // variable holds the high part of the new position.
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
    EXPECT_EQ(high, 1);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, "Z", 1, &done, nullptr)); // a sparse file of 4 GiB + 6
    DWORD sizeHigh = 0;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 6u);
    EXPECT_EQ(sizeHigh, 1u);

    high = -1; // back by 7: below 4 GiB
    // High -1 with low -7 is the 64-bit distance -7. From 4 GiB + 6 that leads to 4 GiB - 1, whose
    // low part 0xFFFFFFFF equals INVALID_SET_FILE_POINTER. Only the last error tells this from a
    // failure, so success must clear it.
    EXPECT_EQ(SetFilePointer(h, -7, &high, FILE_CURRENT), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), 0u) << "INVALID_SET_FILE_POINTER with error 0 is a success";
    EXPECT_EQ(high, 0);
    high = -1; // with a high part, -1 is high:low = -1:0xFFFFFFFF
    // One byte before the end, 4 GiB + 6 - 1, is the offset of the "Z" written above. Reading it
    // moves the pointer on to 4 GiB + 6.
    EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_END), 5u);
    EXPECT_EQ(high, 1);
    char c = 0;
    EXPECT_TRUE(ReadFile(h, &c, 1, &done, nullptr));
    EXPECT_EQ(c, 'Z');

    // Below 0: refused, the pointer stays.
    high = -2;
    // High -2 and low 0 ask for -8 GiB. The refusal must also leave the caller's high part
    // unchanged.
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(high, -2);
    high = 0;
    // Moving by 0 from the current position just reports it: still 4 GiB + 6, where the read of
    // "Z" ended.
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 6u);
    EXPECT_EQ(high, 1);

    // Without a high part the distance is a signed 32-bit value; steps of
    // 0x70000000 from 0 pass 4 GiB, as the mapped file's cut at close needs.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    // 0x70000000 is still positive as a signed 32-bit value. Three steps make 0x150000000, that is
    // high 1 and low 0x50000000.
    for (int i = 0; i < 3; ++i)
        SetFilePointer(h, 0x70000000, nullptr, FILE_CURRENT);
    high = 0;
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 0x50000000u);
    EXPECT_EQ(high, 1);
    // Without a high part the caller gets just the low 32 bits. The true position is 0x14FFFFFF0,
    // as the file size after SetEndOfFile shows.
    EXPECT_EQ(SetFilePointer(h, -16, nullptr, FILE_CURRENT), 0x4FFFFFF0u);
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 0x4FFFFFF0u);
    EXPECT_EQ(sizeHigh, 1u);
    // The move methods are 0, 1 and 2, so 3 is the first invalid one.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(h);
}

TEST(CloseHandle, RefusesStaleAndForeignHandles) {
    ScratchDir dir;
    HANDLE h = open(dir.path("f.bin"), kRW, SR, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    int local = 0;
    // The closed handle is tried before anything else is opened, so its value cannot have been
    // given out again. The address of a local variable looks like a plausible pointer but was
    // never returned as a handle, so it must be refused like null.
    for (HANDLE bad : {h, HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(&local)}) {
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(h, &high), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(CreateFile, DeleteOnCloseRemovesTheFile) {
    ScratchDir dir;
    const std::string file = dir.path("gone.bin");
    HANDLE h = open(file, kRW, SR, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The name must stay visible while the handle is open. Unlinking the file straight after
    // opening it would fail this check.
    EXPECT_EQ(sizeOf(file), 0);
    CloseHandle(h);
    EXPECT_EQ(sizeOf(file), -1);
}

TEST(Paths, WidePathsBecomeUtf8) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.path("sub").c_str(), 0700), 0);
    // "sub\é😀.bin" in UTF-16 with a backslash, a Latin-1 letter and a
    // surrogate pair.
    const std::u16string wide = dir.wide() + u"\\sub\\\u00E9\U0001F600.bin";
    HANDLE h =
        CreateFileW(wide.c_str(), kRW, SR, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(sizeOf(dir.path("sub/\xC3\xA9\xF0\x9F\x98\x80.bin")), 0);
    EXPECT_TRUE(DeleteFileW(wide.c_str()));
    EXPECT_EQ(sizeOf(dir.path("sub/\xC3\xA9\xF0\x9F\x98\x80.bin")), -1);

    const std::u16string lone = dir.wide() + u"/x\xD800.bin";
    EXPECT_EQ(CreateFileW(lone.c_str(), kRW, SR, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

// An 8-bit path is the file system's bytes: UTF-8 names, and bytes that are
// not UTF-8 at all, reach the system unchanged (only `\` becomes `/`).
TEST(Paths, NarrowPathsAreTheFileSystemsBytes) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.path("sub").c_str(), 0700), 0);
    // The last two names need a file system that accepts arbitrary bytes in names.
    const char* names[] = {
        "caf\xC3\xA9.bin",              // UTF-8 é
        "\xE2\x82\xAC\xF0\x9F\x98\x80", // the euro sign and a character beyond 16 bits
        "\xE9\x80\xFF.bin",             // not UTF-8: Latin-1 é, a stray continuation, 0xFF
        "\xC3(.bin",                    // a UTF-8 sequence cut short
    };
    for (const char* name : names) {
        // Two spellings of one path: the file is created and deleted through the backslash form,
        // and checked and reopened through the native one.
        const std::string ansi = dir.path() + "\\sub\\" + name;
        const std::string native = dir.path("sub/" + std::string(name));
        HANDLE h = open(ansi, kRW, SR, CREATE_NEW);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << native;
        DWORD done = 0;
        EXPECT_TRUE(WriteFile(h, "abc", 3, &done, nullptr));
        CloseHandle(h);
        EXPECT_EQ(sizeOf(native), 3) << native;
        h = open(native, GENERIC_READ, SR, OPEN_EXISTING);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << native;
        CloseHandle(h);
        EXPECT_TRUE(DeleteFileA(ansi.c_str())) << native;
        EXPECT_EQ(sizeOf(native), -1) << native;
    }
}

// A name given in 8 bits (its UTF-8) and in 16 bits is one file.
TEST(Paths, NarrowUtf8AndWideNamesOpenTheSameFile) {
    ScratchDir dir;
    const std::string narrow = dir.path("caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80.bin");
    const std::u16string wide = dir.wide() + u"/caf\u00E9 \u20AC\U0001F600.bin";
    HANDLE h = open(narrow, kRW, SR, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "hello", 5, &done, nullptr));
    CloseHandle(h);

    // CREATE_NEW fails only if the wide name leads to the file just created by its narrow name. A
    // differing conversion would create a second file here.
    EXPECT_EQ(CreateFileW(wide.c_str(), kRW, SR, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    h = CreateFileW(wide.c_str(), GENERIC_READ, SR, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char text[8] = {};
    EXPECT_TRUE(ReadFile(h, text, sizeof text, &done, nullptr));
    EXPECT_EQ(std::string(text, done), "hello");
    CloseHandle(h);
    EXPECT_TRUE(DeleteFileW(wide.c_str()));
    // The wide name has already removed the file, so deleting it by the narrow name must find
    // nothing.
    EXPECT_FALSE(DeleteFileA(narrow.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(DeleteFile, ReportsMissingFilesFoldersAndRefusesFolders) {
    ScratchDir dir;
    // With "none/x.bin" the folder is missing, with "none.bin" just the last part is, and the
    // errors differ accordingly. A folder is refused with ERROR_ACCESS_DENIED, since DeleteFileA
    // removes files alone.
    struct Case {
        std::string path;
        DWORD error;
    } cases[] = {
        {dir.path("none.bin"), ERROR_FILE_NOT_FOUND},
        {dir.path("none/x.bin"), ERROR_PATH_NOT_FOUND},
        {dir.path(), ERROR_ACCESS_DENIED},
        {"", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(DeleteFileA(c.path.c_str())) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    writeText(dir.path("f.bin"), "x");
    EXPECT_TRUE(DeleteFileA(dir.path("f.bin").c_str()));
    EXPECT_EQ(sizeOf(dir.path("f.bin")), -1);
}

} // namespace

#endif // !_WIN32
