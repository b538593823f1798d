// 8-bit paths through the library's file classes on POSIX: they are the file
// system's bytes, as every Linux program passes them (normally UTF-8), and
// reach the system unchanged; 16-bit paths are converted to UTF-8, so both
// forms of one name open the same file.
#if !defined(_WIN32)

#include <docrt/mapped_file.h>
#include <docrt/mapped_framebuffer.h>

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using docrt::kStreamRead;
using docrt::kStreamReadWrite;
using docrt::test::ScratchDir;

long long sizeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

LONGLONG writeThrough(DMappedFile& file, const std::string& text) {
    return file.Write(text.data(), static_cast<ULONG>(text.size()));
}

TEST(NarrowPaths, MappedFileCreatesTheNameItIsGiven) {
    ScratchDir dir;
    const char* names[] = {
        "caf\xC3\xA9.bin",              // UTF-8, as in every Linux program
        "\xE2\x82\xAC\xF0\x9F\x98\x80", // a character beyond 16 bits
        "\xE9\xFF.bin",                 // bytes that are not UTF-8
    };
    for (const char* name : names) {
        const std::string path = dir.path(name);
        {
            DMappedFile file;
            ASSERT_EQ(file.Create(path.c_str(), CREATE_NEW, kStreamReadWrite), 0) << path;
            EXPECT_EQ(writeThrough(file, "data"), 4);
            EXPECT_GE(file.Close(), 0);
        }
        EXPECT_EQ(sizeOf(path), 4) << path;
        DMappedFile again;
        EXPECT_EQ(again.Create(path.c_str(), OPEN_EXISTING, kStreamRead), 4) << path;
        again.Close();
    }
    // "café.bin" read as Windows-1252 and re-encoded would be c3 83 c2 a9.
    EXPECT_FALSE(exists(dir.path("caf\xC3\x83\xC2\xA9.bin")));
}

TEST(NarrowPaths, MappedFileOpensOneFileByItsUtf8AndItsWideName) {
    ScratchDir dir;
    const std::string narrow = dir.path("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.bin");
    const std::u16string wide = dir.wide() + u"/\u00E9t\u00E9 \u20AC.bin";
    {
        DMappedFile file;
        ASSERT_EQ(file.Create(narrow.c_str(), CREATE_NEW, kStreamReadWrite), 0);
        EXPECT_EQ(writeThrough(file, "hello"), 5);
        EXPECT_GE(file.Close(), 0);
    }
    DMappedFile byWide;
    EXPECT_LT(byWide.Create(wide.c_str(), CREATE_NEW, kStreamReadWrite), 0) << "it exists";
    ASSERT_EQ(byWide.Create(wide.c_str(), OPEN_EXISTING, kStreamRead), 5);
    char text[5] = {};
    EXPECT_EQ(byWide.Read(text, sizeof text), 5);
    EXPECT_EQ(std::string(text, 5), "hello");
    byWide.Close();

    // And the other way round: made by its wide name, opened by its bytes.
    const std::u16string wide2 = dir.wide() + u"/\U0001F600.bin";
    {
        DMappedFile file;
        ASSERT_EQ(file.Create(wide2.c_str(), CREATE_NEW, kStreamReadWrite), 0);
        EXPECT_EQ(writeThrough(file, "xyz"), 3);
        EXPECT_GE(file.Close(), 0);
    }
    DMappedFile byNarrow;
    EXPECT_EQ(byNarrow.Create(dir.path("\xF0\x9F\x98\x80.bin").c_str(), OPEN_EXISTING, kStreamRead),
              3);
    byNarrow.Close();
}

TEST(NarrowPaths, CheckPathProbesFoldersNamedInAnyBytes) {
    ScratchDir dir;
    for (const char* name : {"\xC3\xA9t\xC3\xA9", "bad\xFF"}) {
        const std::string folder = dir.path(name);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        EXPECT_EQ(_CheckPath(folder.c_str(), -1), 0) << folder;
        EXPECT_EQ(::rmdir(folder.c_str()), 0) << "the probe file is gone";
    }
}

} // namespace

#endif // !_WIN32
