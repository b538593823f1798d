// DTempFile: naming, the folder rules, deletion at close, faults, copies.
#include "streams/mapped_file_support.h"

#include "support/fault.h"

#include <docrt/temp_file.h>

#include <cstdlib>
#include <set>
#include <string>

namespace docrt::test {
namespace {

using Table = docrt::sys::Table;

// A temporary file made in a scratch folder of its own.
class TempOverFolder : public StreamUnderTest {
  public:
    ZQIO& io() override { return stream; }
    // Declared before the stream and so destroyed after it: the stream can still delete its file
    // while the folder object exists.
    ScratchDir dir;
    DTempFile stream;
};

// Describes DTempFile to the contract suite. The file is made empty and filled through Write, so
// building the content already relies on the stream growing.
StreamKind tempKind() {
    StreamKind kind{"TempFile", iotMappedFile, true, false, [](const Bytes& content) {
                        auto s = std::make_unique<TempOverFolder>();
                        // Held in named variables so that the pointers given to Create stay valid
                        // during the call.
                        const auto folder = wideText(s->dir.wide());
                        const auto prefix = wideText(u"tst");
                        EXPECT_EQ(s->stream.Create(prefix.data(), folder.data()), 0);
                        EXPECT_EQ(
                            s->stream.Write(content.data(), static_cast<ULONG>(content.size())),
                            static_cast<LONGLONG>(content.size()));
                        // Write leaves the position behind the content, but a stream from make has
                        // to start at 0.
                        EXPECT_EQ(s->stream.Seek(kSeekFromStart, 0), 0);
                        return s;
                    }};
    // The file is mapped in whole granules, so the total size is normally larger than the data
    // size, and buffers may reach up to it.
    kind.lendsToTotalSize = true;
    kind.closeKeepsTotalSize = true;
    return kind;
}

INSTANTIATE_TEST_SUITE_P(Temp, StreamContract, ::testing::Values(tempKind()), streamKindName);

// The names of the files in a folder.
std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // With the error code, a folder that cannot be opened gives an empty set instead of an
    // exception. Callers that expect no files cannot tell the two apart.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.insert(entry.path().filename().u8string());
    return names;
}

// Makes `folder` the system's temporary folder for one test (TMP on Windows,
// TMPDIR elsewhere) and restores the variable. The real one is shared with
// every other process, tests running side by side among them, so files can
// come and go there while a test looks.
class SystemTempFolder {
  public:
#if defined(_WIN32)
    explicit SystemTempFolder(const std::filesystem::path& folder) {
        wchar_t old[MAX_PATH];
        const DWORD n = GetEnvironmentVariableW(L"TMP", old, MAX_PATH);
        // GetEnvironmentVariableW returns 0 when it finds no value and the needed size when the
        // buffer is too short, so the buffer is used only for results in between.
        had_ = n > 0 && n < MAX_PATH;
        if (had_) saved_ = old;
        SetEnvironmentVariableW(L"TMP", folder.wstring().c_str());
    }
    ~SystemTempFolder() {
        // A null value removes the variable.
        SetEnvironmentVariableW(L"TMP", had_ ? saved_.c_str() : nullptr);
    }

