// Stream operations with the Nth failable call failing (once, and from then
// on), for n = 1, 2, ... until the operation runs without a fault. Each run
// is compared with a reference run made without faults: the operation either
// gives the reference's result and state, or fails with the documented code
// and leaves the stream as it was. Either way the stream stays usable: a
// follow-up write and a full read-back must work and show every byte that
// was acknowledged. The file streams run the same sweep with their system
// calls failing with "Disk full", which every failure must name.
#include <docrt/fixed_memory_block.h>
#include <docrt/mapped_file.h>
#include <docrt/sized_memory_block.h>
#include <docrt/temp_file.h>

#include "support/fault.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace docrt;
using docrt::test::FailNth;
using docrt::test::forEachFault;
using Bytes = std::vector<unsigned char>;

Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 13 + seed * 7 + 1);
    return b;
}

// What a stream shows through its interface.
struct Snapshot {
    LONGLONG pos = 0;
    LONGLONG dataSize = 0;
    LONGLONG totalSize = 0;
    Bytes data;
};

Snapshot snapshot(ZQIO& io) {
    Snapshot s;
    s.pos = io.GetCurPos();
    s.dataSize = io.GetDataSize();
    s.totalSize = io.GetTotalSize();
    s.data.resize(static_cast<std::size_t>(s.dataSize));
    if (s.dataSize > 0) {
        const LONGLONG got = io.RandomRead(s.data.data(), static_cast<ULONG>(s.dataSize), 0, 0);
        EXPECT_EQ(got, s.dataSize) << "read-back failed";
        // A stream whose RandomRead moves the position gets it back.
        io.Seek(0, s.pos);
    }
    return s;
}

void expectSame(const Snapshot& a, const Snapshot& b, const std::string& where) {
    EXPECT_EQ(a.pos, b.pos) << where;
    EXPECT_EQ(a.dataSize, b.dataSize) << where;
    EXPECT_EQ(a.totalSize, b.totalSize) << where;
    EXPECT_TRUE(a.data == b.data) << where << ": data differs";
}

// A created stream with its content, and what it keeps alive.
struct StreamBox {
    virtual ~StreamBox() = default;
    virtual ZQIO& io() = 0;
    // Extra invariants of the kind, checked after every run.
    virtual void checkInvariants() {}
};

struct SizedBox : StreamBox {
    DSizedMemoryBlock stream;
    ZQIO& io() override { return stream; }
    // Bytes past the data size are kept zero.
    void checkInvariants() override {
        const BYTE* p = stream.GetDataPtr();
        if (!p) return;
        for (LONGLONG i = stream.GetDataSize(); i < stream.GetTotalSize(); ++i) {
            if (p[i] != 0) {
                ADD_FAILURE() << "byte " << i << " past the data size is not zero";
                return;
            }
        }
    }
};

struct Kind {
    const char* name;
    std::function<std::unique_ptr<StreamBox>(const Bytes&)> make;
    // For the file streams: whether a failure is one the sweep may cause (it
    // names the disk). Null for the memory streams, whose failure is exact.
    std::function<bool(LONGLONG)> faultResult = nullptr;
    friend void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }
};

Kind sizedKind(const char* name, LONG growStep) {
    return {name, [growStep](const Bytes& content) {
                auto box = std::make_unique<SizedBox>();
                EXPECT_FALSE(streamFailed(box->stream.Create(0, growStep)));
                EXPECT_EQ(box->stream.Write(content.data(), static_cast<ULONG>(content.size())),
                          static_cast<LONGLONG>(content.size()));
                return std::unique_ptr<StreamBox>(std::move(box));
            }};
}

// One operation under test: prepares the stream without faults, then runs
// the operation itself (the part that runs with faults).
struct Op {
    const char* name;
    std::function<void(ZQIO&)> prepare;
    std::function<LONGLONG(ZQIO&)> run;
    // The exact result of a failure caused by a fault.
    LONGLONG failure;
    friend void PrintTo(const Op& o, std::ostream* os) { *os << o.name; }
};

const Bytes kSource = pattern(30000, 9);

// A sized stream holding kSource, positioned at 500, made once without faults
// (kept for the whole run of the tests).
DSizedMemoryBlock& sizedSource() {
    static DSizedMemoryBlock source;
    if (!source.GetDataPtr()) {
        source.Create(0, 0);
        source.Write(kSource.data(), static_cast<ULONG>(kSource.size()));
        source.Seek(0, 500);
    }
    return source;
}

