// A short tour of the docrt API, the code the README quotes: allocate memory,
// turn a result code into text, use a stream, lock a frame buffer and copy
// one frame buffer into another with progress.
#include <docrt/docrt.h>

#include <cstdio>

namespace {

// Prints the three texts of a result code.
void printCode(ECode code) {
    char severity[16], facility[64], message[128];
    FormatError(code, errLookupSeverity, severity, sizeof severity);
    FormatError(code, errLookupFacility, facility, sizeof facility);
    LONG n = FormatError(code, errLookupMessage, message, sizeof message);
    while (n > 1 && (message[n - 2] == '\n' || message[n - 2] == '\r'))
        message[--n - 1] = 0; // system texts end in a line break
    std::printf("0x%08lX: %s, %s: %s\n", static_cast<unsigned long>(static_cast<ULONG>(code)),
                severity, facility, message);
}

// A host's progress function: event 1 start (value = total), 2 progress
// (value = position), 3 finish.
LONG onProgress(ULONG event, ULONG value, LONG_PTR user) {
    std::printf("  %s event %lu, value %lu\n", reinterpret_cast<const char*>(user),
                static_cast<unsigned long>(event), static_cast<unsigned long>(value));
    return 1;
}

int allocate() {
    // Blocks come zero-filled; 255 lets the memory manager choose the store.
    char* text = static_cast<char*>(MKallocI(64, 255));
    if (text == nullptr) return 1;
    mki_CopyMemory(text, "docrt", 6);
    char* longer = static_cast<char*>(MKreallocI(text, 4096, 0)); // keeps the text
    if (longer == nullptr) {
        MKfree(text);
        return 1;
    }
    std::printf("%s, byte 4095 is %d\n", longer, longer[4095]);
    MKfree(longer);
    return 0;
}

void formatError() {
    // The first registration also enters the built-in facilities.
    static const ZQ_ECodeDescription kHostCodes[] = {{1, "Page not found"}};
    RegisterFacilityErrorInfo(400, kHostCodes, 1, "My host");
    printCode(docrt::kErrIOInvalidSeekPos);                     // the library's
    printCode(docrt::makeECode(docrt::kSeverityError, 400, 1)); // the host's
    printCode(docrt::osErrorCode(ERROR_ACCESS_DENIED));         // the system's
}

int stream() {
    DSizedMemoryBlock block; // a growable in-memory stream
    LONGLONG result = block.Create(0, 0);
    if (docrt::streamFailed(result)) return 1;
    block.Write("hello, stream", 13);
    char word[7] = {}; // six letters and the terminator
    block.Seek(docrt::kSeekFromStart, 7);
    block.Read(word, 6); // "stream"
    // Too much: nothing is read; the high half is the code, the low half the
    // bytes that were available.
    result = block.Read(word, 6);
    std::printf("read \"%s\", then code 0x%08lX with %lu bytes left\n", word,
                static_cast<unsigned long>(static_cast<ULONG>(docrt::streamResultCode(result))),
                static_cast<unsigned long>(docrt::streamResultDetail(result)));
    // Borrow bytes in place instead of copying them.
    const BYTE* bytes = block.GetReadBuffer(docrt::kSeekFromStart, 0, 5, &result);
    if (bytes != nullptr) std::printf("borrowed \"%.5s\"\n", reinterpret_cast<const char*>(bytes));
    return 0;
}

int lockFrameBuffer(DMemFrameBuffer& image) {
    // 64 x 32 pixels of 8 bits, rows aligned to 4 bytes.
    if (ECode code = image.InitStore(64, 32, 8, 4)) {
        printCode(code);
        return 1;
    }
    const RECT rect{8, 4, 24, 12}; // right and bottom exclusive
    DBitsData pixels{};
    if (ECode code = image.LockRect(rect, fbLockWrite, pixels)) {
        printCode(code);
        return 1;
    }
    for (ULONG y = 0; y < pixels.height; ++y)
        mki_FillMemory(pixels.bits + y * pixels.stride, pixels.width, 0xFF);
    image.UnlockRect(pixels);
    // Locks may not overlap: while row 5 is held, the rectangle is refused.
    DBitsData row{};
    LONG rowCode = 0;
    if (image.LockRow(5, fbLockRead, row, rowCode) != nullptr) {
        printCode(image.LockRect(rect, fbLockRead, pixels)); // kErrFBRectanglesIntersect
        image.UnlockRow(row);
    }
    return 0;
}

int copyWithProgress(DMemFrameBuffer& image) {
    DMemFrameBuffer copy;
    DCallback progress;
    progress.SetExtCallBack(onProgress, reinterpret_cast<LONG_PTR>("copy"));
    if (ECode code = copy.Copy(&image, progress, 1)) { // Start, a Tick per block, Finish
        printCode(code);
        return 1;
    }
    std::printf("copied %lu x %lu pixels\n", static_cast<unsigned long>(copy.GetWidth()),
                static_cast<unsigned long>(copy.GetHeight()));
    return 0;
}

} // namespace

int main() {
    DMemFrameBuffer image;
    formatError();
    if (allocate() || stream() || lockFrameBuffer(image) || copyWithProgress(image)) return 1;
    UnRegisterFacilityErrorInfo(400);
    return 0;
}
