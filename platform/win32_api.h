// The Win32 routines docrt calls, for the library's own sources only.
//
// On Windows these are the system's (declared by <windows.h>, which
// <docrt/win32.h> includes), plus a few run-time entry points under names of
// the library's own. Elsewhere the POSIX half of the platform layer
// (platform/posix/) provides them with the same names, signatures, constants
// and error numbers, declaring only what the library uses; they are hidden
// inside libdocrt.so, never exported, so a host's own shims of the same names
// cannot collide with them. Behaviour matches Win32 for what the library
// relies on, no more.
#pragma once

#include <docrt/win32.h>

#if defined(_WIN32)

#include <shlwapi.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

// Moving a virtual block to a new size by remapping its pages is a POSIX
// facility (see the POSIX side); Windows has none, so the allocator always
// takes its allocate-copy-release path there.
inline LPVOID WINAPI VirtualResizeMove(LPVOID, SIZE_T) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return NULL;
}

// The C run-time's formatted print, substring search and bounded comparison
// under one set of names for both systems. Formatted print follows the
// Windows conventions: in the 8-bit form %s is 8-bit text and %S 16-bit text,
// in the 16-bit form the reverse. The bounded forms return -1 when the output
// does not fit and then write no terminator; the counting forms return the
// characters needed, without the terminator, or -1 for a bad format.
// These are msvcrt's own entry points: MinGW's __USE_MINGW_ANSI_STDIO (on in
// C++) redirects only the standard names (vsnprintf, ...) to its ANSI
// variants, whose %s/%S rules differ; the underscore names stay msvcrt's.

inline int crt_vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
    return ::_vsnprintf(buffer, count, format, args);
}
inline int crt_vscprintf(const char* format, va_list args) {
    return ::_vscprintf(format, args);
}
inline int crt_vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
    return ::_vsnwprintf(buffer, count, format, args);
}
inline int crt_vscwprintf(const WCHAR* format, va_list args) {
    return ::_vscwprintf(format, args);
}
inline const WCHAR* crt_wcsstr(const WCHAR* text, const WCHAR* pattern) {
    return ::wcsstr(text, pattern);
}
inline int crt_wcsncmp(const WCHAR* a, const WCHAR* b, size_t count) {
    return ::wcsncmp(a, b, count);
}

// ---- number parsing
// Functions whose floating-point operations must each round to double
// precision: the 32-bit build would otherwise compute them on the x87 unit in
// extended precision, so use SSE2 there.
#if defined(__GNUC__) && !defined(__clang__)
#define DOCRT_DOUBLE_ARITHMETIC __attribute__((target("sse2,fpmath=sse")))
#else
// clang and Visual C++ compile the whole library with SSE2 maths.
#define DOCRT_DOUBLE_ARITHMETIC
#endif

#else // POSIX

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------

// Last error (thread-local).
extern "C" {
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);
}

// ---------------------------------------------------------------------------
// Memory: process heap, local memory, virtual memory, raw memory routines.
// Heap and local blocks are zero-filled when asked; re-allocation zeroes the
// grown part. Virtual blocks are page-aligned zeros from mmap.
#define HEAP_ZERO_MEMORY 0x00000008
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_DECOMMIT 0x00004000
#define MEM_RELEASE 0x00008000
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04

extern "C" {
HANDLE WINAPI GetProcessHeap();
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID mem);
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL WINAPI LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags);
HLOCAL WINAPI LocalFree(HLOCAL mem);
LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD type);
// Not a Win32 call: gives a block from VirtualAlloc a new committed size of
// `size` bytes, keeping its contents, by remapping its pages (no copy); the
// block may move. The result is what VirtualAlloc + copy + VirtualFree would
// give, except that bytes past the old size keep whatever the old pages
// held. Null with the last error set when it cannot; the block is then
// untouched. (On Windows the same name always fails.)
LPVOID WINAPI VirtualResizeMove(LPVOID address, SIZE_T size);
}

// The raw memory routines are the C library's, inline as on Windows.
inline void RtlMoveMemory(void* dest, const void* src, SIZE_T length) {
    __builtin_memmove(dest, src, length);
}
inline void RtlFillMemory(void* dest, SIZE_T length, BYTE fill) {
    __builtin_memset(dest, fill, length);
}
inline void RtlZeroMemory(void* dest, SIZE_T length) {
    __builtin_memset(dest, 0, length);
}