LONGLONG outOfMemory() {
    return makeStreamResult(kFailIOInsufficientMemory, osErrorCode(ERROR_NOT_ENOUGH_MEMORY));
}

std::vector<Op> sizedOps() {
    auto nothing = [](ZQIO&) {};
    return {
        {"WriteGrows", [](ZQIO& io) { io.Seek(0, 50); },
         [](ZQIO& io) { return io.Write(kSource.data(), 5000); }, outOfMemory()},
        {"WriteGrowsToVirtual", [](ZQIO& io) { io.Seek(2, 0); },
         [](ZQIO& io) {
             Bytes big = pattern(70000, 3);
             return io.Write(big.data(), static_cast<ULONG>(big.size()));
         },
         outOfMemory()},
        {"SetNewSizeGrows", nothing, [](ZQIO& io) { return io.SetNewSize(20000); }, outOfMemory()},
        {"SetNewSizeToVirtual", nothing, [](ZQIO& io) { return io.SetNewSize(150000); },
         outOfMemory()},
        {"SetNewSizeShrinks", nothing, [](ZQIO& io) { return io.SetNewSize(10); }, outOfMemory()},
        {"CollapseIntoPool", [](ZQIO& io) { io.SetNewSize(40); },
         [](ZQIO& io) { return io.Collapse(); },
         makeStreamResult(kFailIOInsufficientMemory, ERROR_NOT_ENOUGH_MEMORY)},
        {"CollapseVirtual",
         [](ZQIO& io) {
             io.SetNewSize(200000);
             io.SetNewSize(70000);
         },
         [](ZQIO& io) { return io.Collapse(); },
         makeStreamResult(kFailIOInsufficientMemory, ERROR_NOT_ENOUGH_MEMORY)},
        {"CopyFromSizedGrows", [](ZQIO& io) { io.Seek(0, 20); },
         [](ZQIO& io) { return io.CopyFrom(&sizedSource(), 1, 100, 8000); }, outOfMemory()},
        {"CopyFromFixedGrows", [](ZQIO& io) { io.Seek(2, 0); },
         [](ZQIO& io) {
             DFixedMemoryBlock source;
             source.Create(kSource.data(), static_cast<LONGLONG>(kSource.size()), kStreamRead);
             return io.CopyFrom(&source, 2, -20000, 20000);
         },
         outOfMemory()},
    };
}

// A mapped or temporary file in a scratch folder of its own.
template <typename File> struct FileBox : StreamBox {
    docrt::test::ScratchDir dir;
    File stream;
    ZQIO& io() override { return stream; }
    // The mapping always covers the data.
    void checkInvariants() override {
        if (stream.GetAccessFlags()) {
            EXPECT_GE(stream.GetTotalSize(), stream.GetDataSize());
        }
    }
};

// The system calls fail with "Disk full": the operating-system code in the
// high half, with the mapping's or the view's library code in the low half.
bool namesTheDisk(LONGLONG r) {
    const ULONG detail = streamResultDetail(r);
    return streamResultCode(r) == osErrorCode(ERROR_DISK_FULL) &&
           (detail == static_cast<ULONG>(kFailIOCritical) || detail == static_cast<ULONG>(kFailIO));
}

Kind mappedKind() {
    return {"MappedFile",
            [](const Bytes& content) {
                auto box = std::make_unique<FileBox<DMappedFile>>();
                EXPECT_EQ(box->stream.Create(box->dir.path("s.bin").c_str(), CREATE_ALWAYS,
                                             kStreamReadWrite),
                          0);
                EXPECT_EQ(box->stream.Write(content.data(), static_cast<ULONG>(content.size())),
                          static_cast<LONGLONG>(content.size()));
                return std::unique_ptr<StreamBox>(std::move(box));
            },
            namesTheDisk};
}

Kind tempKind() {
    return {"TempFile",
            [](const Bytes& content) {
                auto box = std::make_unique<FileBox<DTempFile>>();
                const std::u16string folder = box->dir.wide();
                EXPECT_EQ(
                    box->stream.Create(nullptr, reinterpret_cast<const WCHAR*>(folder.c_str())), 0);
                EXPECT_EQ(box->stream.Write(content.data(), static_cast<ULONG>(content.size())),
                          static_cast<LONGLONG>(content.size()));
                return std::unique_ptr<StreamBox>(std::move(box));
            },
            namesTheDisk};
}

