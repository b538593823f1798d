// The file-backed parts with the Nth failable call failing (once, and from
// then on): every allocation, file, mapping, view, temporary-name and
// deletion call in turn, the system calls failing with "Disk full". What must
// hold whatever fails: the result is a failure code of the documented kind
// or a success, and a failure of the file streams names the disk (or the
// memory, where an allocation failed); every byte a successful Write
// acknowledged is in the file that Close leaves on disk; no temporary or
// probe file is left behind unless the call that should have deleted it said
// so; and the objects work again once the faults stop.
#include <docrt/framebuffer.h>
#include <docrt/istream_block.h>
#include <docrt/mapped_file.h>
#include <docrt/mapped_framebuffer.h>
#include <docrt/progress.h>
#include <docrt/sized_memory_block.h>
#include <docrt/temp_file.h>

#include "support/fault.h"
#include "support/scratch_dir.h"
#include "support/test_istream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace docrt;
using docrt::test::FailNth;
using docrt::test::forEachFault;
using docrt::test::ScratchDir;
using Bytes = std::vector<unsigned char>;

Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 11 + seed * 5 + 3);
    return b;
}

Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::size_t filesIn(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder);
         it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

const WCHAR* u16(const std::u16string& s) {
    return reinterpret_cast<const WCHAR*>(s.c_str());
}

// A failure of the file streams: a library code, or an operating-system
// code, in the high half.
bool isStreamFailure(LONGLONG r) {
    const ECode code = streamResultCode(r);
    return streamFailed(r) &&
           (ecodeFacility(code) == kFacilityIO || ecodeFacility(code) == kFacilityOS);
}

// The sweeps fail system calls with "Disk full" (FailNth's error). A failure
// names it: the operating-system code in either half, or the bare error
// number in the low half.
bool namesTheDisk(LONGLONG r) {
    const auto full = static_cast<ULONG>(osErrorCode(ERROR_DISK_FULL));
    return static_cast<ULONG>(streamResultCode(r)) == full || streamResultDetail(r) == full ||
           streamResultDetail(r) == ERROR_DISK_FULL;
}

// A failed allocation names the memory instead.
bool namesTheMemory(LONGLONG r) {
    const auto oom = static_cast<ULONG>(osErrorCode(ERROR_NOT_ENOUGH_MEMORY));
    return streamResultCode(r) == kFailIOInsufficientMemory ||
           static_cast<ULONG>(streamResultCode(r)) == oom || streamResultDetail(r) == oom;
}

