// The POSIX layer's temporary folder and temporary file names.
#if !defined(_WIN32)

#include "platform/win32_api.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using docrt::test::ScratchDir;

// Sets TMPDIR for one test and restores it.
class TmpDirVariable {
  public:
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
    bool had_ = false;
};

std::u16string tempPathW() {
    WCHAR buffer[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, buffer);
    return std::u16string(buffer, n);
}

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
    TmpDirVariable env("/data/\xC3\xA9t\xC3\xA9");
    char ansi[MAX_PATH];
    EXPECT_EQ(GetTempPathA(MAX_PATH, ansi), 10u);
    EXPECT_STREQ(ansi, "/data/\xE9t\xE9/");
}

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
        const UINT unique =
            GetTempFileNameW(reinterpret_cast<LPCWSTR>(folder.c_str()), u"abcdef", 0, name);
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
        EXPECT_EQ(GetTempFileNameW(reinterpret_cast<LPCWSTR>(c.folder.c_str()),
                                   reinterpret_cast<LPCWSTR>(c.prefix), c.unique, name),
                  c.unique & 0xFFFF);
        EXPECT_EQ(std::u16string(name), c.name);
        EXPECT_NE(::access(ascii(c.name).c_str(), F_OK), 0) << "not created";
    }
    char name[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA(dir.ansi().c_str(), "pre", 0xBEEF, name), 0xBEEFu);
    EXPECT_EQ(std::string(name), dir.ansi() + "/preBEEF.tmp");
}

TEST(GetTempFileName, FailsInAMissingFolderOrPastMaxPath) {
    ScratchDir dir;
    WCHAR name[MAX_PATH];
    const std::u16string missing = dir.wide() + u"/none";
    EXPECT_EQ(GetTempFileNameW(reinterpret_cast<LPCWSTR>(missing.c_str()), u"x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    const std::u16string longFolder = dir.wide() + u"/" + std::u16string(MAX_PATH, u'a');
    EXPECT_EQ(GetTempFileNameW(reinterpret_cast<LPCWSTR>(longFolder.c_str()), u"x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(GetTempFileNameW(nullptr, u"x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace

#endif // !_WIN32
