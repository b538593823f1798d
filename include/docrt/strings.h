// docrt strings: DString (8-bit text in the ANSI code page) and DStringW
// (16-bit text, one unit per element). Both are plain value classes with the
// same four fields and the same members in mirrored form.
//
// Storage. The buffer is owned by the object and comes from MKallocI (kind 255,
// automatic placement); it is released with MKfree. Whenever the buffer is null,
// length and capacity are 0. Every member that sets a length writes a zero at
// index length. Lengths are in characters (bytes, or 16-bit units) and never
// count the terminator; the capacity does. Storage is never made smaller; it is
// released by Free and the destructor, by the Attach forms, and by Copy or an
// assignment given an empty or null text.
//
// Growth. A string that needs room for `needed` characters (length + 1) gets
// ((needed + step) / step) * step characters: the smallest multiple of the grow
// step above what is needed. The step is 32 for every new object and is never
// copied between objects. Growth is linear: a text built piece by piece
// obtains new storage every `step` characters. The kept text moves by the
// memory manager's resize, which extends a long text's block in place while
// it fits its pages and copies it otherwise (for texts of 64 KiB and more,
// once every 4 KiB), so building a text of n characters costs n / step
// memory-manager calls and, for a long text, a full copy every 4 KiB.
// SetGrowBy with a larger step (for example a sixteenth of the expected size)
// cuts both to a handful: 1 MiB built from 16-character pieces takes about 13
// times less time with a step of 64 KiB than with the step of 32.
//
// Text arguments are a pointer and a length in characters; -1 means the text
// is measured up to its terminating zero. A source may lie inside the string's
// own storage (appending a string to itself, copying a piece of itself): the
// result is then the same as for an outside copy of that text, and such a
// source never reaches past the string's own length.
//
// Results of the members that return LONG are the COM values S_OK (done),
// S_FALSE (nothing to do: empty string, or null or empty text), E_POINTER
// (missing or empty pattern), E_FAIL (pattern not found), E_INVALIDARG (a
// position outside the string, a count of 0, a negative length other than -1),
// E_OUTOFMEMORY (the memory manager refused the storage; the string is then as
// it was), or a position (0 or more) for the searches. SetAt returns 0 or -1;
// the predicates 1 or 0; Format and FormatV 1 or 0.
//
// A string object takes no lock: one object is used by one thread at a time.
#pragma once

#include <docrt/api.h>
#include <docrt/memory.h>

#include <cstdarg>

#pragma pack(push, 8)

// What Trim removes: leading and trailing, leading only, or trailing only
// space characters. Any other value removes nothing.
enum zqTrimType { zqTrimBoth = 0, zqTrimLeft = 1, zqTrimRight = 2 };

class DStringW;

namespace docrt::text {
template <typename S> struct StringOps;
} // namespace docrt::text

class DOCRT_API DString {
  public:
    // ---- construction, release, ownership
    DString();
    // Copies `length` characters of `text` (-1: measured), as Copy does.
    DString(const char* text, LONG length = -1);
    // Reserves storage for `size` characters (size >= 1), length 0. A size of
    // 0 or less, or memory that cannot be obtained, leaves it without storage.
    explicit DString(LONG size);
    DString(const DString& other);
    // A null pointer gives an empty string.
    DString(DString* other);
    // Conversions from 16-bit text in the ANSI code page; a null pointer, an
    // empty string or text, or a length of 0 gives an empty string without
    // storage. Any negative length means measured.
    DString(const DStringW* other);
    DString(const WCHAR* text, LONG length = -1);
    ~DString();