// The failure of an operation of a file stream under the sweep: it names the
// injected cause, unless an earlier failure had closed the stream (`wasOpen`
// false), which then fails as a stream not created does.
::testing::AssertionResult namesTheCause(LONGLONG r, bool wasOpen) {
    if (!streamFailed(r)) return ::testing::AssertionSuccess();
    if (!isStreamFailure(r)) return ::testing::AssertionFailure() << std::hex << r << " kind";
    if (namesTheDisk(r) || namesTheMemory(r) || !wasOpen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << r << " does not name the cause";
}

class MappedFileFaults : public ::testing::TestWithParam<bool> {};

// An existing file is opened, written in pieces that grow it across several
// granules, resized, copied into and closed, all under faults. Whatever
// failed, the file on disk starts with the original bytes overwritten by every
// acknowledged write, and anything past that is zeros only where a failed write
// or cut could leave it. A growth of the data size brings back what the file
// holds there: zeros, or what a failed write had put past the data size.
TEST_P(MappedFileFaults, AcknowledgedWritesAreOnDisk) {
    const bool persistent = GetParam();
    ScratchDir dir;
    const auto path = dir.root() / "data.bin";
    const Bytes original = pattern(70000, 1);
    const int runs = forEachFault([&](int n) {
        writeFile(path, original);
        Bytes expected = original;
        // Failed writes: where they began and their bytes.
        std::vector<std::pair<std::size_t, Bytes>> failedWrites;
        // Offsets of `expected` that a growth brought back: zero there, or a
        // byte a failed write put there.
        std::vector<bool> broughtBack(expected.size(), false);
        bool closedEarly = false;
        bool fired = false;
        int failedCuts = 0;
        {
            DMappedFile f;
            FailNth fail(n, persistent);
            LONGLONG r = f.Create(path.u8string().c_str(), OPEN_EXISTING, kStreamReadWrite);
            if (streamFailed(r)) {
                EXPECT_TRUE(isStreamFailure(r)) << std::hex << r;
                closedEarly = true;
            } else {
                LONGLONG pos = 0;
                for (int piece = 0; piece < 6; ++piece) {
                    const Bytes chunk = pattern(30000 + piece * 7000, 10 + piece);
                    pos = piece == 2 ? 1000 : f.GetCurPos();
                    if (piece == 2) f.Seek(0, pos);
                    const bool wasOpen = f.GetAccessFlags() != 0;
                    const LONGLONG w = f.Write(chunk.data(), static_cast<ULONG>(chunk.size()));
                    if (streamFailed(w)) {
                        EXPECT_TRUE(namesTheCause(w, wasOpen)) << "n=" << n;
                        failedWrites.emplace_back(static_cast<std::size_t>(pos), chunk);
                        continue;
                    }
                    EXPECT_EQ(w, static_cast<LONGLONG>(chunk.size()));
                    const auto at = static_cast<std::size_t>(pos);
                    if (expected.size() < at + chunk.size()) expected.resize(at + chunk.size());
                    std::copy(chunk.begin(), chunk.end(), expected.begin() + static_cast<long>(at));
                    broughtBack.resize(expected.size(), false);
                    std::fill(broughtBack.begin() + static_cast<long>(at),
                              broughtBack.begin() + static_cast<long>(at + chunk.size()), false);
                }
                // Resizing and copying are acknowledged by their results too.
                auto resize = [&](std::size_t to) {
                    const bool wasOpen = f.GetAccessFlags() != 0;
                    const LONGLONG sized = f.SetNewSize(static_cast<LONGLONG>(to));
                    EXPECT_TRUE(namesTheCause(sized, wasOpen)) << "n=" << n;
                    if (sized != static_cast<LONGLONG>(to)) return;
                    const std::size_t from = expected.size();
                    expected.resize(to, 0);
                    broughtBack.resize(to, false);
                    for (std::size_t i = from; i < to; ++i)
                        broughtBack[i] = true;
                };
                resize(expected.size() + 5000);
                DSizedMemoryBlock source;
                const Bytes copied = pattern(3000, 30);
                if (!streamFailed(source.Create(0, 0)) &&
                    source.Write(copied.data(), 3000) == 3000) {
                    const LONGLONG at = f.Seek(0, 2000);
                    const bool wasOpen = f.GetAccessFlags() != 0;
                    const LONGLONG c = streamFailed(at) ? at : f.CopyFrom(&source, 0, 0, 3000);
                    if (!streamFailed(at)) {
                        EXPECT_TRUE(namesTheCause(c, wasOpen)) << "n=" << n;
                    }
                    if (c == 3000) {
                        std::copy(copied.begin(), copied.end(), expected.begin() + 2000);
                        std::fill(broughtBack.begin() + 2000, broughtBack.begin() + 5000, false);
                    }
                }
                bool wasOpen = f.GetAccessFlags() != 0;
                EXPECT_TRUE(namesTheCause(f.Collapse(), wasOpen)) << "n=" << n;
                wasOpen = f.GetAccessFlags() != 0;
                EXPECT_TRUE(namesTheCause(f.SetAvaibleSize(3 * 65536), wasOpen)) << "n=" << n;
                resize(expected.size() - 100);
                f.Close();
            }
            fail.disarm();
            fired = fail.fired();
            failedCuts = fail.failuresOf("SetFilePointer") + fail.failuresOf("SetEndOfFile");
        }
        const Bytes disk = fileBytes(path);
        EXPECT_GE(disk.size(), closedEarly ? original.size() : expected.size()) << "n=" << n;
        const std::size_t common = std::min(disk.size(), expected.size());
        for (std::size_t i = 0; i < common; ++i) {
            if (disk[i] == expected[i]) continue;
            bool fromAFailedWrite = false;
            for (const auto& [at, bytes] : failedWrites)
                fromAFailedWrite |=
                    broughtBack[i] && i >= at && i - at < bytes.size() && disk[i] == bytes[i - at];
            if (!fromAFailedWrite) {
                ADD_FAILURE() << "acknowledged bytes lost at " << i << ", n=" << n;
                break;
            }
        }
        // Past the data the file holds zeros of the mapping's growth, or,
        // where the cut at Close failed, what it held before.
        const bool cutFailed = failedCuts > 0;
        for (std::size_t i = expected.size(); i < disk.size() && !cutFailed; ++i) {
            if (disk[i] != 0) {
                ADD_FAILURE() << "garbage past the data at " << i << ", n=" << n;
                break;
            }
        }
        // The file works again: append and read everything back.
        DMappedFile again;
        EXPECT_EQ(again.Create(path.u8string().c_str(), OPEN_EXISTING, kStreamReadWrite),
                  static_cast<LONGLONG>(disk.size()));
        again.Seek(2, 0);
        EXPECT_EQ(again.Write("tail", 4), 4);
        again.Close();
        Bytes after = disk;
        after.insert(after.end(), {'t', 'a', 'i', 'l'});
        EXPECT_TRUE(fileBytes(path) == after) << "n=" << n;
        return fired;
    });
    EXPECT_GT(runs, 5);
}

// Reads under faults: a failed read moves nothing, a successful one gives
// the file's bytes.
TEST_P(MappedFileFaults, ReadsFailCleanly) {
    const bool persistent = GetParam();
    ScratchDir dir;
    const auto path = dir.root() / "read.bin";
    const Bytes content = pattern(200000, 4);
    writeFile(path, content);
    forEachFault([&](int n) {
        DMappedFile f;
        EXPECT_EQ(f.Create(path.u8string().c_str(), OPEN_EXISTING, kStreamRead),
                  static_cast<LONGLONG>(content.size()));
        f.Seek(0, 1000);
        Bytes buf(150000);
        FailNth fail(n, persistent);
        const LONGLONG r = f.Read(buf.data(), static_cast<ULONG>(buf.size()));
        const bool wasOpen = f.GetAccessFlags() != 0;
        LONGLONG result = 0;
        const BYTE* lent = f.GetReadBuffer(0, 140000, 100, &result);
        Bytes lentCopy = lent ? Bytes(lent, lent + 100) : Bytes();
        fail.disarm();
        EXPECT_TRUE(namesTheCause(result, wasOpen)) << "n=" << n;
        if (streamFailed(r)) {
            EXPECT_TRUE(namesTheCause(r, true)) << "n=" << n;
        } else {
            EXPECT_TRUE(std::equal(buf.begin(), buf.end(), content.begin() + 1000)) << "n=" << n;
        }
        if (lent) {
            EXPECT_TRUE(std::equal(lentCopy.begin(), lentCopy.end(), content.begin() + 140000));
        } else {
            EXPECT_TRUE(streamFailed(result)) << "n=" << n;
        }
        // Usable afterwards (reopened if a failure closed it).
        if (f.GetDataSize() != static_cast<LONGLONG>(content.size())) {
            EXPECT_EQ(f.Create(path.u8string().c_str(), OPEN_EXISTING, kStreamRead),
                      static_cast<LONGLONG>(content.size()));
        }
        Bytes check(5000);
        EXPECT_EQ(f.RandomRead(check.data(), 5000, 0, 190000), 5000) << "n=" << n;
        EXPECT_TRUE(std::equal(check.begin(), check.end(), content.begin() + 190000));
        return fail.fired();
    });
}

INSTANTIATE_TEST_SUITE_P(Files, MappedFileFaults, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Persistent" : "Once"; });

// A temporary file made, written and closed under faults leaves nothing
// behind in its folder, unless Close reported that it could not delete it.
TEST(TempFileFaults, NothingIsLeftBehind) {
    for (bool persistent : {false, true}) {
        ScratchDir dir;
        const std::u16string folder = dir.wide();
        forEachFault([&](int n) {
            DTempFile t;
            FailNth fail(n, persistent);
            const LONGLONG c = t.Create(u16(u"tst"), u16(folder));
            LONGLONG w = 0;
            if (!streamFailed(c)) {
                const Bytes data = pattern(90000, 2);
                w = t.Write(data.data(), static_cast<ULONG>(data.size()));
            }
            const bool wasOpen = t.GetAccessFlags() != 0;
            const LONGLONG closed = t.Close();
            fail.disarm();
            EXPECT_TRUE(namesTheCause(c, true)) << "n=" << n;
            EXPECT_TRUE(namesTheCause(w, true)) << "n=" << n;
            EXPECT_TRUE(namesTheCause(closed, wasOpen)) << "n=" << n;
            if (streamFailed(c)) {
                EXPECT_TRUE(fail.fired());
            }
            if (filesIn(dir.root()) != 0) {
                // Only a deletion that failed may leave the file; Close says
                // so when it was its own.
                EXPECT_GT(fail.failuresOf("DeleteFileW"), 0) << "file left behind, n=" << n;
                if (fail.failuresOf("DeleteFileW") == 1 && !streamFailed(c) && !streamFailed(w)) {
                    EXPECT_TRUE(streamFailed(closed)) << "Close hid a failed deletion, n=" << n;
                }
                std::filesystem::remove_all(dir.root());
                std::filesystem::create_directory(dir.root());
            }
            // The same object makes a file again.
            EXPECT_EQ(t.Create(u16(u"tst"), u16(folder)), 0) << "n=" << n;
            EXPECT_EQ(t.Write("x", 1), 1);
            EXPECT_FALSE(streamFailed(t.Close()));
            EXPECT_EQ(filesIn(dir.root()), 0u);
            return fail.fired();
        });
    }
}

// The folder probe leaves no probe file, whatever fails, and works again.
TEST(CheckPathFaults, NoProbeFileIsLeftBehind) {
    for (bool persistent : {false, true}) {
        ScratchDir dir;
        const std::u16string folder = dir.wide();
        const std::string ansi = dir.ansi();
        forEachFault([&](int n) {
            FailNth fail(n, persistent);
            const ECode wide = _CheckPath(u16(folder), -1);
            const ECode narrow = _CheckPath(ansi.c_str(), 0);
            fail.disarm();
            if (!fail.fired()) {
                EXPECT_EQ(wide, 0);
                EXPECT_EQ(narrow, 0);
            }
            if (filesIn(dir.root()) != 0) {
                // Only a deletion that failed may leave the probe file, and
                // the probe then reports the failure.
                EXPECT_GT(fail.failuresOf("DeleteFileW") + fail.failuresOf("DeleteFileA"), 0)
                    << "probe file left behind, n=" << n;
                EXPECT_TRUE(wide != 0 || narrow != 0) << "n=" << n;
                std::filesystem::remove_all(dir.root());
                std::filesystem::create_directory(dir.root());
            }
            EXPECT_EQ(_CheckPath(u16(folder), -1), 0);
            return fail.fired();
        });
    }
}

// A stream over a host IStream whose every method fails in turn: each
// failure comes back as a failure, and the stream and the IStream stay
// usable and consistent; no reference is leaked.
TEST(IStreamBlockFaults, EveryMethodFailingInTurn) {
    using docrt::test::StreamMethod;
    using docrt::test::VectorStream;
    const StreamMethod methods[] = {StreamMethod::Read, StreamMethod::Write, StreamMethod::Seek,
                                    StreamMethod::SetSize, StreamMethod::Stat};
    const Bytes content = pattern(40000, 6);
    const HRESULT kFault = static_cast<HRESULT>(0x80030070); // STG_E_MEDIUMFULL
    for (StreamMethod m : methods) {
        for (bool persistent : {false, true}) {
            for (int n = 1; n < 200; ++n) {
                VectorStream* s = VectorStream::create(content);
                bool fired;
                {
                    DIStreamBlock b;
                    s->failCall(m, kFault, n, persistent);
                    const int before = s->calls(m);
                    LONGLONG results[6];
                    results[0] = b.Create(s, kStreamReadWrite);
                    Bytes buf(20000);
                    results[1] = b.Read(buf.data(), 20000);
                    const Bytes chunk = pattern(30000, 7);
                    results[2] = b.Write(chunk.data(), 30000);
                    BYTE* lent = b.GetWriteBuffer(0, 100, 50, nullptr);
                    if (lent) lent[0] = 0x42;
                    results[3] = b.RandomRead(buf.data(), 100, 0, 10);
                    results[4] = b.SetNewSize(60000);
                    results[5] = b.Close();
                    fired = s->calls(m) - before >= n;
                    s->failCall(m, S_OK, 0);
                    for (LONGLONG r : results) {
                        if (streamFailed(r)) {
                            EXPECT_TRUE(fired);
                        }
                    }
                    // Usable again without faults.
                    EXPECT_FALSE(streamFailed(b.Create(s, kStreamReadWrite)));
                    EXPECT_EQ(b.Seek(0, 0), 0);
                    EXPECT_EQ(b.Write("abc", 3), 3);
                    EXPECT_EQ(b.Seek(0, 0), 0);
                    char back[3] = {};
                    EXPECT_EQ(b.Read(back, 3), 3);
                    EXPECT_EQ(std::string(back, 3), "abc");
                }
                EXPECT_EQ(s->refs(), 1u) << "a reference was leaked";
                s->Release();
                if (!fired) break;
            }
        }
    }
}

// The file-backed frame buffer under faults: Init, InitStore, a written
// lock, and copies both ways. A failure returns a code; pixels whose unlock
// succeeded are in the file; afterwards everything works again.
TEST(MappedFrameBufferFaults, LocksAndCopiesUnderFaults) {
    for (bool persistent : {false, true}) {
        ScratchDir dir;
        const std::u16string path = dir.wide("fb.bin");
        DMemFrameBuffer source;
        ASSERT_EQ(source.InitStore(77, 30, 8, 4), 0);
        {
            DBitsData d{};
            ASSERT_EQ(source.LockRect(RECT{0, 0, 77, 30}, fbLockWrite, d), 0);
            for (LONG r = 0; r < 30; ++r)
                for (LONG x = 0; x < 77; ++x)
                    d.bits[r * d.stride + x] = static_cast<BYTE>(r * 77 + x);
            ASSERT_EQ(source.UnlockRect(d), 0);
        }
        forEachFault([&](int n) {
            DMappedFrameBuffer fb;
            DMemFrameBuffer back;
            DCallback progress;
            FailNth fail(n, persistent);
            ECode init = fb.Init(u16(path), 4096);
            if (init == 0) init = fb.InitStore(77, 30, 8, 4);
            ECode toFile = init == 0 ? fb.Copy(&source, progress, 1) : init;
            ECode fromFile = toFile == 0 ? back.Copy(&fb, progress, 1) : toFile;
            // A few pixels written through a lock of the file's own.
            DBitsData d{};
            ECode locked = fromFile == 0
                               ? fb.LockRect(RECT{5, 3, 40, 9}, fbLockRead | fbLockWrite, d)
                               : fromFile;
            if (locked == 0 && d.bits) d.bits[0] = 0xEE;
            ECode unlocked = locked == 0 ? fb.UnlockRect(d) : locked;
            fail.disarm();
            if (unlocked == 0) {
                // Everything acknowledged: the copy back matches the source,
                // and the written pixel is in the file.
                for (LONG r = 0; r < 30; ++r) {
                    DBitsData a{}, b{};
                    EXPECT_NE(source.LockRow(r, fbLockRead, a, init), nullptr);
                    EXPECT_NE(back.LockRow(r, fbLockRead, b, init), nullptr);
                    if (a.bits && b.bits) {
                        EXPECT_EQ(std::memcmp(a.bits, b.bits, 77), 0) << "row " << r << " n=" << n;
                    }
                    source.UnlockRow(a);
                    back.UnlockRow(b);
                }
                DBitsData check{};
                EXPECT_EQ(fb.LockRect(RECT{5, 3, 6, 4}, fbLockRead, check), 0);
                if (check.bits) {
                    EXPECT_EQ(check.bits[0], 0xEE) << "n=" << n;
                }
                fb.UnlockRect(check);
            } else {
                EXPECT_TRUE(fail.fired()) << "n=" << n;
                EXPECT_LT(unlocked, 0) << "n=" << n;
            }
            // Works again without faults.
            EXPECT_EQ(fb.Init(u16(path), 4096), 0);
            EXPECT_EQ(fb.Copy(&source, progress, 1), 0) << "n=" << n;
            EXPECT_EQ(back.Copy(&fb, progress, 1), 0) << "n=" << n;
            return fail.fired();
        });
    }
}

} // namespace