// ---------------------------------------------------------------------------
// Critical sections: recursive locks. The uncontended enter is one
// compare-and-swap of `state` and the leave a release store; under
// contention a busy owner keeps the section for a while, one waiter watches
// it and the others sleep on a futex (platform/posix/critical_section.cpp).
// The spin count is accepted and not needed: waiters adapt their watching to
// the owner.
typedef struct _CRITICAL_SECTION {
    // The owner's line.
    int state;                // 0 free, 1 held (atomic)
    int recursion;            // owner's nesting depth; touched by the owner only
    std::uintptr_t owner;     // owning thread's identity, 0 when free (atomic)
    unsigned entries;         // bumped by every owner as it enters (atomic)
    std::uintptr_t lastOwner; // identity of the latest owner (atomic)
    // The waiters' line, apart so that their traffic leaves the owner alone.
    alignas(64) std::intptr_t queue; // heir, next place, sleeper count (atomic)
    int bell;                        // futex word of the sleepers (atomic)
    long fairTakeNs;                 // last take from a busy owner (atomic)
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

extern "C" {
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);
}

// ---------------------------------------------------------------------------
// Debugger output and the bounded formatted print (at most 1024 bytes are
// written, terminator included, as the system's own).
extern "C" {
void WINAPI OutputDebugStringA(LPCSTR text);
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
}

// ---------------------------------------------------------------------------
// 8- and 16-bit text lengths and the bounded copy.
extern "C" {
int WINAPI lstrlenA(LPCSTR text);
int WINAPI lstrlenW(LPCWSTR text);
LPSTR WINAPI lstrcpynA(LPSTR dest, LPCSTR src, int maxChars);
}

// ---------------------------------------------------------------------------
// Text services. Code page 0 (CP_ACP) is Windows-1252 here: one byte per
// character; characters it cannot represent become '?' (or the caller's
// default character), one per 16-bit unit. CP_UTF8 is supported too. Case
// conversion uses the 1252 rules for 8-bit text and simple Unicode case
// mapping for 16-bit text, independent of the process locale.
#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008 // fail on ill-formed UTF-8
#define WC_ERR_INVALID_CHARS 0x00000080 // fail on a lone surrogate (UTF-8 only)

extern "C" {
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dest,
                               int destUnits);
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcUnits, LPSTR dest,
                               int destBytes, LPCSTR defaultChar, BOOL* usedDefault);
DWORD WINAPI CharUpperBuffA(LPSTR text, DWORD length);
DWORD WINAPI CharUpperBuffW(LPWSTR text, DWORD length);
DWORD WINAPI CharLowerBuffA(LPSTR text, DWORD length);
DWORD WINAPI CharLowerBuffW(LPWSTR text, DWORD length);
int WINAPI StrCSpnA(LPCSTR text, LPCSTR set);
int WINAPI StrCSpnW(LPCWSTR text, LPCWSTR set);
}

// The C run-time's formatted print (Windows conventions: in the 8-bit form %s
// is 8-bit text and %S 16-bit text, in the 16-bit form the reverse), 16-bit
// substring search and bounded comparison; same names on Windows. Bounded
// forms return -1 when the output does not fit and then write no terminator;
// counting forms return the characters needed, or -1 for a bad format.
// Here, 16-bit text arguments (%ls, %ws, %S in the 8-bit form) are WCHAR
// text, l on an integer is the native long, and an unknown conversion, %n,
// or 16-bit text the 8-bit output cannot represent is a bad format.
int crt_vsnprintf(char* buffer, std::size_t count, const char* format, va_list args);
int crt_vscprintf(const char* format, va_list args);
int crt_vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args);
int crt_vscwprintf(const WCHAR* format, va_list args);
const WCHAR* crt_wcsstr(const WCHAR* text, const WCHAR* pattern);
int crt_wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t count);

