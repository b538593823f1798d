// A host program of the Microsoft-ABI docrt.dll, built as a Visual C++ host
// would be: it binds to the decorated names through the import library,
// creates objects through the classes' own operator new, and calls virtual
// operations both as the compiler does and by slot index through the table.
// It prints a transcript and returns the number of failed checks.
#include <docrt/docrt.h>

#include "msabi_check.h"

#include <stdio.h>
#include <string.h>

namespace {

// Slot numbers of the stream interface: the scalar deleting destructor, then
// the operations in declaration order.
enum StreamSlot {
    kStreamDtor,
    kSeek,
    kRead,
    kWrite,
    kGetReadBuffer,
    kGetWriteBuffer,
    kRandomRead,
    kCopyFrom,
    kSetNewSize,
    kCollapse,
    kFreeTempBuffers,
    kSetAvaibleSize,
    kGetAvaibleSize,
    kClose,
    kGetType,
    kStreamSlots
};
enum FrameSlot {
    kFrameDtor,
    kGetMaxRows,
    kGetMaxColumns,
    kGetMaxSquare,
    kFrameGetType,
    kCopy,
    kInitStore,
    kFreeStore,
    kLockRect,
    kUnlockRect,
    kLockRow,
    kAllocTempBuf,
    kFreeTempBuf,
    kFrameSlots
};

void probe() {
    printf("probe: cpu_family %ld cpu_model %ld cpu_capabilities 0x%lx\n", cpu_family, cpu_model,
           cpu_capabilities);
    printf("probe: os %lu.%lu platform %lu features %ld granularity %ld\n", os_ver.dwMajorVersion,
           os_ver.dwMinorVersion, os_ver.dwPlatformId, os_featuresFlags, os_AllocationGranuality);
    // The first initialiser ran: the probe filled these in.
    HOST_CHECK(os_AllocationGranuality == 65536);
    HOST_CHECK(os_ver.dwOSVersionInfoSize == sizeof(OSVERSIONINFOA));
    HOST_CHECK(os_featuresFlags == 3);
    HOST_CHECK((cpu_capabilities & docrt::kCpuHasCpuid) != 0);
}

void memory() {
    HOST_CHECK(mki_CopyMemory != nullptr);
    char from[16] = "memory routine";
    char to[16] = {};
    mki_CopyMemory(to, from, sizeof from);
    HOST_CHECK(strcmp(to, from) == 0);

    // (No variables named small: the Windows headers define it as a macro.)
    // A pooled block carries its chunk's address in the word in front of it,
    // a heap, local or virtual block the marker 0xFFFFFFFF.
    void* pooled = MKallocI(100, 255);
    void* local = MKallocI(5000, 255);
    HOST_CHECK(pooled && local);
    // (On x64 the word is the high half of the chunk's address: 0 for a
    // chunk below 4 GiB, so the whole pointer is what is not null.)
    const ULONG pooledTag = static_cast<const ULONG*>(pooled)[-1];
    const ULONG localTag = static_cast<const ULONG*>(local)[-1];
    HOST_CHECK(pooledTag != 0xFFFFFFFFu && static_cast<void* const*>(pooled)[-1] != nullptr);
    HOST_CHECK(localTag == 0xFFFFFFFFu);
    HOST_CHECK(static_cast<const BYTE*>(local)[-16] == 2); // local memory
    printf("memory: pooled tag %s, local block kind %d\n",
           static_cast<void* const*>(pooled)[-1] ? "chunk" : "none",
           static_cast<const BYTE*>(local)[-16]);
    MKfree(pooled);
    MKfree(local);
}

const ZQ_ECodeDescription kHostTable[] = {{1, "The host's first message"}};

void errors() {
    // The second initialiser ran: the registry takes registrations.
    HOST_CHECK(RegisterFacilityErrorInfo(77, kHostTable, 1, "Host facility") == 0);
    const ECode code = docrt::makeECode(docrt::kSeverityError, 77, 1);
    char text[128];
    HOST_CHECK(FormatError(code, errLookupSeverity, text, sizeof text) > 0);
    printf("errors: severity \"%s\"\n", text);
    HOST_CHECK(strcmp(text, "Error") == 0);
    FormatError(code, errLookupFacility, text, sizeof text);
    printf("errors: facility \"%s\"\n", text);
    HOST_CHECK(strcmp(text, "Host facility") == 0);
    FormatError(code, errLookupMessage, text, sizeof text);
    printf("errors: message \"%s\"\n", text);
    HOST_CHECK(strcmp(text, "The host's first message") == 0);
    FormatError(docrt::kFacilityMemory << 16 | 0x82000000 | 1000, errLookupFacility, text,
                sizeof text);
    printf("errors: built-in facility 1 \"%s\"\n", text);
    HOST_CHECK(strcmp(text, "Memory subsystem") == 0);
    FormatError(static_cast<ECode>(0x83F40002u), errLookupMessage, text, sizeof text);
    printf("errors: os error 2 \"%s\"\n", text);
    HOST_CHECK(text[0] != 0);
    HOST_CHECK(UnRegisterFacilityErrorInfo(77) == 0);
}

void streams() {
    BYTE data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = static_cast<BYTE>(i);

    DFixedMemoryBlock* fixed = new DFixedMemoryBlock;
    HOST_CHECK(fixed != nullptr);
    // Allocated through MKallocI: a pooled block.
    HOST_CHECK(reinterpret_cast<const ULONG*>(fixed)[-1] != 0xFFFFFFFFu);
    HOST_CHECK(fixed->Create(data, sizeof data, docrt::kStreamReadWrite) == 32);

    ZQIO* stream = fixed;
    HOST_CHECK(callSlot<ZQIO_InternalType>(stream, kGetType) == iotFixedMemoryBlock);
    HOST_CHECK(callSlot<LONGLONG>(stream, kSeek, docrt::kSeekFromStart, LONGLONG{4}) == 4);
    BYTE out[4] = {};
    HOST_CHECK(callSlot<LONGLONG>(stream, kRead, static_cast<void*>(out), ULONG{4}) == 4);
    HOST_CHECK(out[0] == 4 && out[3] == 7);
    HOST_CHECK(stream->Seek(docrt::kSeekFromCurrent, 0) == 8); // the compiler's own call
    LONGLONG result = 0;
    const BYTE* view = callSlot<const BYTE*>(stream, kGetReadBuffer, docrt::kSeekFromStart,
                                             LONGLONG{30}, ULONG{2}, &result);
    HOST_CHECK(view == data + 30 && result == 2);
    // A failure carries its code in the high half.
    const LONGLONG refused = callSlot<LONGLONG>(stream, kSeek, 7L, LONGLONG{0});
    printf("streams: bad seek mode -> 0x%08lx:%08lx\n", docrt::streamResultCode(refused),
           docrt::streamResultDetail(refused));
    HOST_CHECK(docrt::streamFailed(refused));

    DSizedMemoryBlock* sized = new DSizedMemoryBlock;
    HOST_CHECK(sized->Create(0, 0) == 0);
    HOST_CHECK(callSlot<LONGLONG>(sized, kWrite, static_cast<const void*>(data), ULONG{32}) == 32);
    HOST_CHECK(callSlot<LONGLONG>(sized, kCopyFrom, static_cast<ZQIO*>(fixed),
                                  docrt::kSeekFromStart, LONGLONG{0}, LONGLONG{16}) == 16);
    HOST_CHECK(callSlot<ZQIO_InternalType>(sized, kGetType) == iotSizedMemoryBlock);
    HOST_CHECK(sized->GetDataPtr()[32] == 0 && sized->GetDataPtr()[47] == 15);
    printf("streams: sized block holds %lu bytes\n", callSlot<ULONG>(sized, kGetAvaibleSize));

    // Slot 0 with flag 1 destroys and frees through the class's operator
    // delete, as `delete` through a base pointer does.
    callSlot<void*>(sized, kStreamDtor, 1u);
    delete stream;
}

void frameBuffers() {
    DMemFrameBuffer* frame = new DMemFrameBuffer;
    HOST_CHECK(frame != nullptr);
    HOST_CHECK(callSlot<ECode>(frame, kInitStore, ULONG{10}, ULONG{6}, ULONG{24}, ULONG{4}) == 0);
    HOST_CHECK(callSlot<ULONG>(frame, kGetMaxRows, ULONG{0}) == 6);
    HOST_CHECK(callSlot<ULONG>(frame, kGetMaxSquare) == 6);
    HOST_CHECK(callSlot<FrameBufferType>(frame, kFrameGetType) == fbtMemory);
    DBitsData bits{};
    RECT all = {0, 0, 10, 6};
    HOST_CHECK(callSlot<ECode>(frame, kLockRect, static_cast<const RECT*>(&all),
                               static_cast<ULONG>(fbLockWrite), &bits) == 0);
    printf("frames: locked %lux%lu stride %ld\n", bits.width, bits.height, bits.stride);
    HOST_CHECK(bits.stride == 32 && bits.bits != nullptr);
    bits.bits[0] = 0xAB;
    HOST_CHECK(callSlot<ECode>(frame, kUnlockRect, &bits) == 0);

    DMemFrameBuffer* copy = new DMemFrameBuffer;
    DCallback progress;
    HOST_CHECK(
        callSlot<ECode>(copy, kCopy, static_cast<DFrameBuffer*>(frame), &progress, ULONG{1}) == 0);
    LONG rowResult = -1;
    BYTE* row =
        callSlot<BYTE*>(copy, kLockRow, LONG{0}, static_cast<ULONG>(fbLockRead), &bits, &rowResult);
    HOST_CHECK(row && row[0] == 0xAB && rowResult == 0);
    callSlot<ECode>(copy, kUnlockRect, &bits);
    delete copy;
    callSlot<void*>(frame, kFrameDtor, 1u);
}

void strings() {
    DStringW text;
    HOST_CHECK(text.Copy(L"docrt") == S_OK);
    HOST_CHECK(text.Append(L" in the Microsoft ABI") == S_OK);
    HOST_CHECK(text.GetLength() == 26);
    HOST_CHECK(text.Find(L"Microsoft", -1, 0) == 13);
    HOST_CHECK(text.Format(L"%s %d", L"wide", 42) == 1);
    HOST_CHECK(wcscmp(text, L"wide 42") == 0);
    DString narrow(&text);
    printf("strings: \"%s\" (%lu)\n", static_cast<const char*>(narrow), narrow.GetLength());
    HOST_CHECK(strcmp(narrow, "wide 42") == 0);
    HOST_CHECK(narrow.Format("%s|%S|%5.2f", "eight", L"sixteen", 2.5) == 1);
    printf("strings: \"%s\"\n", static_cast<const char*>(narrow));
    HOST_CHECK(strcmp(narrow, "eight|sixteen| 2.50") == 0);
    LONG used = 0;
    HOST_CHECK(a2int(L"  -123x", -1, &used) == -123);
    printf("strings: a2int consumed %ld, a2double %.3f\n", used, a2double(L"6.25", -1, nullptr));
}

} // namespace

int main() {
    printf("sizes: DFixedMemoryBlock %u DSizedMemoryBlock %u DMemFrameBuffer %u DStringW %u "
           "DCallback %u\n",
           unsigned(sizeof(DFixedMemoryBlock)), unsigned(sizeof(DSizedMemoryBlock)),
           unsigned(sizeof(DMemFrameBuffer)), unsigned(sizeof(DStringW)),
           unsigned(sizeof(DCallback)));
    probe();
    memory();
    errors();
    streams();
    frameBuffers();
    strings();
    printf("%s: %d failed\n", host::failures ? "FAIL" : "PASS", host::failures);
    return host::failures;
}
