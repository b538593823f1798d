// The host's check table and transcript.
//
// HOST_CHECK(condition) counts a check and, when it fails, records the file,
// line and condition and prints them at once. Sections group the checks; each
// ends with one summary line. The transcript (standard output) holds only what
// every target must print alike: results, texts, codes in hexadecimal,
// progress events. Sizes, offsets, addresses, the probe's values, slot
// numbers, decorated names and paths are checked, never printed.
//
// Everything here is plain data and functions: the host has no C++ run-time
// library, so no object with a constructor lives outside a function.
#pragma once

#include <docrt/docrt.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace host {

// Counts the check and records it when `ok` is false.
void check(bool ok, const char* file, int line, const char* condition);
// Starts a section: its name prefixes the section's summary line.
void beginSection(const char* name);
// Prints "<section>: <n> checks passed" or the failure count.
void endSection();
// Prints the failures recorded and the totals; returns the exit status of
// the program (0 only when every check passed).
int finish();

// One line of transcript: printf-style, a line break is added.
void say(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Formatting of values that the C run-times of the targets print
// differently (64-bit integers, doubles), into `out` (at least 32 bytes).
const char* decimal64(LONGLONG value, char* out);
const char* hex64(ULONGLONG value, char* out);
// A stream result as "12" for a success and "fail 0x820203EA:00000006" for
// a failure (high half : low half).
const char* streamResult(LONGLONG value, char* out);
// The bit pattern of a double, "0x400A000000000000".
const char* doubleBits(double value, char* out);
// 16-bit text as printable ASCII: units outside 0x20..0x7E as \uXXXX.
// `out` holds `size` bytes; the text is cut to fit.
const char* wide(const WCHAR* text, char* out, size_t size);
// Counted 16-bit text, `count` units (a string object's own length).
const char* wideCounted(const WCHAR* text, ULONG count, char* out, size_t size);
// Bytes as hex pairs "EF BB BF 41".
const char* bytesHex(const void* data, size_t size, char* out, size_t outSize);

// 16-bit text compared with an ASCII literal, unit by unit.
bool wideEquals(const WCHAR* text, const char* ascii);
// The length of 16-bit text up to its terminator.
size_t wideLength(const WCHAR* text);

// A field of an object read at a byte offset, the way the documented data
// model lays it out.
template <typename T> T fieldAt(const void* object, size_t offset) {
    T value;
    memcpy(&value, static_cast<const unsigned char*>(object) + offset, sizeof value);
    return value;
}
// The word in front of a block, where the memory manager keeps its mark.
template <typename T> T fieldBefore(const void* block) {
    T value;
    memcpy(&value, static_cast<const unsigned char*>(block) - sizeof value, sizeof value);
    return value;
}

// Per-target layout value: the documented 32-bit one, or the pointer-wide
// layout of 64-bit targets.
constexpr size_t layout(size_t on32, size_t on64) {
    return sizeof(void*) == 4 ? on32 : on64;
}

} // namespace host

#define HOST_CHECK(condition) ::host::check((condition), __FILE__, __LINE__, #condition)

// 16-bit text literals: L"..." where WCHAR is wchar_t (Windows), u"..."
// where it is char16_t.
#if defined(_WIN32)
#define HOST_W(text) L##text
#else
#define HOST_W(text) u##text
#endif
