// Operating-system version and system information of the POSIX layer.
//
// The version is that of an NT-family system, 6.1 build 7601: the Windows
// version the library's Windows build targets, so the library takes the same
// paths on both systems. The allocation granularity is 65536 everywhere, so
// mapped views start at the same file offsets on both systems.
#include "platform/posix/errno_map.h"

#include <cstring>
#include <unistd.h>

static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");
static_assert(sizeof(void*) != 4 || sizeof(SYSTEM_INFO) == 36, "32-bit SYSTEM_INFO is 36 bytes");

namespace {

DWORD onlineProcessors() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<DWORD>(n) : 1;
}

} // namespace

extern "C" BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 7601;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

extern "C" void GetSystemInfo(LPSYSTEM_INFO info) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
#if defined(__x86_64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwProcessorType = 8664;
#elif defined(__i386__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    info->dwProcessorType = 586;
#elif defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__arm__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
    const long page = sysconf(_SC_PAGESIZE);
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    info->dwAllocationGranularity = 65536;
    // Addresses below the first granule and in the top granule are never
    // handed out, as on Windows.
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(0x10000));
    const ULONG_PTR top = sizeof(void*) == 8 ? static_cast<ULONG_PTR>(0x7FFFFFFEFFFFull)
                                             : static_cast<ULONG_PTR>(0x7FFEFFFFu);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(top);
    const DWORD n = onlineProcessors();
    info->dwNumberOfProcessors = n;
    const unsigned bits = sizeof(DWORD_PTR) * 8;
    info->dwActiveProcessorMask =
        n >= bits ? ~static_cast<DWORD_PTR>(0) : (static_cast<DWORD_PTR>(1) << n) - 1;
}
