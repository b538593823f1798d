// The memory manager and the memory routine table from the host's side.
#include "host_sections.h"

#include <stdio.h>
#include <string.h>

namespace host {
namespace {

// The 16-byte header in front of a heap, local or virtual block.
struct Header {
    // Store number, byte 0 of the header. In the cases below it is 1, 2 or 3; a pooled block has
    // no such header, so 0 stands for the pool there.
    unsigned kind;
    // Bit 0 of the 16-bit word at offset 2: 1 when the library chose the store itself, 0 when the
    // caller named it.
    unsigned automatic;
    // Bytes the caller asked for, without the header; it can be 0.
    ULONG requested;
    // Bytes taken from the store, header included, so at least requested + 16.
    ULONG obtained;
    // 0xFFFFFFFF, the last word before the block and the one pooled() tests first.
    ULONG mark;
};

// Copies the header fields out of the 16 bytes before the block. The block must not be null and
// pooled() must have said false, because the bytes before a pooled block are not laid out this
// way.
Header headerOf(const void* block) {
    const unsigned char* h = static_cast<const unsigned char*>(block) - 16;
    Header header;
    header.kind = h[0];
    header.automatic = fieldAt<WORD>(h, 2) & 1u;
    header.requested = fieldAt<ULONG>(h, 4);
    header.obtained = fieldAt<ULONG>(h, 8);
    header.mark = fieldAt<ULONG>(h, 12);
    return header;
}

// The documented test: the 32-bit word in front of a block is 0xFFFFFFFF
// for a block with a header; for a pooled block it is the chunk's address,
// or on 64-bit targets its high half, which is 0 for a chunk below 4 GiB (as
// Windows x64 often places them). So only the full pointer in front of a
// pooled block tells a real chunk from a stray zero.
bool pooled(const void* block) {
    // This test has to come first. On a 64-bit target the pointer read below would cover the
    // obtained and mark fields of a header block, which are not zero either, so such a block would
    // pass for a pooled one.
    if (fieldBefore<ULONG>(block) == 0xFFFFFFFFu) return false;
    return fieldBefore<const void*>(block) != nullptr;
}

// True when the first size bytes are all 0; a size of 0 gives true without reading the block.
bool allZero(const void* block, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// "store 2 automatic" for a header block, "pool" for a pooled one.
void sayBlock(const char* what, const void* block) {
    if (block == nullptr) {
        say("memory: %s -> null", what);
    } else if (pooled(block)) {
        say("memory: %s -> pool", what);
    } else {
        const Header h = headerOf(block);
        say("memory: %s -> store %u%s, size %lu", what, h.kind, h.automatic ? " automatic" : "",
            static_cast<unsigned long>(h.requested));
    }
}

// ---------------------------------------------------------------------------
// Host routines that count their calls and do the work themselves.
int copyCalls, moveCalls, fillCalls, zeroCalls, compareCalls, patternCalls;
// Start addresses handed to hostZero, in call order. freedByLibrary resets the count before each
// use and searches the list afterwards.
const void* zeroed[32];
int zeroedCount;

void DOCRT_CDECL hostCopy(void* dest, const void* src, ULONG size) {
    ++copyCalls;
    memmove(dest, src, size);
}
void DOCRT_CDECL hostMove(void* dest, const void* src, ULONG size) {
    ++moveCalls;
    memmove(dest, src, size);
}
void DOCRT_CDECL hostFill(void* dest, ULONG size, BYTE value) {
    ++fillCalls;
    memset(dest, value, size);
}
void DOCRT_CDECL hostZero(void* dest, ULONG size) {
    ++zeroCalls;
    // The list stops at 32 entries so it cannot overrun. Later blocks are still zeroed, but their
    // addresses are not kept and freedByLibrary will not find them.
    if (zeroedCount < 32) zeroed[zeroedCount++] = dest;
    memset(dest, 0, size);
}
LONG DOCRT_CDECL hostCompare(const void* first, const void* second, ULONG size) {
    ++compareCalls;
    const int r = memcmp(first, second, size);
    // The sign is the reverse of memcmp's, to match the library's default: a smaller first operand
    // gives 1. For 0x41 against 0x42 memcmp is negative, so the result is 1.
    return r < 0 ? 1 : r > 0 ? -1 : 0;
}
void DOCRT_CDECL hostPattern(void* dest, ULONG size, const void* pattern, ULONG patternSize) {
    ++patternCalls;
    // Byte i takes pattern byte i % patternSize, so "xy" over 4 bytes gives "xyxy". An empty
    // pattern writes zeros, which also keeps the modulo from dividing by 0.
    for (ULONG i = 0; i < size; ++i)
        static_cast<BYTE*>(dest)[i] =
            patternSize ? static_cast<const BYTE*>(pattern)[i % patternSize] : 0;
}

} // namespace

// Tells whether destroy(object) released the block through the library's pool. It relies on MKfree
// zero-filling a pooled block through mki_ZeroMemory: hostZero stands in the table during the call
// and notes each address. A null block means the object itself.
bool freedByLibrary(void* object, void (*destroy)(void*), const void* block) {
    if (block == nullptr) block = object;
    const MKZeroMemoryRoutine saved = mki_ZeroMemory;
    zeroedCount = 0;
    mki_ZeroMemory = hostZero;
    destroy(object);
    mki_ZeroMemory = saved;
    // Only addresses are compared, since the block may already be freed and must not be read. The
    // match is on the exact start of a zeroed range, not on a range that merely contains the
    // block.
    for (int i = 0; i < zeroedCount; ++i)
        if (zeroed[i] == block) return true;
    return false;
}

// ---------------------------------------------------------------------------
void runMemory() {
    beginSection("memory");
    // Placement by the store byte of the flags, and the automatic rule.
    void* empty = MKallocI(0, 255);
    sayBlock("MKallocI(0, 255)", empty);
    // A request for 0 bytes still gives a real pooled block, with at least 4 readable zero bytes.
    HOST_CHECK(empty != nullptr && pooled(empty) && allZero(empty, 4));
    void* heap0 = MKallocI(0, 1);
    sayBlock("MKallocI(0, 1)", heap0);
    HOST_CHECK(heap0 != nullptr && headerOf(heap0).kind == 1 && headerOf(heap0).requested == 0);
    HOST_CHECK(heap0 != nullptr && headerOf(heap0).mark == 0xFFFFFFFFu);
    struct Case {
        ULONG size, flags;
        unsigned kind; // 0: pooled
        unsigned automatic;
    };
    // The rows sit on the limits of automatic placement. With flags 255, 1024 bytes is the last
    // pooled size; 65519 + 16 header bytes is 65535 and stays in store 2, while 65520 + 16 reaches
    // 65536 and goes to store 3. Flags 4 pools 100 bytes but places 2000 automatically.
    static const Case kCases[] = {
        {1024, 255, 0, 0},  {1025, 255, 2, 1}, {65519, 255, 2, 1},
        {65520, 255, 3, 1}, {100, 1, 1, 0},    {100, 2, 2, 0},
        {100, 3, 3, 0},     {100, 4, 0, 0},    {2000, 4, 2, 1},
    };
    for (const Case& c : kCases) {
        void* block = MKallocI(c.size, c.flags);
        char what[48];
        // Two 32-bit values of ten digits each make 32 characters and a terminator, so 48 is
        // enough for any row.
        sprintf(what, "MKallocI(%lu, %lu)", static_cast<unsigned long>(c.size),
                static_cast<unsigned long>(c.flags));
        sayBlock(what, block);
        HOST_CHECK(block != nullptr && allZero(block, c.size));
        if (block == nullptr) continue;
        if (c.kind == 0) {
            HOST_CHECK(pooled(block));
        } else {
            const Header h = headerOf(block);
            HOST_CHECK(h.kind == c.kind && h.automatic == c.automatic && h.requested == c.size);
            HOST_CHECK(h.mark == 0xFFFFFFFFu && h.obtained >= c.size + 16);
            // Store 3 rounds size plus header up to whole 4096-byte pages: 65520 + 16 is exactly
            // 65536, while 100 + 16 takes 4096.
            if (c.kind == 3) HOST_CHECK(h.obtained == ((c.size + 16 + 4095) / 4096) * 4096);
        }
        MKfree(block);
    }
    HOST_CHECK(MKallocI(10, 0) == nullptr);
    HOST_CHECK(MKallocI(10, 7) == nullptr);
    // Adding the 16-byte header to 0xFFFFFFF8 wraps to 8 in 32 bits, so the request has to be
    // refused rather than served with a tiny block.
    HOST_CHECK(MKallocI(0xFFFFFFF8u, 1) == nullptr);
    MKfree(empty);
    MKfree(heap0);
    MKfree(nullptr);

    // A freed pooled block is the next one of its class, zero-filled.
    char* first = static_cast<char*>(MKallocI(40, 255));
    memcpy(first, "pooled text", 12);
    MKfree(first);
    char* again = static_cast<char*>(MKallocI(40, 255));
    // The text written before the free makes the zero check meaningful: it would show up here if
    // the block came back uncleared.
    HOST_CHECK(again == first && allZero(again, 40));
    say("memory: a freed pooled block comes back zero-filled: %s",
        again == first && allZero(again, 40) ? "yes" : "no");

    // Pool resizes.
    char* ten = static_cast<char*>(MKallocI(10, 255));
    memcpy(ten, "0123456789", 10);
    char* twelve = static_cast<char*>(MKreallocI(ten, 12, 0));
    HOST_CHECK(twelve == ten);
    char* thirteen = static_cast<char*>(MKreallocI(twelve, 13, 0));
    HOST_CHECK(thirteen != nullptr && thirteen != twelve && pooled(thirteen));
    // The move carries over the ten old bytes and zeroes the three new ones.
    HOST_CHECK(thirteen != nullptr && memcmp(thirteen, "0123456789\0\0\0", 13) == 0);
    say("memory: pooled 10 -> 12 bytes stays, -> 13 moves keeping \"%.10s\"",
        thirteen ? thirteen : "");
    // A resize to 0 does not free. The same block comes back with byte 0 kept and the other 12
    // cleared, so it still needs MKfree.
    char* kept = static_cast<char*>(MKreallocI(thirteen, 0, 0));
    HOST_CHECK(kept == thirteen && kept[0] == '0' && allZero(kept + 1, 12));
    say("memory: pooled 13 -> 0 bytes stays and keeps its first byte '%c'", kept ? kept[0] : '?');
    MKfree(kept);
    MKfree(again);

    // Resizes of blocks with a header.
    char* heap = static_cast<char*>(MKallocI(2000, 1));
    heap[1999] = 'h';
    // The size is unchanged, but flags 255 ask for automatic placement, and 2000 bytes then belong
    // in store 2, so the block must move. The last byte, 1999, shows that the whole content was
    // copied.
    char* moved = static_cast<char*>(MKreallocI(heap, 2000, 255));
    HOST_CHECK(moved != nullptr && moved != heap && moved[1999] == 'h');
    sayBlock("MKreallocI(heap 2000, 2000, 255)", moved);
    HOST_CHECK(moved != nullptr && headerOf(moved).kind == 2 && headerOf(moved).automatic == 1);
    MKfree(moved);

    char* big = static_cast<char*>(MKallocI(100000, 3));
    // 100000 + 16 needs 25 pages of 4096 bytes, which is 102400.
    HOST_CHECK(big != nullptr && headerOf(big).obtained == 102400);
    // This offset lies past the 50000 bytes of the next resize, so the byte shows whether
    // shrinking in place clears the tail.
    big[60000] = 'v';
    char* inPlace = static_cast<char*>(MKreallocI(big, 50000, 0));
    HOST_CHECK(inPlace == big && headerOf(inPlace).obtained == 102400);
    // 90000 + 16 still fits in the 102400 bytes obtained, so nothing moves. Callers cannot count
    // on regrown bytes being zero here.
    char* regrown = static_cast<char*>(MKreallocI(inPlace, 90000, 0));
    HOST_CHECK(regrown == big && regrown[60000] == 'v'); // not zeroed when kept in place
    // The low byte names store 3 again and bit 31 forces a new block: 50000 + 16 rounds up to 13
    // pages, 53248 bytes.
    char* shrunk = static_cast<char*>(MKreallocI(regrown, 50000, 0x80000003u));
    HOST_CHECK(shrunk != nullptr && shrunk != big && headerOf(shrunk).obtained == 53248);
    say("memory: virtual 100000 -> 50000 stays (obtained %lu); with bit 31 it moves (obtained "
        "%lu)",
        static_cast<unsigned long>(102400),
        static_cast<unsigned long>(shrunk ? headerOf(shrunk).obtained : 0));
    MKfree(shrunk);

    char* automatic = static_cast<char*>(MKallocI(100000, 255));
    // Unlike the block placed in store 3 by request, an automatic one is placed afresh by its new
    // size, and 50000 is below the 65520 limit, so it moves to store 2.
    char* toLocal = static_cast<char*>(MKreallocI(automatic, 50000, 0));
    sayBlock("MKreallocI(automatic virtual 100000, 50000, 0)", toLocal);
    HOST_CHECK(toLocal != nullptr && headerOf(toLocal).kind == 2 && headerOf(toLocal).automatic);
    MKfree(toLocal);
    // With no old block this is a plain allocation. Flags of 0 are accepted here, though MKallocI
    // refuses them.
    void* fromNull = MKreallocI(nullptr, 30, 0); // MKallocI(30, 255)
    HOST_CHECK(fromNull != nullptr && pooled(fromNull));
    MKfree(fromNull);

    // Releasing wholly free chunks keeps every block still in use.
    char* keep = static_cast<char*>(MKallocI(700, 255));
    char* drop = static_cast<char*>(MKallocI(700, 255));
    memcpy(keep, "still here", 11);
    MKfree(drop);
    MKOptimizeSmallBlockUsage(0);
    // The text must survive the release call, which may give back only chunks with no block in
    // use.
    HOST_CHECK(strcmp(keep, "still here") == 0);
    MKfree(keep);
    MKOptimizeSmallBlockUsage(0);
    char* fresh = static_cast<char*>(MKallocI(700, 255));
    HOST_CHECK(fresh != nullptr && pooled(fresh) && allZero(fresh, 700));
    MKfree(fresh);
    say("memory: MKOptimizeSmallBlockUsage keeps blocks in use and pools serve again");
    endSection();
}

// ---------------------------------------------------------------------------
void runRoutines() {
    beginSection("routines");
    // The entries found at the start are kept for two uses: to check that
    // MKSetOptimizedMemoryRoutines changes nothing, and to restore the table after the host's
    // routines have been in it.
    const MKCopyMemoryRoutine copy = mki_CopyMemory;
    const MKCopyMemoryRoutine move = mki_MoveMemory;
    const MKFillMemoryRoutine fill = mki_FillMemory;
    const MKZeroMemoryRoutine zero = mki_ZeroMemory;
    const MKCompareMemoryRoutine compare = mki_CompareMemory;
    const MKPatternFillMemoryRoutine pattern = mki_PatternFillMemory;
    HOST_CHECK(copy && move && fill && zero && compare && pattern);
    MKSetOptimizedMemoryRoutines();
    HOST_CHECK(mki_CopyMemory == copy && mki_MoveMemory == move && mki_FillMemory == fill &&
               mki_ZeroMemory == zero && mki_CompareMemory == compare &&
               mki_PatternFillMemory == pattern);

    // The defaults.
    char buffer[32];
    for (ULONG n = 0; n <= 6; ++n) {
        memset(buffer, '.', sizeof buffer);
        mki_CopyMemory(buffer, "abcdef", n);
        // The byte just after the copy must still be a dot, so an overrun by one shows: for n = 3
        // the buffer starts "abc.".
        HOST_CHECK(memcmp(buffer, "abcdef", n) == 0 && buffer[n] == '.');
    }
    memset(buffer, '.', sizeof buffer);
    mki_CopyMemory(buffer, "abcdef", 0xFFFFFFFFu); // refused, one diagnostic line
    HOST_CHECK(buffer[0] == '.');
    strcpy(buffer, "abcd");
    // Source and destination overlap. Copying upward byte by byte would spread the first letter
    // and give "aaaa".
    mki_MoveMemory(buffer + 1, buffer, 3);
    say("routines: move of 3 bytes onto itself shifted by one: \"%s\"", buffer);
    HOST_CHECK(strcmp(buffer, "aabc") == 0);
    strcpy(buffer, "0123456789");
    // The overlap runs the other way, so here a copy that starts at the high end would spoil the
    // source. The last two characters, "89", are left as they were.
    mki_MoveMemory(buffer, buffer + 2, 8);
    HOST_CHECK(strcmp(buffer, "2345678989") == 0);
    mki_FillMemory(buffer, 4, 'x');
    HOST_CHECK(memcmp(buffer, "xxxx6", 5) == 0);
    mki_ZeroMemory(buffer, 3);
    HOST_CHECK(buffer[0] == 0 && buffer[2] == 0 && buffer[3] == 'x');
    const BYTE a = 0x41, b = 0x42;
    say("routines: compare A with B %ld, B with A %ld, A with A %ld, size 0 %ld",
        static_cast<long>(mki_CompareMemory(&a, &b, 1)),
        static_cast<long>(mki_CompareMemory(&b, &a, 1)),
        static_cast<long>(mki_CompareMemory(&a, &a, 1)),
        static_cast<long>(mki_CompareMemory(&a, &b, 0)));
    HOST_CHECK(mki_CompareMemory(&a, &b, 1) == 1 && mki_CompareMemory(&b, &a, 1) == -1);
    HOST_CHECK(mki_CompareMemory(&a, &a, 1) == 0 && mki_CompareMemory(&a, &b, 0) == 0);
    {
        alignas(4) BYTE left[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        alignas(4) BYTE right[12] = {1, 2, 3, 4, 5, 9, 0, 0, 0, 0, 0, 0};
        // Byte 5 is 6 against 9, so the first operand is smaller and the result is 1. The bytes
        // after it are larger on the left, so comparing whole little-endian words would give the
        // opposite sign.
        HOST_CHECK(mki_CompareMemory(left, right, 12) == 1); // decided at byte 5
        HOST_CHECK(mki_CompareMemory(left, right, 5) == 0);
    }
    memset(buffer, 0, sizeof buffer);
    mki_PatternFillMemory(buffer, 10, "abc", 3);
    say("routines: pattern abc over 10 bytes: \"%s\"", buffer);
    HOST_CHECK(strcmp(buffer, "abcabcabca") == 0);
    memset(buffer, 0, sizeof buffer);
    mki_PatternFillMemory(buffer, 5, "0123456789AB", 12);
    HOST_CHECK(strcmp(buffer, "01234") == 0);
    mki_PatternFillMemory(buffer, 5, "z", 1);
    HOST_CHECK(strcmp(buffer, "zzzzz") == 0);
    // An empty pattern zero-fills the 3 bytes and leaves the fourth alone.
    mki_PatternFillMemory(buffer, 3, "q", 0);
    HOST_CHECK(allZero(buffer, 3) && buffer[3] == 'z');

    // Host routines stored in the table: the library's own work goes
    // through them, until the defaults are stored back.
    copyCalls = moveCalls = fillCalls = zeroCalls = compareCalls = patternCalls = 0;
    mki_CopyMemory = hostCopy;
    mki_MoveMemory = hostMove;
    mki_FillMemory = hostFill;
    mki_ZeroMemory = hostZero;
    mki_CompareMemory = hostCompare;
    mki_PatternFillMemory = hostPattern;
    HOST_CHECK(mki_CopyMemory == hostCopy && mki_PatternFillMemory == hostPattern);
    int copies = 0, moves = 0, fills = 0, zeros = 0;
    {
        DString text;
        text.Copy("copied by the host's routine");
        copies = copyCalls;
        BYTE block[32] = {};
        DFixedMemoryBlock stream;
        stream.Create(block, sizeof block, docrt::kStreamReadWrite);
        // The count is taken after Create, so only copies made by Write itself can raise it.
        const int before = copyCalls;
        stream.Write("through the table", 17);
        HOST_CHECK(copyCalls > before && memcmp(block, "through the table", 17) == 0);
        copies = copyCalls;
        DString padded("   trim me");
        const int movesBefore = moveCalls;
        padded.Trim();
        moves = moveCalls - movesBefore;
        HOST_CHECK(strcmp(padded, "trim me") == 0);
        padded.FillChar('-', 5);
        fills = fillCalls;
        HOST_CHECK(strcmp(padded, "-----") == 0);
        void* pooledBlock = MKallocI(24, 255);
        // Counted around MKfree alone, because the zero-fill of a released pooled block is the
        // effect freedByLibrary depends on.
        const int zerosBefore = zeroCalls;
        MKfree(pooledBlock);
        zeros = zeroCalls - zerosBefore;
        HOST_CHECK(text.GetLength() == 28);
    }
    // The table entries the library never calls are the host's to use.
    BYTE c1 = 1, c2 = 2;
    // A count of exactly 1 also shows that the string, stream and pool work above made no compare
    // call of its own.
    HOST_CHECK(mki_CompareMemory(&c1, &c2, 1) == 1 && compareCalls == 1);
    mki_PatternFillMemory(buffer, 4, "xy", 2);
    HOST_CHECK(patternCalls == 1 && memcmp(buffer, "xyxy", 4) == 0);
    // All six defaults go back before the next checks; a host routine left in the table would go
    // on counting in later sections.
    mki_CopyMemory = copy;
    mki_MoveMemory = move;
    mki_FillMemory = fill;
    mki_ZeroMemory = zero;
    mki_CompareMemory = compare;
    mki_PatternFillMemory = pattern;
    say("routines: host routines used by the library: copy %s, move %s, fill %s, zero %s",
        copies >= 2 ? "yes" : "no", moves >= 1 ? "yes" : "no", fills >= 1 ? "yes" : "no",
        zeros >= 1 ? "yes" : "no");
    HOST_CHECK(copies >= 2 && moves >= 1 && fills >= 1 && zeros >= 1);

    // The default pattern fill builds its result with the copy pointer.
    copyCalls = 0;
    mki_CopyMemory = hostCopy;
    memset(buffer, 0, sizeof buffer);
    // Calls the saved default directly, with only the copy entry replaced, so each counted call
    // comes from the pattern fill.
    pattern(buffer, 10, "abc", 3);
    mki_CopyMemory = copy;
    say("routines: the default pattern fill of 10 bytes made %d copies through the host's copy",
        copyCalls);
    // One copy per repeat would take four calls (3, 3, 3 and 1 bytes). Three calls fit a filled
    // part that doubles: 3, then 3, then the last 4.
    HOST_CHECK(copyCalls == 3 && strcmp(buffer, "abcabcabca") == 0);
    {
        // With the default back in place, building a string must leave the host's counter
        // untouched.
        const int before = copyCalls;
        DString text("after restoring");
        HOST_CHECK(copyCalls == before && text.GetLength() == 15);
    }
    endSection();
}

} // namespace host