// ---- Error texts and system information
// FormatMessageA knows only the system's message table, FROM_SYSTEM (with
// IGNORE_INSERTS); the texts are this layer's own short ones, one for every
// error number the layer produces (posix/messages.cpp: add a text with every
// new number), each ending in "\r\n" as the system's do. An
// unknown number gives 0 with ERROR_MR_MID_NOT_FOUND; a buffer too small for
// the whole text gives 0 with ERROR_INSUFFICIENT_BUFFER and writes nothing.
// With ALLOCATE_BUFFER, `buffer` is really a `LPSTR*` that receives a text
// from LocalAlloc (free it with LocalFree), or null on failure. The result is
// the character count without the terminating zero. The language is ignored.
//
// GetVersionExA reports an NT-family system, version 6.1 build 7601 (the
// Windows version the library's Windows build targets), no service-pack text;
// it needs dwOSVersionInfoSize == sizeof(OSVERSIONINFOA) (148).
// GetSystemInfo fills SYSTEM_INFO laid out as Win32's (36 bytes on 32-bit
// targets, natural alignment on 64-bit ones): the page size from sysconf, an
// allocation granularity of 65536 and the online processors.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF

typedef ULONG_PTR DWORD_PTR;

typedef struct _SYSTEM_INFO {
    WORD wProcessorArchitecture; // with wReserved, the dwOemId of older systems
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

extern "C" {
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, va_list* args);
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);
void WINAPI GetSystemInfo(LPSYSTEM_INFO info);
}

// ---------------------------------------------------------------------------
// ---- progress
// number * numerator / denominator with a 64-bit intermediate, rounded to the
// nearest integer (halves away from zero); -1 when the denominator is 0 or
// the result lies outside -0x7FFFFFFF..0x7FFFFFFF.
extern "C" {
int WINAPI MulDiv(int number, int numerator, int denominator);
}

// ---------------------------------------------------------------------------
// ---- files and mappings
//
// Paths: an 8-bit path is the file system's bytes and reaches the system
// unchanged (UTF-8 as Linux programs pass it, or any other bytes; no code
// page is applied, unlike the text conversions above); a 16-bit path is
// UTF-16 (surrogate pairs allowed, lone surrogates refused with
// ERROR_INVALID_NAME) converted to UTF-8. Both take `\` and `/` as separators.
//
// A HANDLE is a small object of the layer (a file or a mapping); handles are
// validated, so closing one twice fails with ERROR_INVALID_HANDLE.
//
// Share modes are advisory flock() locks between handles of this layer (and
// other flock users); they do not bind programs that open the file directly:
//   no FILE_SHARE_READ                     -> exclusive lock
//   FILE_SHARE_READ only, write access     -> exclusive lock
//   FILE_SHARE_READ only, read-only access -> shared lock
//   FILE_SHARE_WRITE in the share mode     -> no lock
// A conflicting open fails with ERROR_SHARING_VIOLATION, before truncating.
// FILE_SHARE_DELETE is accepted; deleting an open file always succeeds here.
//
// A file without any write permission bit stands for the read-only attribute:
// opening it for writing, truncating or deleting it fails with
// ERROR_ACCESS_DENIED, also for the superuser.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_ALL 0x10000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define PAGE_WRITECOPY 0x08
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED; // not supported: pass null

extern "C" {
// Opens or creates a file (dispositions CREATE_NEW .. TRUNCATE_EXISTING).
// CREATE_ALWAYS and OPEN_ALWAYS set the last error to ERROR_ALREADY_EXISTS
// when the file was there, else 0. Folders cannot be opened. Security
// attributes, templates and every FILE_ATTRIBUTE_/FILE_FLAG_ bit are accepted
// (FILE_ATTRIBUTE_READONLY makes a new file read-only; FILE_FLAG_DELETE_ON_CLOSE
// removes the file when the handle is closed). INVALID_HANDLE_VALUE on failure.
HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templateFile);
HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templateFile);
// Releases a file or mapping handle. A mapping stays usable by its views and
// keeps the file open until it is closed too.
BOOL WINAPI CloseHandle(HANDLE handle);
// The file size: low 32 bits returned, high 32 bits through `high` (may be
// null). INVALID_FILE_SIZE with a last error other than 0 on failure.
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD high);
// Moves the file pointer. Without `high` the distance is a signed 32-bit
// value; with it, `high`:`distance` is one signed 64-bit distance and `high`
// receives the high half of the new pointer. Returns its low half. A target
// below 0 fails with ERROR_NEGATIVE_SEEK and leaves the pointer. The last
// error is 0 after every success, so a result of INVALID_SET_FILE_POINTER is a
// failure only when GetLastError() is not 0.
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method);
// Ends the file at the file pointer (growing it with zeros or cutting it).
// Cutting below the size of a live mapping of the file fails with
// ERROR_USER_MAPPED_FILE, so no view can touch bytes beyond the end.
BOOL WINAPI SetEndOfFile(HANDLE file);
// Synchronous transfers at the file pointer; `overlapped` must be null. A
// read at or past the end succeeds with 0 bytes.
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD done,
                     LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD done,
                      LPOVERLAPPED overlapped);
