// Loads the Microsoft-ABI docrt.dll at run time by its decorated names,
// uses it and unloads it, twice. The memory manager's exit handler releases
// every pool chunk at unload: the chunk of the 1024-byte class is virtual
// memory, so the host sees its pages go. The program does not link the
// library.
#include <docrt/errors.h>
#include <docrt/platform.h>

#include "msabi_check.h"

#include <stdio.h>
#include <string.h>

namespace {

typedef void*(__cdecl* AllocFn)(ULONG, ULONG);
typedef void(__cdecl* FreeFn)(void*);
typedef LONG(__cdecl* RegisterFn)(ULONG, const ZQ_ECodeDescription*, ULONG, const char*);
typedef LONG(__cdecl* FormatFn)(ECode, ErrLookupType, char*, LONG);

template <typename T> T lookup(HMODULE module, const char* name) {
    FARPROC p = GetProcAddress(module, name);
    if (!p) printf("missing export %s\n", name);
    HOST_CHECK(p != nullptr);
    return reinterpret_cast<T>(p);
}

bool regionCommitted(const void* address) {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(address, &info, sizeof info)) return false;
    return info.State == MEM_COMMIT;
}

void loadUseUnload(int round) {
    HMODULE module = LoadLibraryW(L"docrt.dll");
    HOST_CHECK(module != nullptr);
    if (!module) return;

    const LONG* granularity = lookup<const LONG*>(module, "?os_AllocationGranuality@@3JA");
    const LONG* family = lookup<const LONG*>(module, "?cpu_family@@3JA");
#if defined(_WIN64)
    // Pointers carry E (__ptr64) on x64.
    auto alloc = lookup<AllocFn>(module, "?MKallocI@@YAPEAXKK@Z");
    auto release = lookup<FreeFn>(module, "?MKfree@@YAXPEAX@Z");
    auto enroll = lookup<RegisterFn>(
        module, "?RegisterFacilityErrorInfo@@YAJKPEBUZQ_ECodeDescription@@KPEBD@Z");
    auto format = lookup<FormatFn>(module, "?FormatError@@YAJJW4ErrLookupType@@PEADJ@Z");
#else
    auto alloc = lookup<AllocFn>(module, "?MKallocI@@YAPAXKK@Z");
    auto release = lookup<FreeFn>(module, "?MKfree@@YAXPAX@Z");
    auto enroll = lookup<RegisterFn>(
        module, "?RegisterFacilityErrorInfo@@YAJKPBUZQ_ECodeDescription@@KPBD@Z");
    auto format = lookup<FormatFn>(module, "?FormatError@@YAJJW4ErrLookupType@@PADJ@Z");
#endif
    if (!granularity || !family || !alloc || !release || !enroll || !format) return;
    HOST_CHECK(*granularity == 65536);

    // Each load starts with an empty registry: a name given now is the one
    // found, whatever the previous load held.
    char name[32];
    sprintf(name, "Facility of load %d", round);
    enroll(77, nullptr, 0, name);
    char text[64] = {};
    format(docrt::makeECode(docrt::kSeverityError, 77, 1), errLookupFacility, text, sizeof text);
    printf("load %d: cpu_family %ld, facility 77 \"%s\"\n", round, *family, text);
    HOST_CHECK(strcmp(text, name) == 0);

    void* block = alloc(1024, 255);
    HOST_CHECK(block != nullptr);
    // The pointer-wide word in front of a pooled block is its chunk's address.
    const void* chunk = static_cast<void* const*>(block)[-1];
    HOST_CHECK(regionCommitted(chunk));
    release(block); // the chunk stays until unload

    HOST_CHECK(FreeLibrary(module) != 0);
    HOST_CHECK(GetModuleHandleW(L"docrt.dll") == nullptr);
    const bool chunkGone = !regionCommitted(chunk);
    printf("unload %d: module gone, pool chunk %s\n", round,
           chunkGone ? "released" : "still committed");
    HOST_CHECK(chunkGone);
}

} // namespace

int main() {
    loadUseUnload(1);
    loadUseUnload(2);
    printf("%s: %d failed\n", host::failures ? "FAIL" : "PASS", host::failures);
    return host::failures;
}