  private:
    std::wstring saved_;
#else
    explicit SystemTempFolder(const std::filesystem::path& folder) {
        // The comma keeps both assignments under the if. The text is copied because the pointer
        // from getenv may not survive the setenv that follows.
        if (const char* old = std::getenv("TMPDIR")) saved_ = old, had_ = true;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    // A variable that was not set before is removed again, which is not the same as leaving it
    // empty.
    ~SystemTempFolder() {
        if (had_)
            ::setenv("TMPDIR", saved_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

  private:
    std::string saved_;
#endif
    bool had_ = false;
};

// Gives each test a scratch folder and a stream that is not yet created. The folder is declared
// first, so the stream is destroyed, and its file deleted, before the folder object goes.
class TempFileTest : public ::testing::Test {
  protected:
    // Returns the text by value; a test must keep it in a variable for as long as it uses the
    // pointer.
    std::vector<WCHAR> folder(const std::u16string& suffix = u"") const {
        return wideText(dir.wide() + suffix);
    }
    ScratchDir dir;
    DTempFile t;
};

TEST_F(TempFileTest, MakesAGranuleLongFileAndDeletesItAtClose) {
    const auto f = folder();
    EXPECT_EQ(t.Create(nullptr, f.data()), 0);
    EXPECT_EQ(t.GetAccessFlags(), kStreamReadWrite);
    EXPECT_EQ(t.GetTotalSize(), G);
    const auto names = filesIn(dir.root());
    ASSERT_EQ(names.size(), 1u);
    const std::string name = *names.begin();
    EXPECT_EQ(name.rfind("cio", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    // While the stream is open the file on disk is as long as the total size, even with no data
    // written.
    EXPECT_EQ(fileSizeOf(dir.path(name)), G);

    EXPECT_EQ(t.Write("0123456789", 10), 10);
    EXPECT_EQ(t.Close(), 3);
    EXPECT_TRUE(filesIn(dir.root()).empty());
    // With a first argument of 0 no call is made to fail; the object only counts them.
    FailCall<&Table::DeleteFileW> deletes(0, 0);
    EXPECT_EQ(t.Close(), 0);
    EXPECT_EQ(deletes.calls(), 0) << "a second Close touches no file";
}

// Short prefixes are filled from the front of "cio": "a" takes "ci" and becomes "aci", "ab" takes
// "c" and becomes "abc". Longer ones keep their first three characters.
TEST_F(TempFileTest, PrefixesAreCutOrFilledToThreeCharacters) {
    struct Case {
        const char16_t* prefix;
        const char* start;
    } cases[] = {{nullptr, "cio"}, {u"", "cio"},       {u"a", "aci"},
                 {u"ab", "abc"},   {u"abcdef", "abc"}, {u"xyz", "xyz"}};
    const auto f = folder();
    for (const Case& c : cases) {
        const auto prefix = wideText(c.prefix ? c.prefix : u"");
        // The stream is not closed between the cases, so each Create after the first must also
        // give up the file before it. A null prefix is passed as null, since wideText would turn
        // it into an empty string.
        ASSERT_EQ(t.Create(c.prefix ? prefix.data() : nullptr, f.data()), 0);
        const auto names = filesIn(dir.root());
        ASSERT_EQ(names.size(), 1u) << "the former file is deleted by Create";
        EXPECT_EQ(names.begin()->rfind(c.start, 0), 0u) << *names.begin();
    }
    t.Close();
}

TEST_F(TempFileTest, FoldersWithAndWithoutAFinalSeparatorAreTheSame) {
    // Both separators are tried on every platform.
    for (const std::u16string suffix : {u"", u"\\", u"/"}) {
        const auto f = folder(suffix);
        ASSERT_EQ(t.Create(nullptr, f.data()), 0);
        EXPECT_EQ(filesIn(dir.root()).size(), 1u);
    }
    t.Close();
    EXPECT_TRUE(filesIn(dir.root()).empty());
}

TEST_F(TempFileTest, NoFolderMeansTheSystemsTemporaryFolder) {
    const std::filesystem::path systemTemp = dir.root() / "system-temp";
    std::filesystem::create_directory(systemTemp);
    // Must come before GetTempPathW and Create, which both look up the folder through the
    // variable.
    SystemTempFolder redirect(systemTemp);
    WCHAR buffer[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, buffer);
    ASSERT_GT(n, 0u);
    std::u16string temp;
    for (DWORD i = 0; i < n; ++i)
        temp += static_cast<char16_t>(buffer[i]);
    const std::filesystem::path tempDir(temp);
    // Appending an empty part gives both paths a final separator, so they compare equal whether or
    // not GetTempPathW ended its result with one.
    ASSERT_EQ((tempDir / "").lexically_normal(), (systemTemp / "").lexically_normal());
    const auto before = filesIn(tempDir);
    // An empty folder text stands for the system's folder just as null does; the failure test
    // below uses null.
    const auto empty = wideText(u"");
    ASSERT_EQ(t.Create(nullptr, empty.data()), 0);
    std::set<std::string> added;
    for (const auto& name : filesIn(tempDir))
        if (!before.count(name)) added.insert(name);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added.begin()->rfind("cio", 0), 0u);
    // Nothing was written here and Close returns 2, where the tests that write first get 3.
    EXPECT_EQ(t.Close(), 2);
    EXPECT_FALSE(fileExists((tempDir / *added.begin()).u8string()));
}

// Breaks Create at one step after another. Each fault lives in its own block, so it is lifted
// before the next begins, and the folder is checked once at the end for all of them.
TEST_F(TempFileTest, FailuresToMakeOrOpenLeaveNoFileBehind) {
    const auto missing = folder(u"/none");
    EXPECT_EQ(t.Create(nullptr, missing.data()), makeStreamResult(osErrorCode(ERROR_DIRECTORY)));
    EXPECT_EQ(t.Close(), 0);

    const auto f = folder();
    {
        FailCall<&Table::GetTempFileNameW> fail(1, ERROR_ACCESS_DENIED);
        EXPECT_EQ(t.Create(nullptr, f.data()), makeStreamResult(osErrorCode(ERROR_ACCESS_DENIED)));
    }
    {
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so the fault must
        // return that. The name has already been made by this step, and any file under it has to
        // be gone afterwards.
        FailCall<&Table::CreateFileW> fail(1, ERROR_TOO_MANY_OPEN_FILES, false,
                                           INVALID_HANDLE_VALUE);
        EXPECT_EQ(t.Create(nullptr, f.data()), osFailure(ERROR_TOO_MANY_OPEN_FILES, kFailIOInit));
    }
    {
        // A failed mapping is reported as critical, a failed open as an initialisation failure,
        // though both come from the same Create.
        FailCall<&Table::CreateFileMappingA> fail(1, ERROR_DISK_FULL);
        EXPECT_EQ(t.Create(nullptr, f.data()), osFailure(ERROR_DISK_FULL, kFailIOCritical));
    }
    {
        FailCall<&Table::GetTempPathW> fail(1, ERROR_NOT_READY);
        // The folder is null here so that Create has to ask for the system's temporary folder and
        // meets the fault.
        EXPECT_EQ(t.Create(nullptr, nullptr), makeStreamResult(osErrorCode(ERROR_NOT_READY)));
    }
    {
        // Running out of memory comes back as a result, not as an exception.
        FailAllocation fail(1, true);
        EXPECT_EQ(t.Create(nullptr, f.data()), makeStreamResult(kFailIOInsufficientMemory));
    }
    EXPECT_TRUE(filesIn(dir.root()).empty());
    EXPECT_EQ(t.Close(), 0);
}

// The error of the deletion replaces the usual result of Close, yet the stream ends up closed.
// Since the name is forgotten, a second Close returns 0 without another attempt, and the file
// stays in the folder.
TEST_F(TempFileTest, AFailedDeletionIsReportedAndTheNameForgotten) {
    const auto f = folder();
    ASSERT_EQ(t.Create(nullptr, f.data()), 0);
    {
        FailCall<&Table::DeleteFileW> fail(1, ERROR_ACCESS_DENIED);
        EXPECT_EQ(t.Close(), makeStreamResult(osErrorCode(ERROR_ACCESS_DENIED)));
    }
    EXPECT_EQ(t.GetAccessFlags(), 0u);
    EXPECT_EQ(filesIn(dir.root()).size(), 1u);
    FailCall<&Table::DeleteFileW> deletes(0, 0);
    EXPECT_EQ(t.Close(), 0);
    EXPECT_EQ(deletes.calls(), 0);
}

#if !defined(_WIN32)
// Windows refuses to remove a file that is open without delete sharing.
TEST_F(TempFileTest, AFileRemovedBySomeoneElseFailsTheClose) {
    const auto f = folder();
    ASSERT_EQ(t.Create(nullptr, f.data()), 0);
    const auto names = filesIn(dir.root());
    ASSERT_EQ(names.size(), 1u);
    // The name can go while the file is open here; the stream notices only when Close tries to
    // delete it.
    std::filesystem::remove(dir.root() / *names.begin());
    EXPECT_EQ(t.Close(), makeStreamResult(osErrorCode(ERROR_FILE_NOT_FOUND)));
}
#endif

TEST_F(TempFileTest, GrowsLikeAMappedFile) {
    const auto f = folder();
    ASSERT_EQ(t.Create(nullptr, f.data()), 0);
    // Three granules and 17 bytes need a fourth, so the total size becomes 4 * G and the file must
    // grow from the single granule it starts with.
    const Bytes data = patternBytes(3 * G + 17);
    EXPECT_EQ(t.Write(data.data(), static_cast<ULONG>(data.size())),
              static_cast<LONGLONG>(data.size()));
    EXPECT_EQ(t.GetTotalSize(), 4 * G);
    EXPECT_EQ(readAll(t), data);
    EXPECT_EQ(t.Close(), 3);
    EXPECT_TRUE(filesIn(dir.root()).empty());
}

// A copy reads the same data but does not take over the duty to delete the file.
TEST_F(TempFileTest, OnlyTheObjectThatMadeTheFileDeletesIt) {
    const auto f = folder();
    ASSERT_EQ(t.Create(nullptr, f.data()), 0);
    ASSERT_EQ(t.Write("abc", 3), 3);
    FailCall<&Table::DeleteFileW> deletes(0, 0);
    {
        DTempFile copy(t);
        Bytes buf(3);
        EXPECT_EQ(copy.RandomRead(buf.data(), 3, kSeekFromStart, 0), 3);
        EXPECT_EQ(buf, (Bytes{'a', 'b', 'c'}));
        EXPECT_EQ(copy.Close(), 3);
        DTempFile assigned;
        // Never closed by hand, so the end of the block also tests that the destructor of an
        // assigned copy deletes nothing.
        assigned = t;
    }
    EXPECT_EQ(deletes.calls(), 0);
    EXPECT_EQ(filesIn(dir.root()).size(), 1u);
    EXPECT_EQ(t.Close(), 3);
    EXPECT_EQ(deletes.calls(), 1);
    EXPECT_TRUE(filesIn(dir.root()).empty());

    // Assigning over a temporary file deletes the file it held.
    DTempFile other;
    ASSERT_EQ(other.Create(nullptr, f.data()), 0);
    ASSERT_EQ(t.Create(nullptr, f.data()), 0);
    EXPECT_EQ(filesIn(dir.root()).size(), 2u);
    // The file that other made is deleted and it now shares the one of t, which leaves a single
    // file.
    other = t;
    EXPECT_EQ(filesIn(dir.root()).size(), 1u);
}

TEST_F(TempFileTest, TheDestructorDeletesTheFile) {
    const auto f = folder();
    {
        auto* heap = new DTempFile;
        ASSERT_EQ(heap->Create(nullptr, f.data()), 0);
        ZQIO* io = heap;
        EXPECT_EQ(io->GetType(), iotMappedFile);
        // Deleting through the base pointer, with no Close before it, must still reach the
        // destructor that removes the file.
        delete io;
    }
    EXPECT_TRUE(filesIn(dir.root()).empty());
}

} // namespace
} // namespace docrt::test
