// The DLL entry routine and the little of a C++ run-time the library needs,
// for builds that link no C++ run-time library (clang for the Microsoft ABI
// over the system's msvcrt.dll). A build with Visual C++'s own run-time uses
// its _DllMainCRTStartup instead and does not compile this file.
//
// The compiler places a pointer to each translation unit's dynamic
// initialiser in a section .CRT$XCU (.CRT$XCL for `#pragma init_seg(lib)`,
// which the system-call table uses); the linker sorts the .CRT$XC* pieces by
// the text after the '$', so everything between our .CRT$XCA and .CRT$XCZ
// markers is the initialiser list: the table first, then the other units in
// link order. Within one unit the initialisers run in definition order,
// which is how startup/startup.cpp orders the library's start-up. The
// destructors of those objects reach us through atexit; they run in reverse
// at unload, as the C++ rules ask.
#include <docrt/win32.h>

extern "C" {

typedef void(__cdecl* docrt_initialiser)(void);

#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XCA")) const docrt_initialiser docrt_initialisers_begin = nullptr;
__declspec(allocate(".CRT$XCZ")) const docrt_initialiser docrt_initialisers_end = nullptr;

// Any unit that uses floating point refers to this symbol; the value is
// never read.
int _fltused = 0x9875;

} // extern "C"

namespace {

// The library registers two handlers; function-local statics may add a few.
// Registration happens under the loader lock or on first use of such a
// static, so a slot is reserved with an atomic increment.
constexpr LONG kMaxExitHandlers = 32;
docrt_initialiser exitHandlers[kMaxExitHandlers];
LONG volatile exitHandlerCount = 0;

void runInitialisers() {
    // The two markers are separate objects to the compiler, which could
    // assume that no walk leads from one to the other: it gets their
    // addresses through volatile copies. The markers are null themselves,
    // and the linker may pad between the pieces with zeros: nulls are skipped.
    const docrt_initialiser* volatile first = &docrt_initialisers_begin;
    const docrt_initialiser* volatile last = &docrt_initialisers_end;
    for (const docrt_initialiser* p = first; p <= last; ++p) {
        if (*p) (*p)();
    }
}

void runExitHandlers() {
    LONG n = exitHandlerCount;
    if (n > kMaxExitHandlers) n = kMaxExitHandlers;
    while (n > 0) {
        --n;
        const docrt_initialiser handler = exitHandlers[n];
        exitHandlers[n] = nullptr;
        if (handler) handler();
    }
    exitHandlerCount = 0;
}

} // namespace

// Records an exit handler of the library's own static objects. The compiler
// registers each static object's destructor with a call of `atexit`; this
// definition must be the one those calls bind to, ahead of msvcrt.dll's,
// whose handlers would run at process exit, after the library is gone. The
// C headers declare atexit as imported from msvcrt.dll, so the definition
// carries its link name under another C++ name; it is not exported. C names
// carry a leading underscore on 32-bit x86 only.
#if defined(_M_IX86)
#define DOCRT_ATEXIT_LINK_NAME "_atexit"
#else
#define DOCRT_ATEXIT_LINK_NAME "atexit"
#endif
extern "C" int __cdecl docrt_atexit(void(__cdecl* handler)(void)) __asm__(DOCRT_ATEXIT_LINK_NAME);
extern "C" int __cdecl docrt_atexit(void(__cdecl* handler)(void)) {
    const LONG slot = InterlockedIncrement(&exitHandlerCount) - 1;
    if (slot >= kMaxExitHandlers) return -1;
    exitHandlers[slot] = handler;
    return 0;
}

// Called by Visual C++ for a call of a pure virtual function; the library's
// abstract classes never call one, so reaching it is a bug: stop here.
extern "C" int __cdecl _purecall(void) {
    __debugbreak();
    return 0;
}

extern "C" BOOL WINAPI _DllMainCRTStartup(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        runInitialisers();
    else if (reason == DLL_PROCESS_DETACH)
        runExitHandlers();
    return TRUE;
}