    // Releases the storage; the string stays usable (empty, grow step kept).
    void Free();
    // Length 0; the storage stays.
    void Empty();
    // Releases the own storage and takes `block` (from MKallocI or Detach) as
    // storage; length and capacity become its measured text length. Null
    // leaves the string empty without storage. The own buffer changes nothing.
    void Attach(char* block);
    // Takes the other object's storage; it is left empty without storage.
    void Attach(DString& other);
    // Replaces the text by the 16-bit text converted (measured); the text is
    // copied, not taken over. Null or empty leaves it empty without storage.
    // Out of memory leaves the string as it was.
    void Attach(const WCHAR* text);
    // Hands the storage (null if none) to the caller, who releases it with
    // MKfree; the string is left empty without storage.
    char* Detach();

    // ---- length management
    // Makes the capacity at least `needed` characters by the growth rule. A
    // zero `keep` drops the text (length 0) when new storage is obtained.
    // S_OK or E_OUTOFMEMORY.
    LONG ExpandTo(LONG needed, int keep = 1);
    // Expands to length + 1 characters and makes that the length, writing the
    // terminator; growing within the capacity exposes what the storage holds.
    // On failure the terminator is rewritten at the unchanged length.
    // S_OK, E_OUTOFMEMORY, or E_INVALIDARG for a negative length.
    LONG SetLength(LONG length, int keep = 1);
    // Grow step for later growth; 0 means 32, values above 0x7FFFFFFF are
    // taken as 0x7FFFFFFF.
    void SetGrowBy(ULONG step);

    // ---- access
    ULONG GetLength() const;
    int IsEmpty() const;
    // Character at the position, 0 outside 0 to length - 1.
    char At(LONG position) const;
    // Stores the character and returns 0, or -1 outside 0 to length - 1.
    // A stored zero does not change the length.
    LONG SetAt(LONG position, char c);
    // The buffer: null without storage.
    operator char*();
    operator const char*() const;

    // ---- copying and appending
    // Replaces the text. A null text or a length of 0 releases the storage and
    // returns S_FALSE. S_OK, or E_OUTOFMEMORY with the string as it was.
    LONG Copy(const char* text, LONG length = -1);
    LONG Copy(const DString& other);
    LONG Copy(DString* other);
    // Adds the text at the end; S_FALSE for a null text or a length of 0.
    LONG Append(const char* text, LONG length = -1);
    LONG Append(DString& other);
    // Adds `count` copies of the character; E_INVALIDARG for a count of 0.
    LONG Append(char c, ULONG count);

    DString& operator=(const DString& other);
    // A null pointer releases the storage.
    DString& operator=(const char* text);
    DString& operator+=(const DString& other);
    DString& operator+=(const char* text);
    // New strings; the operands stay unchanged. Out of memory gives a shorter
    // or empty result.
    DString operator+(DString& other);
    DString operator+(const char* text);
    // The LAST min(count, length) characters (the end of the text).
    DString Left(ULONG count) const;
    // At most `count` characters from `start` (both clamped to the text).
    DString Mid(ULONG start, ULONG count) const;

