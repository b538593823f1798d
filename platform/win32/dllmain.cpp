// The DLL entry routine does no work of its own: the C++ run-time calls the
// library's initialisers and exit handlers around it (platform/startup.cpp).
#include <docrt/win32.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