// Operations of the file streams that reach the system: growing the mapping,
// mapping views. Each fails before it changes a byte of the data.
std::vector<Op> fileOps() {
    auto nothing = [](ZQIO&) {};
    return {
        {"WriteGrowsAcrossViews", [](ZQIO& io) { io.Seek(2, 0); },
         [](ZQIO& io) {
             Bytes big = pattern(200000, 3);
             return io.Write(big.data(), static_cast<ULONG>(big.size()));
         },
         0},
        {"SetNewSizeGrows", nothing, [](ZQIO& io) { return io.SetNewSize(300000); }, 0},
        {"CopyFromSizedGrows", [](ZQIO& io) { io.Seek(0, 20); },
         [](ZQIO& io) { return io.CopyFrom(&sizedSource(), 1, 100, 8000); }, 0},
        {"CopyFromFixedGrows", [](ZQIO& io) { io.Seek(2, 0); },
         [](ZQIO& io) {
             DFixedMemoryBlock source;
             source.Create(kSource.data(), static_cast<LONGLONG>(kSource.size()), kStreamRead);
             return io.CopyFrom(&source, 2, -20000, 20000);
         },
         0},
        {"RandomReadAcrossViews", [](ZQIO& io) { io.SetNewSize(200000); },
         [](ZQIO& io) {
             Bytes buf(150000);
             return io.RandomRead(buf.data(), 150000, 0, 30000);
         },
         0},
    };
}

class StreamFaults : public ::testing::TestWithParam<std::tuple<Kind, Op, bool>> {};

TEST_P(StreamFaults, FailureLeavesTheStreamAsItWasAndUsable) {
    const Kind& kind = std::get<0>(GetParam());
    const Op& op = std::get<1>(GetParam());
    const bool persistent = std::get<2>(GetParam());
    const Bytes content = pattern(3000, 1);
    const Bytes tail = pattern(10, 5);

    // Reference run, no faults.
    auto ref = kind.make(content);
    op.prepare(ref->io());
    const LONGLONG refResult = op.run(ref->io());
    ASSERT_FALSE(streamFailed(refResult)) << "the operation fails even without faults";
    const Snapshot refAfter = snapshot(ref->io());

    const int runs = forEachFault([&](int n) {
        const std::string where = std::string(op.name) + " n=" + std::to_string(n);
        auto box = kind.make(content);
        ZQIO& io = box->io();
        op.prepare(io);
        const Snapshot before = snapshot(io);

        FailNth fail(n, persistent);
        const LONGLONG result = op.run(io);
        fail.disarm();

        if (kind.faultResult && streamFailed(result) && io.GetAccessFlags() == 0) {
            // Neither the larger mapping nor the former one could be made:
            // the stream is closed, which only a persistent fault can do.
            EXPECT_TRUE(persistent) << where;
            EXPECT_EQ(streamResultDetail(result), static_cast<ULONG>(kFailIOCritical)) << where;
            EXPECT_TRUE(kind.faultResult(result)) << where << std::hex << " " << result;
            return fail.fired();
        }
        const Snapshot after = snapshot(io);
        if (streamFailed(result)) {
            EXPECT_TRUE(fail.fired()) << where << ": failed without a fault";
            if (kind.faultResult) {
                EXPECT_TRUE(kind.faultResult(result)) << where << std::hex << " " << result;
                // A failed write may keep the larger mapping it made; the
                // data is as it was.
                Snapshot same = before;
                same.totalSize = after.totalSize;
                expectSame(after, same, where + " (failed)");
            } else {
                EXPECT_EQ(result, op.failure) << where;
                expectSame(after, before, where + " (failed)");
            }
        } else {
            EXPECT_EQ(result, refResult) << where;
            expectSame(after, refAfter, where + " (succeeded)");
        }
        box->checkInvariants();

        // Still usable: append, then everything reads back.
        EXPECT_EQ(io.Seek(2, 0), after.dataSize) << where;
        EXPECT_EQ(io.Write(tail.data(), static_cast<ULONG>(tail.size())),
                  static_cast<LONGLONG>(tail.size()))
            << where;
        Snapshot final = snapshot(io);
        Bytes expected = after.data;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_TRUE(final.data == expected) << where << ": follow-up write lost data";
        box->checkInvariants();
        return fail.fired();
    });
    EXPECT_GT(runs, 0);
}

