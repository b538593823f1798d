// Start-up of the Microsoft-ABI programs (host checks, examples), which link
// no C++ run-time: the process entry asks msvcrt.dll for the arguments, calls
// main and leaves through the C run-time's exit, so the standard streams are
// flushed. The programs define no static objects with constructors, so there
// are no initialisers to run.
#include <stdlib.h>

extern "C" int _fltused = 0x9875;

namespace {
struct StartupInfo {
    int newMode;
};
} // namespace

// msvcrt.dll's own start-up helper, as its C run-time start-up calls it.
extern "C" __declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** env,
                                                           int expandWildcards, StartupInfo* info);

// The program's main, by its link name: C++ allows no call of main itself.
// A main declared without parameters ignores them (the caller pops them).
// C names carry a leading underscore on 32-bit x86 only.
#if defined(_M_IX86)
#define PROGRAM_MAIN_LINK_NAME "_main"
#else
#define PROGRAM_MAIN_LINK_NAME "main"
#endif
extern "C" int __cdecl programMain(int argc, char** argv,
                                   char** env) __asm__(PROGRAM_MAIN_LINK_NAME);

extern "C" int __cdecl mainCRTStartup() {
    int argc = 0;
    char** argv = nullptr;
    char** env = nullptr;
    StartupInfo info = {0};
    __getmainargs(&argc, &argv, &env, 0, &info);
    exit(programMain(argc, argv, env));
}
