// One forward pass over a mapped file stays within a bounded resident set,
// whatever the access pattern and record size: Read, RandomRead,
// GetReadBuffer, GetWriteBuffer and Write in records of 1 to 64 KiB with the
// default window, and of 1 MiB with a 16 MiB window. The file (128 MiB,
// sparse) is four times the window cache's 32 MiB stride on 64-bit POSIX,
// large enough that keeping a pass's pages shows well above the bound.
//
// Where the process's peak cannot be reset (Windows, and so Wine) the test
// says so and skips: there every view is mapped and unmapped on its own.
#include "large/large_support.h"
#include "support/scratch_dir.h"

#include <docrt/mapped_file.h>

#include <cstring>
#include <vector>

namespace docrt::test {
namespace {

constexpr LONGLONG kPassFile = LONGLONG{128} << 20;
constexpr ULONGLONG kBound = ULONGLONG{64} << 20;

enum class Pattern { Read, RandomRead, GetReadBuffer, GetWriteBuffer, Write };

struct PassCase {
    const char* name;
    Pattern pattern;
    ULONG record;
    ULONG available; // SetAvaibleSize before the pass, or 0 for the default
};

constexpr ULONG kWindow16MiB = (16u << 20) - 65536; // views of 16 MiB

std::vector<PassCase> passCases() {
    const std::pair<const char*, Pattern> patterns[] = {
        {"Read", Pattern::Read},
        {"RandomRead", Pattern::RandomRead},
        {"GetReadBuffer", Pattern::GetReadBuffer},
        {"GetWriteBuffer", Pattern::GetWriteBuffer},
        {"Write", Pattern::Write},
    };
    std::vector<PassCase> cases;
    for (const auto& [name, pattern] : patterns) {
        for (ULONG record : {1024u, 4096u, 16384u, 32768u, 65536u})
            cases.push_back({name, pattern, record, 0});
        cases.push_back({name, pattern, 1u << 20, kWindow16MiB});
    }
    return cases;
}

// One pass in records of `record` bytes; false (with a test failure) when a
// call fails. Every byte lent is touched: read, or written.
bool pass(DMappedFile& f, const PassCase& c) {
    std::vector<BYTE> buf(c.record, 0x5A);
    unsigned sum = 0;
    for (LONGLONG at = 0; at + c.record <= kPassFile; at += c.record) {
        LONGLONG result = 0;
        switch (c.pattern) {
        case Pattern::Read:
            result = f.Read(buf.data(), c.record);
            break;
        case Pattern::RandomRead:
            result = f.RandomRead(buf.data(), c.record, kSeekFromStart, at);
            break;
        case Pattern::GetReadBuffer:
            if (const BYTE* p = f.GetReadBuffer(kSeekFromStart, at, c.record, &result)) {
                for (ULONG i = 0; i < c.record; i += 512)
                    sum += p[i];
            }
            break;
        case Pattern::GetWriteBuffer:
            if (BYTE* p = f.GetWriteBuffer(kSeekFromStart, at, c.record, &result))
                std::memset(p, 0x5A, c.record);
            break;
        case Pattern::Write:
            result = f.Write(buf.data(), c.record);
            break;
        }
        if (streamFailed(result)) {
            ADD_FAILURE() << "at " << at << ": " << std::hex << result;
            return false;
        }
    }
    return sum != 0xFFFFFFFFu;
}

TEST(MappedFilePass, KeepsTheResidentSetBoundedForEveryPattern) {
    if (!PeakMemory().fresh()) GTEST_SKIP() << "the process's peak memory cannot be reset here";
    ScratchDir dir;
    const std::u16string wide = dir.wide("pass.bin");
    ASSERT_TRUE(makeSparseFile(wide, static_cast<ULONGLONG>(kPassFile)));
    for (const PassCase& c : passCases()) {
        SCOPED_TRACE(::testing::Message() << c.name << " in records of " << c.record
                                          << (c.available ? " with a 16 MiB window" : ""));
        const bool writes = c.pattern == Pattern::GetWriteBuffer || c.pattern == Pattern::Write;
        DMappedFile f;
        ASSERT_EQ(f.Create(reinterpret_cast<const WCHAR*>(wide.c_str()), OPEN_EXISTING,
                           writes ? kStreamReadWrite : kStreamRead),
                  kPassFile);
        if (c.available) {
            ASSERT_FALSE(streamFailed(f.SetAvaibleSize(c.available)));
        }
        PeakMemory memory;
        ASSERT_TRUE(pass(f, c));
        EXPECT_LE(memory.growth(), kBound) << memory.growth() / (1 << 20) << " MiB";
        f.Close();
    }
}

} // namespace
} // namespace docrt::test