std::vector<Kind> streamKinds() {
    return {sizedKind("SizedHalfGrowth", -2), sizedKind("SizedDoubling", -1),
            sizedKind("SizedStep64", 64)};
}

INSTANTIATE_TEST_SUITE_P(Memory, StreamFaults,
                         ::testing::Combine(::testing::ValuesIn(streamKinds()),
                                            ::testing::ValuesIn(sizedOps()), ::testing::Bool()),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    std::get<1>(p.param).name +
                                    (std::get<2>(p.param) ? "_Persistent" : "_Once");
                         });

INSTANTIATE_TEST_SUITE_P(Files, StreamFaults,
                         ::testing::Combine(::testing::Values(mappedKind(), tempKind()),
                                            ::testing::ValuesIn(fileOps()), ::testing::Bool()),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    std::get<1>(p.param).name +
                                    (std::get<2>(p.param) ? "_Persistent" : "_Once");
                         });

// Create with a failing allocation leaves the stream not created (the old
// block already released); the next Create works.
TEST(SizedCreateFaults, FailedCreateLeavesNotCreatedAndCreateWorksAgain) {
    for (bool persistent : {false, true}) {
        for (ULONG size : {0u, 100u, 5000u, 100000u}) {
            forEachFault([&](int n) {
                DSizedMemoryBlock s;
                EXPECT_FALSE(streamFailed(s.Create(300, 0)));
                FailNth fail(n, persistent);
                const LONGLONG r = s.Create(size, 0);
                fail.disarm();
                if (streamFailed(r)) {
                    EXPECT_TRUE(fail.fired());
                    EXPECT_EQ(streamResultCode(r), kFailIOInsufficientMemory);
                    EXPECT_EQ(streamResultDetail(r), size == 0 ? 4096u : size);
                    EXPECT_EQ(s.GetDataPtr(), nullptr);
                    EXPECT_EQ(s.GetDataSize(), 0);
                    EXPECT_EQ(s.GetTotalSize(), 0);
                    EXPECT_EQ(s.Write("x", 1), makeStreamResult(kErrIONotInitialised));
                } else {
                    EXPECT_EQ(r, static_cast<LONGLONG>(size));
                }
                EXPECT_EQ(s.Create(20, 0), 20);
                EXPECT_EQ(s.Write("abc", 3), 3);
                return fail.fired();
            });
        }
    }
}

// Copying a stream allocates the copy's block; without memory the copy is
// not created and the original keeps its bytes. Assignment over a created
// stream releases what it held either way (LSan sees the rest).
TEST(SizedCopyFaults, FailedCopyIsNotCreatedAndTheOriginalIsIntact) {
    const Bytes content = pattern(6000, 2);
    DSizedMemoryBlock original;
    ASSERT_FALSE(streamFailed(original.Create(0, 0)));
    ASSERT_EQ(original.Write(content.data(), 6000), 6000);
    forEachFault([&](int n) {
        DSizedMemoryBlock target;
        EXPECT_FALSE(streamFailed(target.Create(50, 0)));
        FailNth fail(n);
        DSizedMemoryBlock copy(original);
        target = original;
        fail.disarm();
        for (DSizedMemoryBlock* s : {&copy, &target}) {
            if (s->GetDataPtr()) {
                Snapshot got = snapshot(*s);
                EXPECT_TRUE(got.data == content);
            } else {
                EXPECT_TRUE(fail.fired());
                EXPECT_EQ(s->GetDataSize(), 0);
                EXPECT_EQ(s->GetCurPos(), 0);
            }
            EXPECT_EQ(s->Create(10, 0), 10);
        }
        EXPECT_TRUE(snapshot(original).data == content);
        return fail.fired();
    });
}

// The shared operator new of the stream classes gives null, never throws.
TEST(StreamNewFaults, OperatorNewFailsWithNull) {
    forEachFault([&](int n) {
        FailNth fail(n, true);
        DSizedMemoryBlock* sized = new DSizedMemoryBlock;
        DFixedMemoryBlock* fixed = new DFixedMemoryBlock;
        fail.disarm();
        if (!fail.fired()) {
            EXPECT_NE(sized, nullptr);
            EXPECT_NE(fixed, nullptr);
        }
        delete sized;
        delete fixed;
        return fail.fired();
    });
}

} // namespace