    // ---- searching, trimming, editing
    // The space set is space, tab, carriage return and line feed. A set or a
    // pattern is zero-terminated; the zero is never a member.
    // 1 when the character at the position is in the set, else 0 (also for a
    // null or empty set, or a position outside the text).
    int IsOneOf(const char* set, LONG position);
    int IsSpaceSymbol(LONG position);
    // First space at or after `start`, or -1 (also for a start outside 0 to
    // length, or an empty string). The search ends at the text's first zero:
    // a zero stored inside the text (SetAt) ends it, and its index is
    // returned.
    LONG FindFirstSpaceSymbol(LONG start);
    // Last space at or before `start`, or -1.
    LONG FindFirstSpaceSymbolRevert(LONG start);
    // First occurrence at or after `start` of the pattern's whole
    // zero-terminated text; `patternLength` (-1: measured) must be positive.
    // E_POINTER for a null or empty pattern, E_INVALIDARG for a start outside
    // 0 to length - 1, E_FAIL when not found.
    LONG Find(const char* pattern, LONG patternLength = -1, LONG start = 0);
    LONG Find(DString& pattern, LONG start);
    LONG Find(DString* const pattern, int start);
    // Last occurrence of the pattern's first `patternLength` characters that
    // begins at or before `start` (0: the end of the text; a start beyond the
    // end is brought back). E_POINTER, E_INVALIDARG for a negative start,
    // E_FAIL when not found or when the pattern is longer than the text.
    LONG FindRevert(const char* pattern, LONG patternLength = -1, LONG start = 0);
    LONG FindRevert(DString& pattern, int start);
    LONG FindRevert(DString* const pattern, int start);
    // First index at or after `start` whose character is not in the set; the
    // length when all are; `start` itself for a start at or past the end. A
    // negative start begins at 0.
    LONG SkipOneOf(const char* set, LONG start);
    // Last index at or before `start` (0 or less: the end of the text; beyond
    // the end: its last character) whose character is not in the set; -1 when
    // all are.
    LONG SkipOneOfRevert(const char* set, LONG start);
    // Remove space characters at the ends; S_FALSE for an empty string, else
    // S_OK. The storage stays.
    LONG Trim(zqTrimType type = zqTrimBoth);
    LONG TrimL();
    LONG TrimR();
    // Replaces the text by `count` copies of the character. S_OK,
    // E_OUTOFMEMORY (text unchanged), E_INVALIDARG for a negative count.
    LONG FillChar(char c, LONG count);
    // Case conversion in place by the system's rules for the ANSI code page;
    // S_FALSE for an empty string.
    LONG ToUpper();
    LONG ToLower();

    // ---- formatting
    // Replaces the text by the formatted output (the C run-time's printf
    // family with the Windows conventions: %s is 8-bit text, %S 16-bit text).
    // 1 when done; 0, with the string unchanged, when the format cannot be
    // processed or the storage cannot be obtained. Arguments must not point
    // into this string's own text.
    int Format(const char* format, ...);
    int FormatV(const char* format, va_list args);

    DOCRT_CLASS_ALLOCATORS;

  private:
    friend struct docrt::text::StringOps<DString>;
    template <typename> friend struct docrt::LayoutCheck;

    // Without storage: obtains grow-step characters (capacity 2 * step).
    LONG StrInit();
    int CheckBounds(LONG position) const;

    char* buffer;
    LONG length;
    LONG growBy;
    LONG capacity;
};

// The documented layout of DString: the buffer pointer, then three LONGs
// (16 bytes on 32-bit targets; 24 on 64-bit ones, whose pointer is 8 bytes).
DOCRT_LAYOUT_CHECKS_BEGIN
namespace docrt {
template <> struct LayoutCheck<::DString> {
    DOCRT_CHECK_LAYOUT(offsetof(DString, buffer) == 0);
    DOCRT_CHECK_LAYOUT(offsetof(DString, length) == docrt::layout(4, 8));
    DOCRT_CHECK_LAYOUT(offsetof(DString, growBy) == docrt::layout(8, 12));
    DOCRT_CHECK_LAYOUT(offsetof(DString, capacity) == docrt::layout(12, 16));
    DOCRT_CHECK_LAYOUT(sizeof(DString) == docrt::layout(16, 24));
};
} // namespace docrt
DOCRT_LAYOUT_CHECKS_END

class DOCRT_API DStringW {
  public:
    // ---- construction, release, ownership
    DStringW();
    DStringW(const WCHAR* text, LONG length = -1);
    explicit DStringW(LONG size);
    DStringW(const DStringW& other);
    // A null pointer gives an empty string.
    DStringW(const DStringW* other);
    // Conversion from 8-bit text in the ANSI code page; a null pointer or a
    // length of 0 gives an empty string without storage. Any negative length
    // means measured.
    DStringW(const char* text, LONG length = -1);
    ~DStringW();

    void Free();
    void Empty();
    void Attach(WCHAR* block);
    void Attach(DStringW& other);
    // Replaces the text by the 8-bit text converted (measured); copied, not
    // taken over. Out of memory leaves the string as it was.
    void Attach(const char* text);
    WCHAR* Detach();

