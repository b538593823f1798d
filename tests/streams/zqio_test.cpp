// The stream interface itself: count clamping, stream results and the order
// of the virtual slots that hosts call through.
#include <docrt/zqio.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace docrt;

// A plain narrowing cast would pass several of these rows by luck: LLONG_MIN truncates to 0 and
// LLONG_MAX to 0xFFFFFFFF, the same as clamping. The rows that tell the two apart are -5, which
// would become 0xFFFFFFFB, and 0x100000000, which would become 0.
TEST(ClampToULong, SaturatesAtBothEnds) {
    struct Case {
        LONGLONG in;
        ULONG out;
    };
    const Case cases[] = {
        {-5, 0},
        {LLONG_MIN, 0},
        {0, 0},
        {7, 7},
        {0xFFFFFFFFLL, 0xFFFFFFFFu},
        {0x100000000LL, 0xFFFFFFFFu},
        {LLONG_MAX, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClampToULong(c.in), c.out) << c.in;
}

TEST(StreamResult, ComposesAndSplitsTheHalves) {
    const LONGLONG r = makeStreamResult(kErrIOTooLargeData, 6);
    // The code fills the high 32 bits and the detail the low 32. The code's top bit lands in bit
    // 63, so the LONGLONG is negative; the cast lets it be compared with an unsigned literal.
    EXPECT_EQ(static_cast<ULONGLONG>(r), 0x820203EA00000006ull);
    EXPECT_TRUE(streamFailed(r));
    EXPECT_EQ(streamResultCode(r), kErrIOTooLargeData);
    EXPECT_EQ(streamResultDetail(r), 6u);

    // Here the detail has its own top bit set. Sign-extending it while joining the halves would
    // overwrite the code with ones.
    const LONGLONG os = makeStreamResult(kFailIOInsufficientMemory, osErrorCode(8));
    EXPECT_EQ(streamResultCode(os), kFailIOInsufficientMemory);
    EXPECT_EQ(streamResultDetail(os), 0x83F40008u);

    // A position of 4 GiB or more is a success with a positive high half.
    const LONGLONG pos = 0x100000010LL;
    EXPECT_FALSE(streamFailed(pos));
    // The high half is 1 here, so a nonzero code alone does not mean failure; streamFailed has to
    // be asked first.
    EXPECT_EQ(streamResultCode(pos), 1);
    EXPECT_EQ(streamResultDetail(pos), 0x10u);
    // A detail of all ones with code 0 must stay 4294967295 and not turn into -1.
    EXPECT_EQ(makeStreamResult(0, 0xFFFFFFFFu), 0xFFFFFFFFLL);
}

// Records which slot ran; every slot is reached through a ZQIO pointer.
class SlotRecorder : public ZQIO {
  public:
    // The log is borrowed and must outlive the recorder, because the destructor still appends to
    // it.
    explicit SlotRecorder(std::string* log) : log_(log) {}
    ~SlotRecorder() override { *log_ += "~"; }
    LONGLONG Seek(LONG, LONGLONG) override { return hit("Seek", 1); }
    LONGLONG Read(void*, ULONG) override { return hit("Read", 2); }
    LONGLONG Write(const void*, ULONG) override { return hit("Write", 3); }
    // A pointer result cannot carry the slot number, so for the two buffer calls only the log
    // shows which override ran.
    const BYTE* GetReadBuffer(LONG, LONGLONG, ULONG, LONGLONG*) override {
        hit("GetReadBuffer", 4);
        return nullptr;
    }
    BYTE* GetWriteBuffer(LONG, LONGLONG, ULONG, LONGLONG*) override {
        hit("GetWriteBuffer", 5);
        return nullptr;
    }
    LONGLONG RandomRead(void*, ULONG, LONG, LONGLONG) override { return hit("RandomRead", 6); }
    LONGLONG CopyFrom(ZQIO*, LONG, LONGLONG, LONGLONG) override { return hit("CopyFrom", 7); }
    LONGLONG SetNewSize(LONGLONG) override { return hit("SetNewSize", 8); }
    LONGLONG Collapse() override { return hit("Collapse", 9); }
    LONGLONG FreeTempBuffers() override { return hit("FreeTempBuffers", 10); }
    LONGLONG SetAvaibleSize(ULONG) override { return hit("SetAvaibleSize", 11); }
    ULONG GetAvaibleSize() override { return static_cast<ULONG>(hit("GetAvaibleSize", 12)); }
    LONGLONG Close() override { return hit("Close", 13); }
    ZQIO_InternalType GetType() override {
        hit("GetType", 14);
        return iotIStreamBlock;
    }

  private:
    // Returns the number it was given, so a caller can check the slot by the result as well as by
    // the log.
    LONGLONG hit(const char* name, LONGLONG slot) {
        *log_ += name;
        *log_ += ";";
        return slot;
    }
    std::string* log_;
};

TEST(ZQIO, EachVirtualOperationRunsItsOwnSlot) {
    std::string log;
    ZQIO* io = new SlotRecorder(&log);
    ASSERT_NE(io, nullptr);
    BYTE b = 0;
    LONGLONG r = 0;
    EXPECT_EQ(io->Seek(0, 0), 1);
    EXPECT_EQ(io->Read(&b, 1), 2);
    EXPECT_EQ(io->Write(&b, 1), 3);
    EXPECT_EQ(io->GetReadBuffer(0, 0, 1, &r), nullptr);
    EXPECT_EQ(io->GetWriteBuffer(0, 0, 1, &r), nullptr);
    EXPECT_EQ(io->RandomRead(&b, 1, 0, 0), 6);
    // Passing the stream as its own source is harmless here, since the recorder ignores its
    // arguments.
    EXPECT_EQ(io->CopyFrom(io, 0, 0, 1), 7);
    EXPECT_EQ(io->SetNewSize(1), 8);
    EXPECT_EQ(io->Collapse(), 9);
    EXPECT_EQ(io->FreeTempBuffers(), 10);
    EXPECT_EQ(io->SetAvaibleSize(1), 11);
    EXPECT_EQ(io->GetAvaibleSize(), 12u);
    EXPECT_EQ(io->Close(), 13);
    EXPECT_EQ(io->GetType(), iotIStreamBlock);
    delete io; // through the interface: the implementation's destructor runs
    EXPECT_EQ(log, "Seek;Read;Write;GetReadBuffer;GetWriteBuffer;RandomRead;CopyFrom;"
                   "SetNewSize;Collapse;FreeTempBuffers;SetAvaibleSize;GetAvaibleSize;"
                   "Close;GetType;~");
}

// The table index of a virtual member, read from its member-pointer
// representation (both targets use the Itanium C++ ABI: the pointer word holds
// 1 + the byte offset of the slot).
template <typename M> std::ptrdiff_t slotIndex(M member) {
    // An Itanium member pointer is two words, the function word and the adjustment of this. An ABI
    // with another size stops here at compile time.
    static_assert(sizeof(M) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer");
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof(words));
    // Slot offsets are multiples of the pointer size, so the added 1 is the whole remainder.
    EXPECT_EQ(words[0] % static_cast<std::ptrdiff_t>(sizeof(void*)), 1);
    // With 8-byte pointers, a first word of 17 means byte offset 16, which is slot 2.
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(ZQIO, VirtualOperationsSitInTheDocumentedTableSlots) {
    // The destructor takes the first entries (two in this ABI: complete and
    // deleting), then the operations follow in their documented order.
    const std::vector<std::ptrdiff_t> slots = {
        slotIndex(&ZQIO::Seek),           slotIndex(&ZQIO::Read),
        slotIndex(&ZQIO::Write),          slotIndex(&ZQIO::GetReadBuffer),
        slotIndex(&ZQIO::GetWriteBuffer), slotIndex(&ZQIO::RandomRead),
        slotIndex(&ZQIO::CopyFrom),       slotIndex(&ZQIO::SetNewSize),
        slotIndex(&ZQIO::Collapse),       slotIndex(&ZQIO::FreeTempBuffers),
        slotIndex(&ZQIO::SetAvaibleSize), slotIndex(&ZQIO::GetAvaibleSize),
        slotIndex(&ZQIO::Close),          slotIndex(&ZQIO::GetType),
    };
    // Seek is expected at index 2 and GetType, the fourteenth, at 15. A virtual member inserted or
    // moved in between shifts the later ones and fails here with its position.
    for (std::size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i + 2)) << i;
}

TEST(ZQIO, NewStreamHasEveryFieldZero) {
    std::string log;
    // The recorder's constructor sets only its log pointer, so the zeros read below come from the
    // base class.
    SlotRecorder s(&log);
    EXPECT_EQ(s.GetCurPos(), 0);
    EXPECT_EQ(s.GetTotalSize(), 0);
    EXPECT_EQ(s.GetDataSize(), 0);
    EXPECT_EQ(s.GetAccessFlags(), 0u);
}

} // namespace