BOOL WINAPI FlushFileBuffers(HANDLE file);

// A mapping of a file opened with read access (PAGE_READONLY) or read and
// write access (PAGE_READWRITE); `name` must be null, and `file` a file handle.
// Size 0 means the file size; a file of 0 bytes cannot be mapped
// (ERROR_FILE_INVALID). A read-only mapping cannot exceed the file
// (ERROR_NOT_ENOUGH_MEMORY). A writable mapping larger than the file extends
// it with zeros and reserves the disk space at once, so a full disk fails here
// (ERROR_DISK_FULL) and the file keeps its size, never a fault later in a view.
HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                 DWORD sizeHigh, DWORD sizeLow, LPCSTR name);
// A view of `bytes` bytes (0: to the end of the mapping) from a 64-bit offset
// that is a multiple of 65536 (else ERROR_MAPPED_ALIGNMENT). A view beyond the
// mapping fails with ERROR_ACCESS_DENIED, FILE_MAP_WRITE on a read-only
// mapping too. FILE_MAP_COPY gives a private copy-on-write view.
// On 64-bit targets a shared view of up to 16 MiB is handed out from inside a
// larger cached mapping of the file (48 MiB windows every 32 MiB, clipped to
// the mapping's size), so: an unmapped view's address stays readable until
// the mapping handle is closed (and its last view unmapped); two live views
// of one range may have the same address; an open mapping may hold a few
// hundred MiB of address space. Copy-on-write views, larger views and 32-bit
// targets get a mapping of their own, as the system gives.
LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytes);
// Releases the view that starts at `address`, or else one that contains it
// (ERROR_INVALID_ADDRESS if none).
BOOL WINAPI UnmapViewOfFile(LPCVOID address);
// Starts writing the view's changed pages to the file (0 bytes: to the view's end).
BOOL WINAPI FlushViewOfFile(LPCVOID address, SIZE_T bytes);

// The temporary folder: TMPDIR when set, else /tmp, ending in a separator;
// the 8-bit form gives TMPDIR's bytes, the 16-bit form TMPDIR read as UTF-8
// (/tmp when it is not UTF-8).
// Returns its length; if the buffer (in characters, terminator included) is
// too small, returns the size needed with the terminator and writes nothing.
DWORD WINAPI GetTempPathW(DWORD bufferChars, LPWSTR buffer);
DWORD WINAPI GetTempPathA(DWORD bufferChars, LPSTR buffer);
// Writes folder + up to 3 prefix characters + up to 4 upper-case hex digits +
// ".tmp" into `name` (MAX_PATH characters; the 8-bit form keeps the bytes it
// is given and never cuts a UTF-8 character of the prefix, the 16-bit form
// never a surrogate pair). With `unique` 0 it picks the digits and
// creates the empty file (exclusively, mode 0600), trying further numbers on a
// clash; otherwise it only forms the name from `unique`. Returns the number
// used, 0 on failure.
UINT WINAPI GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name);
UINT WINAPI GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name);
// Removes a file; folders are refused with ERROR_ACCESS_DENIED.
BOOL WINAPI DeleteFileW(LPCWSTR path);
BOOL WINAPI DeleteFileA(LPCSTR path);
}

// ---------------------------------------------------------------------------
// ---- rectangles
// IntersectRect stores the intersection of the two sources in `dest` and
// returns TRUE when it is not empty; otherwise it stores the empty rectangle
// (0, 0, 0, 0) and returns FALSE.

extern "C" {
BOOL WINAPI IntersectRect(LPRECT dest, const RECT* src1, const RECT* src2);
}

// ---------------------------------------------------------------------------
// ---- number parsing
// Here every double operation already rounds to double precision.
#define DOCRT_DOUBLE_ARITHMETIC

#endif // POSIX