    // ---- length management
    LONG ExpandTo(LONG needed, int keep = 1);
    LONG SetLength(LONG length, int keep = 1);
    void SetGrowBy(ULONG step);

    // ---- access
    ULONG GetLength() const;
    int IsEmpty() const;
    WCHAR At(LONG position) const;
    LONG SetAt(LONG position, WCHAR c);
    operator WCHAR*();
    operator const WCHAR*() const;

    // ---- copying and appending
    LONG Copy(const WCHAR* text, LONG length = -1);
    LONG Copy(const DStringW& other);
    LONG Copy(DStringW* other);
    LONG Append(const WCHAR* text, LONG length = -1);
    LONG Append(DStringW& other);
    LONG Append(WCHAR c, ULONG count);
    // Appends the 8-bit text converted from the ANSI code page (-1: measured).
    // S_FALSE for a null text or a length of 0; E_FAIL when the text cannot
    // be converted.
    LONG Append(const char* text, LONG length);

    DStringW& operator=(const DStringW& other);
    DStringW& operator=(const WCHAR* text);
    DStringW& operator+=(const DStringW& other);
    DStringW& operator+=(const WCHAR* text);
    DStringW operator+(DStringW& other);
    DStringW operator+(const WCHAR* text);
    DStringW Left(ULONG count) const;
    DStringW Mid(ULONG start, ULONG count) const;

    // ---- searching, trimming, editing
    int IsOneOf(const WCHAR* set, LONG position);
    int IsSpaceSymbol(LONG position);
    // 1 when no unit of the text exceeds 0x7F (also when empty), else 0.
    int IsASCII();
    LONG FindFirstSpaceSymbol(LONG start);
    LONG FindFirstSpaceSymbolRevert(LONG start);
    LONG Find(const WCHAR* pattern, LONG patternLength = -1, LONG start = 0);
    LONG Find(DStringW& pattern, LONG start);
    LONG Find(DStringW* const pattern, int start);
    LONG FindRevert(const WCHAR* pattern, LONG patternLength = -1, LONG start = 0);
    LONG FindRevert(DStringW& pattern, int start);
    LONG FindRevert(DStringW* const pattern, int start);
    LONG SkipOneOf(const WCHAR* set, LONG start);
    LONG SkipOneOfRevert(const WCHAR* set, LONG start);
    LONG Trim(zqTrimType type = zqTrimBoth);
    LONG TrimL();
    LONG TrimR();
    LONG FillChar(WCHAR c, LONG count);
    // Case conversion in place: simple Unicode case mapping.
    LONG ToUpper();
    LONG ToLower();

    // ---- formatting: %s is 16-bit text, %S 8-bit text.
    int Format(const WCHAR* format, ...);
    int FormatV(const WCHAR* format, va_list args);

    DOCRT_CLASS_ALLOCATORS;

  private:
    friend struct docrt::text::StringOps<DStringW>;
    template <typename> friend struct docrt::LayoutCheck;

    LONG StrInit();
    int CheckBounds(LONG position) const;

    WCHAR* buffer;
    LONG length;
    LONG growBy;
    LONG capacity;
};

// The documented layout of DStringW: as DString's.
DOCRT_LAYOUT_CHECKS_BEGIN
namespace docrt {
template <> struct LayoutCheck<::DStringW> {
    DOCRT_CHECK_LAYOUT(offsetof(DStringW, buffer) == 0);
    DOCRT_CHECK_LAYOUT(offsetof(DStringW, length) == docrt::layout(4, 8));
    DOCRT_CHECK_LAYOUT(offsetof(DStringW, growBy) == docrt::layout(8, 12));
    DOCRT_CHECK_LAYOUT(offsetof(DStringW, capacity) == docrt::layout(12, 16));
    DOCRT_CHECK_LAYOUT(sizeof(DStringW) == docrt::layout(16, 24));
};
} // namespace docrt
DOCRT_LAYOUT_CHECKS_END

#pragma pack(pop)
