// Loads, uses and unloads the Microsoft-ABI docrt.dll many times, takes and
// drops references to it on one thread while four others allocate through
// it, and runs short-lived threads through it: the process's handles and its
// private committed memory must end where they started. The program does not
// link the library.
#include <docrt/errors.h>
#include <docrt/platform.h>

#include "msabi_check.h"

#include <stdio.h>

// In kernel32 since Windows XP SP1; Wine's SDK headers leave it out.
extern "C" __declspec(dllimport) BOOL WINAPI GetProcessHandleCount(HANDLE process, PDWORD count);

namespace {

typedef void*(__cdecl* AllocFn)(ULONG, ULONG);
typedef void(__cdecl* FreeFn)(void*);
typedef LONG(__cdecl* RegisterFn)(ULONG, const ZQ_ECodeDescription*, ULONG, const char*);

#if defined(_WIN64)
const char kAlloc[] = "?MKallocI@@YAPEAXKK@Z";
const char kFree[] = "?MKfree@@YAXPEAX@Z";
const char kRegister[] = "?RegisterFacilityErrorInfo@@YAJKPEBUZQ_ECodeDescription@@KPEBD@Z";
#else
const char kAlloc[] = "?MKallocI@@YAPAXKK@Z";
const char kFree[] = "?MKfree@@YAXPAX@Z";
const char kRegister[] = "?RegisterFacilityErrorInfo@@YAJKPBUZQ_ECodeDescription@@KPBD@Z";
#endif

struct Api {
    AllocFn alloc = nullptr;
    FreeFn release = nullptr;
    RegisterFn enroll = nullptr;
};

Api bind(HMODULE module) {
    Api api;
    api.alloc = reinterpret_cast<AllocFn>(GetProcAddress(module, kAlloc));
    api.release = reinterpret_cast<FreeFn>(GetProcAddress(module, kFree));
    api.enroll = reinterpret_cast<RegisterFn>(GetProcAddress(module, kRegister));
    HOST_CHECK(api.alloc && api.release && api.enroll);
    return api;
}

// What the process holds: open handles and private committed bytes.
struct Footprint {
    DWORD handles = 0;
    ULONGLONG committed = 0;
};

// The number of open handles. Wine answers 0 to the count; its handle table
// hands out the lowest free entry, so there the value of a new handle stands
// for it: it grows with every handle left open.
DWORD openHandles() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
    HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HOST_CHECK(probe != nullptr);
    CloseHandle(probe);
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(probe) / 4);
}

Footprint footprint() {
    Footprint f;
    f.handles = openHandles();
    MEMORY_BASIC_INFORMATION info;
    for (const BYTE* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
         p = static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) f.committed += info.RegionSize;
        if (info.RegionSize == 0) break;
    }
    return f;
}

// Every pool class, a virtual-memory block and a facility, then all freed.
void useOnce(const Api& api, ULONG round) {
    void* blocks[10];
    for (int i = 0; i < 9; ++i)
        blocks[i] = api.alloc(16u << (i % 7), 255);
    blocks[9] = api.alloc(256 * 1024, 255);
    for (void* b : blocks)
        HOST_CHECK(b != nullptr);
    api.enroll(77 + round % 8, nullptr, 0, "churn");
    for (void* b : blocks)
        api.release(b);
}

// Reports a footprint against the one it should match: the same handles, and
// at most `slack` more committed bytes (the system's own caches settle).
void expectFlat(const char* what, const Footprint& before, const Footprint& after) {
    const long long grown =
        static_cast<long long>(after.committed) - static_cast<long long>(before.committed);
    printf("%s: handles %lu -> %lu, private committed %+lld KiB\n", what,
           static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
           grown / 1024);
    HOST_CHECK(after.handles <= before.handles);
    HOST_CHECK(grown <= 1024 * 1024);
}

void reloadRounds(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        HMODULE module = LoadLibraryW(L"docrt.dll");
        HOST_CHECK(module != nullptr);
        if (!module) return;
        useOnce(bind(module), static_cast<ULONG>(i));
        HOST_CHECK(FreeLibrary(module) != 0);
    }
    HOST_CHECK(GetModuleHandleW(L"docrt.dll") == nullptr);
}

struct Shared {
    Api api;
    volatile LONG stop = 0;
};

DWORD WINAPI worker(void* param) {
    Shared& shared = *static_cast<Shared*>(param);
    ULONG round = 0;
    while (InterlockedCompareExchange(&shared.stop, 0, 0) == 0)
        useOnce(shared.api, round++);
    return 0;
}

DWORD WINAPI referenceChurn(void* param) {
    const int pairs = *static_cast<int*>(param);
    for (int i = 0; i < pairs; ++i) {
        HMODULE module = LoadLibraryW(L"docrt.dll");
        HOST_CHECK(module != nullptr);
        if (module) HOST_CHECK(FreeLibrary(module) != 0);
    }
    return 0;
}

DWORD WINAPI shortLived(void* param) {
    useOnce(static_cast<Shared*>(param)->api, 0);
    return 0;
}

void join(HANDLE thread) {
    HOST_CHECK(thread != nullptr);
    if (!thread) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// Four threads use the library while another takes and drops `pairs`
// references to it; then `threads` short-lived threads use it one by one.
void threadsRound(int pairs, int threads) {
    HMODULE module = LoadLibraryW(L"docrt.dll");
    HOST_CHECK(module != nullptr);
    if (!module) return;
    Shared shared;
    shared.api = bind(module);
    HANDLE workers[4];
    for (HANDLE& w : workers)
        w = CreateThread(nullptr, 0, worker, &shared, 0, nullptr);
    join(CreateThread(nullptr, 0, referenceChurn, &pairs, 0, nullptr));
    InterlockedExchange(&shared.stop, 1);
    for (HANDLE w : workers)
        join(w);
    for (int i = 0; i < threads; ++i)
        join(CreateThread(nullptr, 0, shortLived, &shared, 0, nullptr));
    HOST_CHECK(FreeLibrary(module) != 0);
}

} // namespace

int main() {
    // The first rounds settle what the system keeps after a first load.
    reloadRounds(10);
    threadsRound(20, 16);
    const Footprint start = footprint();
    reloadRounds(300);
    expectFlat("300 load, use and unload rounds", start, footprint());
    const Footprint beforeThreads = footprint();
    threadsRound(1000, 512);
    expectFlat("1000 reference pairs beside 4 threads, 512 short-lived threads", beforeThreads,
               footprint());
    printf("%s: %d failed\n", host::failures ? "FAIL" : "PASS", host::failures);
    return host::failures;
}
