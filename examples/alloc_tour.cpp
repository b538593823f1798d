// A short tour of the docrt memory manager: where blocks go, how they grow,
// and how the pools give memory back; then what the platform probe found and
// how a result code reads as text.
#include <docrt/docrt.h>

#include <cstdio>

namespace {

// Takes only a live block from the memory manager, since it reads in front of the pointer: the
// marker word at -4 and, for a block with a header, the store byte at -16. The marker is tested
// first because a pooled block has no such header to read.
const char* storeName(const void* block) {
    // The 32-bit word in front of every block is 0xFFFFFFFF for a block with
    // a header; its first byte then names the store.
    const auto* bytes = static_cast<const unsigned char*>(block);
    ULONG marker;
    mki_CopyMemory(&marker, bytes - 4, 4);
    if (marker != 0xFFFFFFFFu) return "small-block pool";
    switch (bytes[-16]) {
    case 1:
        return "process heap";
    case 2:
        return "local memory";
    case 3:
        return "virtual memory";
    default:
        return "unknown";
    }
}

} // namespace

int main() {
    std::printf("docrt memory manager tour\n\n");
    // Neighbouring sizes such as 1024 and 1025, or 65519 and 65520, show whether one more byte
    // changes the store. Size 0 must yield a block too, as null counts as failure below.
    const ULONG sizes[] = {0, 16, 1024, 1025, 65519, 65520, 1u << 20};
    for (ULONG size : sizes) {
        void* block = MKallocI(size, 255);
        if (!block) {
            std::printf("  MKallocI(%lu, 255) failed\n", static_cast<unsigned long>(size));
            return 1;
        }
        // The store is read before MKfree, while the bytes in front of the block are still valid.
        std::printf("  MKallocI(%7lu, automatic) -> %s\n", static_cast<unsigned long>(size),
                    storeName(block));
        MKfree(block);
    }

    std::printf("\nGrowing a 10-byte pooled block:\n");
    auto* text = static_cast<char*>(MKallocI(10, 255));
    // Six bytes are the five letters and the terminator, so the text can be printed after both
    // reallocations.
    mki_CopyMemory(text, "docrt", 6);
    // The block may stay or move, so from here on only the returned pointer is used; text serves
    // just for the comparison.
    void* same = MKreallocI(text, 12, 0);
    std::printf("  to 12 bytes: %s\n", same == text ? "same block" : "moved");
    auto* grown = static_cast<char*>(MKreallocI(same, 2000, 0));
    std::printf("  to 2000 bytes: moved to %s, text still \"%s\", byte 1999 is %d\n",
                storeName(grown), grown, grown[1999]);
    MKfree(grown);

    std::printf("\nA thousand 64-byte blocks, freed, then the pools trimmed:\n");
    void* blocks[1000];
    for (void*& b : blocks)
        b = MKallocI(64, 255);
    for (void* b : blocks)
        MKfree(b);
    // Comes after the frees, since trimming can only give back pool memory that no live block
    // occupies.
    MKOptimizeSmallBlockUsage(0);
    auto* again = static_cast<unsigned char*>(MKallocI(64, 255));
    static const unsigned char zeros[64] = {};
    again[0] = 0; // the block is ours; compare it against zeros
    std::printf("  a new 64-byte block after trimming is zero-filled: %s\n",
                mki_CompareMemory(again, zeros, 64) == 0 ? "yes" : "no");
    MKfree(again);

    const char pattern[] = "abc";
    // One byte more than the fill writes, so the last zero ends the string: ten bytes of the
    // pattern read abcabcabca.
    char filled[11] = {};
    mki_PatternFillMemory(filled, 10, pattern, 3);
    std::printf("\nPattern fill of 10 bytes with \"abc\": %s\n", filled);

    std::printf("\nPlatform probe:\n");
    std::printf("  cpu family %ld, model %ld, capabilities 0x%lX (SSE %s, SSE2 %s)\n",
                static_cast<long>(cpu_family), static_cast<long>(cpu_model),
                static_cast<unsigned long>(cpu_capabilities),
                (cpu_capabilities & docrt::kCpuHasSse) ? "yes" : "no",
                (cpu_capabilities & docrt::kCpuHasSse2) ? "yes" : "no");
    std::printf("  os version %lu.%lu build %lu, platform %lu, features 0x%lX\n",
                static_cast<unsigned long>(os_ver.dwMajorVersion),
                static_cast<unsigned long>(os_ver.dwMinorVersion),
                static_cast<unsigned long>(os_ver.dwBuildNumber),
                static_cast<unsigned long>(os_ver.dwPlatformId),
                static_cast<unsigned long>(os_featuresFlags));
    std::printf("  allocation granularity %ld\n", static_cast<long>(os_AllocationGranuality));

    // Registering any facility enters the built-in ones.
    static const char tourName[] = "Tour";
    // With a null table the facility has only a name. That name is static because the registry
    // keeps the pointer, not a copy, until the facility is removed.
    RegisterFacilityErrorInfo(400, nullptr, 0, tourName);
    const ECode code = docrt::kErrIOInvalidSeekMode;
    char severity[16], facility[64], message[128];
    FormatError(code, errLookupSeverity, severity, sizeof severity);
    FormatError(code, errLookupFacility, facility, sizeof facility);
    FormatError(code, errLookupMessage, message, sizeof message);
    // Going through the 32-bit ULONG first keeps a set top bit from spreading into extra hex
    // digits where unsigned long is wider.
    std::printf("\nResult code 0x%08lX: %s, %s, \"%s\"\n",
                static_cast<unsigned long>(static_cast<ULONG>(code)), severity, facility, message);
    UnRegisterFacilityErrorInfo(400);
    return 0;
}
