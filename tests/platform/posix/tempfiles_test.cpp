// The POSIX layer's temporary folder and temporary file names.
#if !defined(_WIN32)

#include "platform/win32_api.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using docrt::test::ScratchDir;

// Sets TMPDIR for one test and restores it.
class TmpDirVariable {
  public:
    // Copies the old value into a string before changing anything, since setenv may invalidate the
    // pointer getenv returned. A null value removes the variable, while "" sets it to an empty
    // string; the tests need both states.
    explicit TmpDirVariable(const char* value) {
        if (const char* old = std::getenv("TMPDIR")) saved_ = old, had_ = true;
        if (value) {
            ::setenv("TMPDIR", value, 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    ~TmpDirVariable() {
        if (had_) {
            ::setenv("TMPDIR", saved_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

  private:
    std::string saved_;
    // Tells a variable that was absent from one that was set but empty; saved_ is an empty string
    // in both cases.
    bool had_ = false;
};

// Builds the string from the returned count, not up to the terminator, so a wrong count fails the
// comparison too.
std::u16string tempPathW() {
    WCHAR buffer[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, buffer);
    return std::u16string(buffer, n);
}

// Narrows unit by unit, which is right only for ASCII, so the scratch folder's own path has to be
// ASCII for the stat and access checks.
std::string ascii(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

TEST(GetTempPath, TakesTmpDirElseTmpWithAFinalSeparator) {
    struct Case {
        const char* tmpdir;
        std::u16string expected;
    } cases[] = {
        {nullptr, u"/tmp/"},
        {"", u"/tmp/"},
        {"/var/scratch", u"/var/scratch/"},
        {"/var/scratch/", u"/var/scratch/"},
        {"/data/\xC3\xA9t\xC3\xA9", u"/data/\u00E9t\u00E9/"},
        {"/bad\xFF", u"/tmp/"}, // not UTF-8
    };
    for (const Case& c : cases) {
        TmpDirVariable env(c.tmpdir);
        EXPECT_EQ(tempPathW(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
}

// The 8-bit form gives TMPDIR's bytes as they are, UTF-8 or not.
TEST(GetTempPath, NarrowFormGivesTheFileSystemsBytes) {
    struct Case {
        const char* tmpdir;
        const char* expected;
    } cases[] = {
        {nullptr, "/tmp/"},
        {"/data/\xC3\xA9t\xC3\xA9", "/data/\xC3\xA9t\xC3\xA9/"},
        {"/bad\xFF", "/bad\xFF/"},
    };
    for (const Case& c : cases) {
        TmpDirVariable env(c.tmpdir);
        char ansi[MAX_PATH];
        // The count is in bytes without the terminator: the accented folder gives 12 here, where
        // the wide form of the same path has 10 units.
        EXPECT_EQ(GetTempPathA(MAX_PATH, ansi), std::strlen(c.expected));
        EXPECT_STREQ(ansi, c.expected);
    }
}

// A call with too little room returns the size with the terminator, a successful one the length
// without it. "/var/scratch/" has 13 characters, so 8 and 0 units both answer 14, while exactly 14
// units are enough and answer 13.
TEST(GetTempPath, ReportsTheSizeNeededWhenTheBufferIsShort) {
    TmpDirVariable env("/var/scratch");
    WCHAR buffer[16] = {u'#'};
    EXPECT_EQ(GetTempPathW(8, buffer), 14u); // 13 characters and the terminator
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(GetTempPathW(0, nullptr), 14u);
    EXPECT_EQ(GetTempPathW(14, buffer), 13u);
}

TEST(GetTempFileName, CreatesUniquePrivateFiles) {
    ScratchDir dir;
    const std::u16string folder = dir.wide(); // no final separator
    std::set<std::u16string> names;
    for (int i = 0; i < 50; ++i) {
        WCHAR name[MAX_PATH];
        // The number 0 asks the function to pick a number itself and create the file. Three
        // characters of the prefix are used, so the name starts with abc.
        const UINT unique = GetTempFileNameW(folder.c_str(), u"abcdef", 0, name);
        ASSERT_NE(unique, 0u);
        const std::u16string n(name);
        EXPECT_EQ(n.rfind(folder + u"/abc", 0), 0u) << i;
        EXPECT_EQ(n.substr(n.size() - 4), u".tmp");
        names.insert(n);

        struct stat st;
        ASSERT_EQ(::stat(ascii(n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_EQ(names.size(), 50u);
}

// A number other than 0 is cut to 16 bits and written in upper-case hexadecimal without leading
// zeros: 0x12345 becomes 2345, and the cut number is also the return value. A final slash or
// backslash on the folder serves as the separator, otherwise a slash is added; a null prefix
// counts as empty.
TEST(GetTempFileName, FormsNamesFromAGivenNumberWithoutCreating) {
    ScratchDir dir;
    struct Case {
        std::u16string folder;
        const char16_t* prefix;
        UINT unique;
        std::u16string name;
    } cases[] = {
        {dir.wide() + u"/", u"ab", 0x1A2B, dir.wide() + u"/ab1A2B.tmp"},
        {dir.wide() + u"\\", u"", 0x12345, dir.wide() + u"\\2345.tmp"},
        {dir.wide(), nullptr, 7, dir.wide() + u"/7.tmp"},
    };
    for (const Case& c : cases) {
        WCHAR name[MAX_PATH];
        EXPECT_EQ(GetTempFileNameW(c.folder.c_str(), c.prefix, c.unique, name), c.unique & 0xFFFF);
        EXPECT_EQ(std::u16string(name), c.name);
        EXPECT_NE(::access(ascii(c.name).c_str(), F_OK), 0) << "not created";
    }
    char name[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA(dir.ansi().c_str(), "pre", 0xBEEF, name), 0xBEEFu);
    EXPECT_EQ(std::string(name), dir.ansi() + "/preBEEF.tmp");
}

// The 8-bit form creates the file under the bytes it was given: a UTF-8
// folder and prefix, or a folder whose name is not UTF-8. The prefix keeps
// up to three characters and never cuts a UTF-8 sequence.
TEST(GetTempFileName, NarrowFormCreatesTheFileUnderTheBytesGiven) {
    ScratchDir dir;
    // The first prefix has four characters in seven bytes and keeps three of them, five bytes. A
    // byte that is not UTF-8 counts as one character, so x and two 0xFF bytes remain, and the
    // four-byte character in the third prefix is kept whole.
    struct Case {
        std::string folder;
        const char* prefix;
        std::string start; // of the name formed
    } cases[] = {
        {dir.path("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9\xC3\xA9",
         "\xC3\xA9t\xC3\xA9/"
         "\xC3\xA9t\xC3\xA9"},
        {dir.path("bad\xFF"), "x\xFF\xFFyz", "bad\xFF/x\xFF\xFF"},
        {dir.path("plain"), "ab\xF0\x9F\x98\x80z", "plain/ab\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::mkdir(c.folder.c_str(), 0700), 0) << c.folder;
        char name[MAX_PATH];
        ASSERT_NE(GetTempFileNameA(c.folder.c_str(), c.prefix, 0, name), 0u) << c.folder;
        const std::string made(name);
        EXPECT_EQ(made.rfind(dir.path() + "/" + c.start, 0), 0u) << made;
        // What is left after the folder, the slash, the expected start and the four characters of
        // .tmp is the hexadecimal number: one to four digits for 16 bits.
        const std::size_t digits = made.size() - (dir.path().size() + 1 + c.start.size() + 4);
        EXPECT_TRUE(digits >= 1 && digits <= 4) << made;
        EXPECT_EQ(made.substr(made.size() - 4), ".tmp");
        struct stat st;
        EXPECT_EQ(::stat(made.c_str(), &st), 0) << made;
    }
}

TEST(GetTempFileName, FailsInAMissingFolderOrPastMaxPath) {
    ScratchDir dir;
    WCHAR name[MAX_PATH];
    const std::u16string missing = dir.wide() + u"/none";
    EXPECT_EQ(GetTempFileNameW(missing.c_str(), u"x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    // This folder does not exist either, so the expected error shows that the length takes
    // precedence over the missing folder.
    const std::u16string longFolder = dir.wide() + u"/" + std::u16string(MAX_PATH, u'a');
    EXPECT_EQ(GetTempFileNameW(longFolder.c_str(), u"x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(GetTempFileNameW(nullptr, u"x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace

#endif // !_WIN32
