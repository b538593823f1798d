// docrt host conformance program: a host application written against the
// library's public headers and its import (or shared) library only, with no
// C++ standard library, as a 32-bit Windows application for this library is
// written. It checks the documented interface from the host's side: the
// exported names resolve, the records have their documented layout, every
// virtual slot is reached by its index in the table, every exported function,
// member and operator gives its documented result, the exported data can be
// read and replaced, and the classes' allocation functions serve the host.
//
// It prints a transcript that is the same on every target (see host_check.h)
// and exits with 1 when any check failed.
#include "host_abi.h"
#include "host_sections.h"

#include <stdio.h>

namespace host {
namespace {

// Plain data: set up by main, read by the sections.
Scratch scratchFolder;
bool scratchReady;

} // namespace

const Scratch& scratch() {
    return scratchFolder;
}

void widen(const char* ascii, WCHAR* out, size_t size) {
    size_t i = 0;
    for (; ascii[i] != '\0' && i + 1 < size; ++i)
        out[i] = static_cast<WCHAR>(static_cast<unsigned char>(ascii[i]));
    out[i] = 0;
}

void scratchPath(const char* name, char* path8, WCHAR* path16) {
    const size_t folder = strlen(scratchFolder.folder8);
    const size_t n = strlen(name);
    if (folder + n + 1 > os::kPathChars) {
        path8[0] = '\0';
        path16[0] = 0;
        return;
    }
    memcpy(path8, scratchFolder.folder8, folder);
    memcpy(path8 + folder, name, n + 1);
    widen(path8, path16, os::kPathChars);
}

namespace {

// The scratch folder: <temp>/docrt-host-<process id>/.
bool makeScratch() {
    char temp[os::kPathChars];
    if (!os::tempFolder(temp, sizeof temp)) return false;
    char name[32] = "docrt-host-";
    char digits[24];
    decimal64(static_cast<LONGLONG>(os::processId()), digits);
    strcat(name, digits);
    const size_t t = strlen(temp);
    const size_t n = strlen(name);
    if (t + n + 2 > os::kPathChars) return false;
    memcpy(scratchFolder.folder8, temp, t);
    memcpy(scratchFolder.folder8 + t, name, n + 1);
    if (!os::makeFolder(scratchFolder.folder8)) return false;
    scratchFolder.folder8[t + n] = os::kSeparator;
    scratchFolder.folder8[t + n + 1] = '\0';
    widen(scratchFolder.folder8, scratchFolder.folder16, os::kPathChars);
    return true;
}

// Removes what the sections left in the scratch folder (each section
// removes its own files; a leftover counts as a failure) and the folder.
void removeEntry(const char* name, void* context) {
    int* count = static_cast<int*>(context);
    ++*count;
    char path8[os::kPathChars];
    WCHAR path16[os::kPathChars];
    scratchPath(name, path8, path16);
    os::removeFile(path8);
}

void removeScratch() {
    char folder[os::kPathChars];
    strcpy(folder, scratchFolder.folder8);
    folder[strlen(folder) - 1] = '\0';
    int leftovers = 0;
    os::listFolder(folder, removeEntry, &leftovers);
    say("scratch: %d files left behind", leftovers);
    HOST_CHECK(leftovers == 0);
    HOST_CHECK(os::removeFolder(folder));
}

} // namespace

// ---------------------------------------------------------------------------
// The library by name: a sample of its exported names as the host's ABI
// decorates them, so that a library that fails to load, or lacks a name, is
// caught here. The loaded library is released again.
void runLoad() {
    beginSection("load");
#if defined(HOST_ABI_MICROSOFT) && defined(_WIN64)
    // x64: pointers carry E (__ptr64), members QEAA (no __thiscall there).
    static const char* const kNames[] = {
        "?MKallocI@@YAPEAXKK@Z",
        "?MKfree@@YAXPEAX@Z",
        "?a2int@@YAJPEBDJPEAJ@Z",
        "?a2int@@YAJPEB_WJPEAJ@Z",
        "?a2int@@YAJPEBGJPEAJ@Z", // the alias for hosts whose wchar_t is unsigned short
        "?FormatError@@YAJJW4ErrLookupType@@PEADJ@Z",
        "?Copy@DString@@QEAAJPEBDJ@Z",
        "?Create@DMappedFile@@QEAA_JPEB_WKK@Z",
        "?Seek@DFixedMemoryBlock@@UEAA_JJ_J@Z",
        "?GetMaxRows@DMemFrameBuffer@@UEAAKK@Z",
        "?mki_CopyMemory@@3P6AXPEAXPEBXK@ZEA",
        "?cpu_family@@3JA",
    };
#elif defined(HOST_ABI_MICROSOFT)
    static const char* const kNames[] = {
        "?MKallocI@@YAPAXKK@Z",
        "?MKfree@@YAXPAX@Z",
        "?a2int@@YAJPBDJPAJ@Z",
        "?a2int@@YAJPB_WJPAJ@Z",
        "?a2int@@YAJPBGJPAJ@Z", // the alias for hosts whose wchar_t is unsigned short
        "?FormatError@@YAJJW4ErrLookupType@@PADJ@Z",
        "?Copy@DString@@QAEJPBDJ@Z",
        "?Create@DMappedFile@@QAE_JPB_WKK@Z",
        "?Seek@DFixedMemoryBlock@@UAE_JJ_J@Z",
        "?GetMaxRows@DMemFrameBuffer@@UAEKK@Z",
        "?mki_CopyMemory@@3P6AXPAXPBXK@ZA",
        "?cpu_family@@3JA",
    };
#elif defined(_WIN32)
    // MinGW g++, 32-bit and 64-bit alike: LONG is long (l), ULONG unsigned
    // long (m), LONGLONG long long (x), WCHAR wchar_t (w); data keeps its
    // plain name.
    static const char* const kNames[] = {
        "_Z8MKallocImm",
        "_Z6MKfreePv",
        "_Z5a2intPKclPl",
        "_Z5a2intPKwlPl",
        "_Z11FormatErrorl13ErrLookupTypePcl",
        "_ZN7DString4CopyEPKcl",
        "_ZN11DMappedFile6CreateEPKwmm",
        "_ZN17DFixedMemoryBlock4SeekElx",
        "_ZN15DMemFrameBuffer10GetMaxRowsEm",
        "_ZTV4ZQIO",
        "mki_CopyMemory",
        "cpu_family",
    };
#else
    // Linux x86-64: LONG is int (i), ULONG unsigned int (j), LONGLONG long
    // (l), WCHAR char16_t (Ds).
    static const char* const kNames[] = {
        "_Z8MKallocIjj",
        "_Z6MKfreePv",
        "_Z5a2intPKciPi",
        "_Z5a2intPKDsiPi",
        "_Z11FormatErrori13ErrLookupTypePci",
        "_ZN7DString4CopyEPKci",
        "_ZN11DMappedFile6CreateEPKDsjj",
        "_ZN17DFixedMemoryBlock4SeekEil",
        "_ZN15DMemFrameBuffer10GetMaxRowsEj",
        "_ZTV4ZQIO",
        "mki_CopyMemory",
        "cpu_family",
    };
#endif
    const int count = static_cast<int>(sizeof kNames / sizeof kNames[0]);
    os::Library library = os::openLibrary();
    HOST_CHECK(library != nullptr);
    int found = 0;
    if (library != nullptr) {
        for (int i = 0; i < count; ++i) {
            const bool present = os::hasSymbol(library, kNames[i]);
            if (!present) printf("missing export: %s\n", kNames[i]);
            found += present ? 1 : 0;
        }
        HOST_CHECK(os::closeLibrary(library));
    }
    HOST_CHECK(found == count);
    say("load: library loaded by name, %d of %d sample exports found, released", found, count);
    endSection();
}

// ---------------------------------------------------------------------------
// Sizes and offsets from the host's side, per target: the documented 32-bit
// values, or the pointer-wide layout on 64-bit targets. Values the library
// wrote are read at the documented offsets, so host and library agree.
namespace {

int layoutValues;

void layoutValue(bool ok, const char* file, int line, const char* what) {
    ++layoutValues;
    check(ok, file, line, what);
}
#define HOST_LAYOUT(condition) layoutValue((condition), __FILE__, __LINE__, #condition)

} // namespace

void runLayout() {
    beginSection("layout");
    layoutValues = 0;

    // Records of the interface.
    HOST_LAYOUT(sizeof(ZQ_ECodeDescription) == layout(8, 16));
    HOST_LAYOUT(offsetof(ZQ_ECodeDescription, message) == layout(4, 8));
    HOST_LAYOUT(sizeof(DBitsData) == layout(20, 32));
    HOST_LAYOUT(offsetof(DBitsData, stride) == 8);
    HOST_LAYOUT(offsetof(DBitsData, bits) == layout(12, 16));
    HOST_LAYOUT(offsetof(DBitsData, index) == layout(16, 24));
    HOST_LAYOUT(sizeof(InternalBitsData) == layout(40, 48));
    HOST_LAYOUT(offsetof(InternalBitsData, rect) == layout(20, 28));
    HOST_LAYOUT(offsetof(InternalBitsData, flags) == layout(36, 44));
    HOST_LAYOUT(sizeof(RECT) == 16);
    HOST_LAYOUT(sizeof(OSVERSIONINFOA) == 148);
    HOST_LAYOUT(sizeof(STATSTG) == layout(72, 80));
    HOST_LAYOUT(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(LONGLONG) == 8);
    HOST_LAYOUT(sizeof(WCHAR) == 2 && sizeof(ECode) == 4);

    // DCallback: six fields (function and user pointer-wide on 64-bit), as
    // the host's compiler and the library lay them out.
    HOST_LAYOUT(sizeof(DCallback) == layout(24, 32));
    HOST_LAYOUT(offsetof(DCallback, user) == layout(4, 8));
    HOST_LAYOUT(offsetof(DCallback, position) == layout(8, 16));
    HOST_LAYOUT(offsetof(DCallback, step) == layout(12, 20));
    HOST_LAYOUT(offsetof(DCallback, nextReport) == layout(16, 24));
    HOST_LAYOUT(offsetof(DCallback, total) == layout(20, 28));
    {
        DCallback callback;
        callback.SetExtCallBack(recordProgress, 5);
        callback.Start(100, 10);
        callback.Tick(25);
        HOST_LAYOUT(fieldAt<LONG_PTR>(&callback, layout(4, 8)) == 5);
        HOST_LAYOUT(fieldAt<ULONG>(&callback, layout(8, 16)) == 25);
        HOST_LAYOUT(fieldAt<ULONG>(&callback, layout(12, 20)) == 10);
        HOST_LAYOUT(fieldAt<ULONG>(&callback, layout(16, 24)) == 30);
        HOST_LAYOUT(fieldAt<ULONG>(&callback, layout(20, 28)) == 100);
        clearProgress();
    }
    HOST_LAYOUT(sizeof(DCallbackCascade) == layout(48, 64));
    HOST_LAYOUT(offsetof(DCallbackCascade, index) == layout(8, 16));
    HOST_LAYOUT(offsetof(DCallbackCascade, base) == layout(20, 28));
    HOST_LAYOUT(offsetof(DCallbackCascade, internal) == layout(24, 32));
    {
        DCallbackCascade cascade;
        HOST_LAYOUT(fieldAt<ULONG>(&cascade, layout(12, 20)) == 1); // count
        HOST_LAYOUT(fieldAt<ULONG>(&cascade, layout(16, 24)) == 1); // units
        HOST_LAYOUT(fieldAt<LONG_PTR>(&cascade, layout(28, 40)) ==
                    reinterpret_cast<LONG_PTR>(&cascade)); // internal.user
    }
    HOST_LAYOUT(sizeof(DAutoFinishCallback) == sizeof(void*));

    // Strings: buffer, length, grow step, capacity.
    HOST_LAYOUT(sizeof(DString) == layout(16, 24));
    HOST_LAYOUT(sizeof(DStringW) == layout(16, 24));
    {
        DString text("abc");
        HOST_LAYOUT(fieldAt<const char*>(&text, 0) == static_cast<const char*>(text));
        HOST_LAYOUT(fieldAt<LONG>(&text, layout(4, 8)) == 3);
        HOST_LAYOUT(fieldAt<LONG>(&text, layout(8, 12)) == 32);
        HOST_LAYOUT(fieldAt<LONG>(&text, layout(12, 16)) == 32);
        DStringW wide(HOST_W("abcd"));
        HOST_LAYOUT(fieldAt<const WCHAR*>(&wide, 0) == static_cast<const WCHAR*>(wide));
        HOST_LAYOUT(fieldAt<LONG>(&wide, layout(4, 8)) == 4);
        HOST_LAYOUT(fieldAt<LONG>(&wide, layout(12, 16)) == 32);
    }

    // Streams: the table pointer, then position, total size, data size,
    // access flags, data pointer; then each class's own fields.
    HOST_LAYOUT(sizeof(ZQIO) == layout(40, 48));
    HOST_LAYOUT(sizeof(DFixedMemoryBlock) == layout(40, 48));
    {
        BYTE block[100] = {};
        DFixedMemoryBlock fixed;
        fixed.Create(block, 100, 3);
        fixed.Seek(0, 4);
        HOST_LAYOUT(fieldAt<LONGLONG>(&fixed, 8) == 4);
        HOST_LAYOUT(fieldAt<LONGLONG>(&fixed, 16) == 100);
        HOST_LAYOUT(fieldAt<LONGLONG>(&fixed, 24) == 100);
        HOST_LAYOUT(fieldAt<ULONG>(&fixed, 32) == 3);
        HOST_LAYOUT(fieldAt<BYTE*>(&fixed, layout(36, 40)) == block);
    }
    HOST_LAYOUT(sizeof(DSizedMemoryBlock) == layout(48, 56));
    {
        DSizedMemoryBlock sized;
        HOST_LAYOUT(fieldAt<LONG>(&sized, layout(40, 48)) == -2);
        HOST_LAYOUT(fieldAt<ULONG>(&sized, 32) == 3);
    }
    HOST_LAYOUT(sizeof(DIStreamBlock) == layout(72, 88));
    {
        DIStreamBlock streamBlock;
        HOST_LAYOUT(fieldAt<IStream*>(&streamBlock, layout(40, 48)) == nullptr);
        HOST_LAYOUT(fieldAt<ULONG>(&streamBlock, layout(52, 68)) == 16384); // available size
    }
    {
        DMappedFile mapped;
        HOST_LAYOUT(fieldAt<LONGLONG>(&mapped, layout(40, 48)) == 0);      // view start
        HOST_LAYOUT(fieldAt<ULONG>(&mapped, layout(52, 60)) == 2 * 65536); // window
        HOST_LAYOUT(fieldAt<HANDLE>(&mapped, layout(64, 72)) == nullptr);  // file handle
    }

    // Frame buffers: the table pointer, seven geometry fields, two slots.
    HOST_LAYOUT(sizeof(DFrameBuffer) == layout(112, 136));
    HOST_LAYOUT(sizeof(DMemFrameBuffer) == layout(116, 144));
    HOST_LAYOUT(sizeof(DUserMemFrameBuffer) == layout(116, 144));
    HOST_LAYOUT(sizeof(DMappedFrameBuffer) == layout(152, 184));
    {
        DMemFrameBuffer image;
        image.InitStore(10, 5, 1, 4);
        const size_t p = sizeof(void*);
        HOST_LAYOUT(fieldAt<ULONG>(&image, p) == 10);     // width
        HOST_LAYOUT(fieldAt<ULONG>(&image, p + 4) == 5);  // height
        HOST_LAYOUT(fieldAt<ULONG>(&image, p + 8) == 2);  // line byte width
        HOST_LAYOUT(fieldAt<LONG>(&image, p + 12) == 4);  // stride
        HOST_LAYOUT(fieldAt<ULONG>(&image, p + 16) == 1); // bpp
        HOST_LAYOUT(fieldAt<ULONG>(&image, p + 20) == 2); // row padding
        HOST_LAYOUT(fieldAt<ULONG>(&image, p + 24) == 4); // align
        DBitsData data = {};
        const RECT rect = {0, 3, 8, 5};
        image.LockRect(rect, fbLockRead, data);
        HOST_LAYOUT(data.index == 0);
        const size_t slot = layout(32, 40);
        HOST_LAYOUT(fieldAt<BYTE*>(&image, slot + layout(12, 16)) == data.bits);
        HOST_LAYOUT(fieldAt<LONG>(&image, slot + layout(20, 28) + 4) == 3); // rect.top
        HOST_LAYOUT(fieldAt<ULONG>(&image, slot + layout(36, 44)) == fbLockRead);
        // The owned block after the lock table: row 3 is handed out in place.
        HOST_LAYOUT(fieldAt<BYTE*>(&image, layout(112, 136)) + 3 * 4 == data.bits);
        image.UnlockRect(data);
    }
    HOST_CHECK(layoutValues > 0);
    say("layout: %d sizes, offsets and field values as documented for this target", layoutValues);
    endSection();
}

// ---------------------------------------------------------------------------
// The probe's exported variables: read (values differ per machine, so only
// their documented relations are checked) and replaced.
void runProbe() {
    beginSection("probe");
    HOST_CHECK(os_ver.dwOSVersionInfoSize == 148);
    HOST_CHECK(os_featuresFlags == (os_ver.dwPlatformId == VER_PLATFORM_WIN32_NT ? 3 : 0));
    HOST_CHECK(os_AllocationGranuality == 65536);
    HOST_CHECK((cpu_capabilities & ~0x1FF) == 0);
    // SSE sets 0x8 with 0x10, extended 3DNow! 0x8 with 0x80.
    HOST_CHECK(!(cpu_capabilities & docrt::kCpuHasSse) ||
               (cpu_capabilities & docrt::kCpuHasSseOrExt3DNow));
    HOST_CHECK(!(cpu_capabilities & docrt::kCpuHasExt3DNow) ||
               (cpu_capabilities & docrt::kCpuHasSseOrExt3DNow));
    HOST_CHECK(cpu_family >= 0 && cpu_family <= 15 && cpu_model >= 0 && cpu_model <= 15);

    // Written by the host and read back: the variables are the library's.
    const LONG family = cpu_family, model = cpu_model, capabilities = cpu_capabilities;
    const LONG features = os_featuresFlags;
    const DWORD major = os_ver.dwMajorVersion;
    cpu_family = 0x1234;
    cpu_model = 0x56;
    cpu_capabilities = 0x1FF;
    os_featuresFlags = 0;
    os_ver.dwMajorVersion = 99;
    HOST_CHECK(cpu_family == 0x1234 && cpu_model == 0x56 && cpu_capabilities == 0x1FF);
    HOST_CHECK(os_featuresFlags == 0 && os_ver.dwMajorVersion == 99);
    cpu_family = family;
    cpu_model = model;
    cpu_capabilities = capabilities;
    os_featuresFlags = features;
    os_ver.dwMajorVersion = major;

    // The mapped file's view window follows the granularity the host stores.
    os_AllocationGranuality = 131072;
    ULONG available = 0;
    {
        DMappedFile file;
        available = file.GetAvaibleSize();
    }
    os_AllocationGranuality = 65536;
    DMappedFile restored;
    say("probe: granularity replaced by 131072: a new mapped file lends %lu bytes; restored: %lu",
        static_cast<unsigned long>(available),
        static_cast<unsigned long>(restored.GetAvaibleSize()));
    HOST_CHECK(available == 131072);
    HOST_CHECK(restored.GetAvaibleSize() == 65536);
    endSection();
}

// ---------------------------------------------------------------------------
// The allocation functions of every exported class, called from the host:
// MKallocI(size, 255) and MKfree, so a small object is a zero-filled pooled
// block (the word in front of it is not the header mark 0xFFFFFFFF).
namespace {

typedef void*(DOCRT_CDECL* NewFunction)(size_t);
typedef void(DOCRT_CDECL* DeleteFunction)(void*);

DeleteFunction pendingDelete;
void callPendingDelete(void* block) {
    pendingDelete(block);
}

bool pooledZeroBlock(const void* block, size_t size) {
    if (block == nullptr) return false;
    if (fieldBefore<ULONG>(block) == 0xFFFFFFFFu) return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

int classesChecked;

void checkAllocators(const char* name, size_t size, NewFunction scalarNew,
                     DeleteFunction scalarDelete, NewFunction arrayNew,
                     DeleteFunction arrayDelete) {
    void* one = scalarNew(size);
    void* many = arrayNew(3 * size + sizeof(size_t));
    const bool ok = pooledZeroBlock(one, size) && pooledZeroBlock(many, 3 * size);
    pendingDelete = scalarDelete;
    const bool freedOne = one != nullptr && freedByLibrary(one, callPendingDelete);
    pendingDelete = arrayDelete;
    const bool freedMany = many != nullptr && freedByLibrary(many, callPendingDelete);
    if (!ok || !freedOne || !freedMany) printf("allocators of %s misbehave\n", name);
    HOST_CHECK(ok);
    HOST_CHECK(freedOne);
    HOST_CHECK(freedMany);
    ++classesChecked;
}

#define HOST_CHECK_ALLOCATORS(Class)                                                               \
    checkAllocators(#Class, sizeof(Class), &Class::operator new, &Class::operator delete,          \
                    &Class::operator new[], &Class::operator delete[])

void destroyString(void* object) {
    delete static_cast<DString*>(object);
}
void destroyStrings(void* object) {
    delete[] static_cast<DStringW*>(object);
}
void destroyStream(void* object) {
    delete static_cast<ZQIO*>(object);
}
void destroyFrameBuffer(void* object) {
    delete static_cast<DFrameBuffer*>(object);
}

} // namespace

void runAllocators() {
    beginSection("allocators");
    classesChecked = 0;
    HOST_CHECK_ALLOCATORS(DCallback);
    HOST_CHECK_ALLOCATORS(DCallbackCascade);
    HOST_CHECK_ALLOCATORS(DAutoFinishCallback);
    HOST_CHECK_ALLOCATORS(DString);
    HOST_CHECK_ALLOCATORS(DStringW);
    HOST_CHECK_ALLOCATORS(ZQIO);
    HOST_CHECK_ALLOCATORS(DFixedMemoryBlock);
    HOST_CHECK_ALLOCATORS(DSizedMemoryBlock);
    HOST_CHECK_ALLOCATORS(DIStreamBlock);
    HOST_CHECK_ALLOCATORS(DMappedFile);
    HOST_CHECK_ALLOCATORS(DTempFile);
    HOST_CHECK_ALLOCATORS(DFrameBuffer);
    HOST_CHECK_ALLOCATORS(DMemFrameBuffer);
    HOST_CHECK_ALLOCATORS(DUserMemFrameBuffer);
    HOST_CHECK_ALLOCATORS(DMappedFrameBuffer);
    say("allocators: operator new, new[], delete and delete[] of %d classes allocate from and "
        "free to the library's pools",
        classesChecked);

    // new and delete expressions: the class's operators with its constructor
    // and destructor; a stream and a frame buffer through their virtual
    // destructors.
    DString* text = new DString("made by the host");
    HOST_CHECK(text != nullptr && text->GetLength() == 16);
    HOST_CHECK(freedByLibrary(text, destroyString));
    DStringW* texts = new DStringW[3];
    HOST_CHECK(texts != nullptr && texts[2].IsEmpty() == 1);
    texts[1].Copy(HOST_W("second"));
    HOST_CHECK(wideEquals(texts[1], "second"));
    // The array's block starts with the element count, before the first element.
    HOST_CHECK(
        freedByLibrary(texts, destroyStrings, reinterpret_cast<char*>(texts) - sizeof(size_t)));
    ZQIO* stream = new DSizedMemoryBlock;
    HOST_CHECK(stream != nullptr && stream->GetAccessFlags() == 3);
    HOST_CHECK(freedByLibrary(stream, destroyStream));
    DFrameBuffer* image = new DMemFrameBuffer;
    HOST_CHECK(image != nullptr && image->InitStore(4, 4, 8, 4) == 0);
    HOST_CHECK(freedByLibrary(image, destroyFrameBuffer));
    say("allocators: new and delete expressions of a string, a string array, a stream and a "
        "frame buffer");
    endSection();
}

} // namespace host

int main() {
    using namespace host;
    os::binaryStdout();
    fprintf(stderr,
            "docrt host (%s ABI): ZQIO Seek is table entry %d, DFrameBuffer GetMaxRows "
            "entry %d, the deleting destructor entry %d\n",
            HOST_ABI_NAME, tableEntry(kStreamSeek), tableEntry(kFrameGetMaxRows),
            kDestructorEntries - 1);
    say("docrt host conformance transcript");

    runLoad();
    scratchReady = makeScratch();
    HOST_CHECK(scratchReady);
    if (!scratchReady) return finish();
    runLayout();
    runProbe();
    runMemory();
    runRoutines();
    runErrors();
    runProgress();
    runStrings();
    runStringsWide();
    runParse();
    runUtf8();
    runStreams();
    runIStreamBlock();
    runMappedStreams();
    runFrameBuffers();
    runMappedFrameBuffer();
    runAllocators();

    beginSection("cleanup");
    removeScratch();
    endSection();
    return finish();
}
