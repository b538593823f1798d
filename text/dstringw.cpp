// DStringW: the 16-bit string class. Each member is a thin layer over the
// implementation it shares with DString: StringOps (text/string_ops.h) for
// storage, copying, conversion and formatting, TextSearch (text/text_search.h)
// for the read-only searches.
#include <docrt/strings.h>

#include "text/string_ops.h"
#include "memory/class_allocators.h"

using docrt::text::CharServices;
using docrt::text::StringOps;
using docrt::text::TextSearch;

// DStringW::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DStringW)

// ---- construction, release, ownership

DStringW::DStringW() {
    StringOps<DStringW>::init(*this);
}

DStringW::DStringW(const WCHAR* text, LONG textLength) {
    // Without this the copy would compare against an unset capacity and might release a stray
    // buffer pointer.
    StringOps<DStringW>::init(*this);
    // The result code is lost in a constructor: a length below -1 or a lack of memory shows only
    // as an empty string.
    StringOps<DStringW>::copy(*this, text, textLength);
}

DStringW::DStringW(LONG size) {
    StringOps<DStringW>::reserve(*this, size);
}

DStringW::DStringW(const DStringW& other) {
    StringOps<DStringW>::init(*this);
    // Only the text is taken over. The new string has its own block and the default step of 32,
    // whatever step and capacity other has.
    StringOps<DStringW>::copy(*this, other.buffer, other.length);
}

DStringW::DStringW(const DStringW* other) {
    StringOps<DStringW>::init(*this);
    // A null pointer is accepted and gives an empty string.
    StringOps<DStringW>::copyObject(*this, other);
}

DStringW::DStringW(const char* text, LONG textLength) {
    StringOps<DStringW>::constructConverted(*this, text, textLength);
}

DStringW::~DStringW() {
    StringOps<DStringW>::release(*this);
}

void DStringW::Free() {
    // The grow step survives the release, so the string can be filled again with the same growth.
    StringOps<DStringW>::release(*this);
}

void DStringW::Empty() {
    length = 0;
    if (buffer) buffer[0] = 0;
}

void DStringW::Attach(WCHAR* block) {
    StringOps<DStringW>::attachBlock(*this, block);
}

void DStringW::Attach(DStringW& other) {
    // The block moves without copying, and other is left empty but usable. Each string keeps its
    // own grow step; attaching a string to itself does nothing.
    StringOps<DStringW>::attachString(*this, other);
}

void DStringW::Attach(const char* text) {
    // Null and empty text both give 0 and release the storage, because assignConverted accepts
    // only a positive count.
    const LONG n = text ? CharServices<char>::measure(text) : 0;
    if (n == 0)
        StringOps<DStringW>::release(*this);
    else
        StringOps<DStringW>::assignConverted(*this, text, n);
}

WCHAR* DStringW::Detach() {
    return StringOps<DStringW>::detach(*this);
}

// ---- length management

LONG DStringW::ExpandTo(LONG needed, int keep) {
    return StringOps<DStringW>::expand(*this, needed, keep != 0);
}

LONG DStringW::SetLength(LONG newLength, int keep) {
    // A negative length is refused with E_INVALIDARG. If the storage cannot grow, the old length
    // and text remain.
    return StringOps<DStringW>::setLengthChecked(*this, newLength, keep);
}

LONG DStringW::StrInit() {
    // Allocates only when there is no block. Asking for one step gives two: at step 32 the
    // capacity is (32 + 32) / 32 * 32 = 64 characters.
    return StringOps<DStringW>::strInit(*this);
}

void DStringW::SetGrowBy(ULONG step) {
    StringOps<DStringW>::setGrowBy(*this, step);
}

// ---- access

ULONG DStringW::GetLength() const {
    // The stored count, not a scan for the terminator, so zero characters inside the text are
    // included.
    return static_cast<ULONG>(length);
}

int DStringW::IsEmpty() const {
    return length == 0 ? 1 : 0;
}

int DStringW::CheckBounds(LONG position) const {
    return position >= 0 && position < length ? 1 : 0;
}

WCHAR DStringW::At(LONG position) const {
    // Outside the text the result is 0, which a zero character stored in the text also gives;
    // CheckBounds tells them apart.
    return CheckBounds(position) ? buffer[position] : WCHAR(0);
}

LONG DStringW::SetAt(LONG position, WCHAR c) {
    if (!CheckBounds(position)) return -1;
    // Storing 0 here does not shorten the string, since length stays as it is.
    buffer[position] = c;
    return 0;
}

DStringW::operator WCHAR*() {
    return buffer;
}

DStringW::operator const WCHAR*() const {
    return buffer;
}

// ---- copying and appending

LONG DStringW::Copy(const WCHAR* text, LONG textLength) {
    // Null or empty text releases the storage and returns S_FALSE, while Append leaves the string
    // alone in those cases. If memory runs out, the old text stays.
    return StringOps<DStringW>::copy(*this, text, textLength);
}

LONG DStringW::Copy(const DStringW& other) {
    return StringOps<DStringW>::copy(*this, other.buffer, other.length);
}

LONG DStringW::Copy(DStringW* other) {
    return StringOps<DStringW>::copyObject(*this, other);
}

LONG DStringW::Append(const WCHAR* text, LONG textLength) {
    return StringOps<DStringW>::append(*this, text, textLength);
}

LONG DStringW::Append(DStringW& other) {
    return StringOps<DStringW>::append(*this, other.buffer, other.length);
}

LONG DStringW::Append(WCHAR c, ULONG count) {
    // A count of 0 is an error here, E_INVALIDARG, whereas appending empty text returns S_FALSE.
    return StringOps<DStringW>::appendRepeated(*this, c, count);
}

LONG DStringW::Append(const char* text, LONG textLength) {
    // Room is reserved for one unit per source byte, which the conversion does not exceed. If it
    // yields nothing, the terminator is put back at the old length and E_FAIL is returned, so the
    // earlier text survives.
    return StringOps<DStringW>::appendConverted(*this, text, textLength);
}

// The copy recognises a source inside the string's own storage, so assigning
// a string to itself keeps its text.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
DStringW& DStringW::operator=(const DStringW& other) {
    StringOps<DStringW>::copy(*this, other.buffer, other.length);
    return *this;
}

DStringW& DStringW::operator=(const WCHAR* text) {
    StringOps<DStringW>::copy(*this, text, -1);
    return *this;
}

DStringW& DStringW::operator+=(const DStringW& other) {
    // The result code is dropped, so after a failed growth the string simply keeps its old text.
    StringOps<DStringW>::append(*this, other.buffer, other.length);
    return *this;
}

DStringW& DStringW::operator+=(const WCHAR* text) {
    StringOps<DStringW>::append(*this, text, -1);
    return *this;
}

DStringW DStringW::operator+(DStringW& other) {
    // Neither operand changes. The result is reserved once for both lengths plus the terminator:
    // 20 and 15 characters ask for 36 and get 64.
    return StringOps<DStringW>::joined(buffer, length, other.buffer, other.length);
}

DStringW DStringW::operator+(const WCHAR* text) {
    // Null text counts as empty, so the result is a copy of this string.
    return StringOps<DStringW>::concat(*this, text);
}

DStringW DStringW::Left(ULONG count) const {
    return StringOps<DStringW>::left(*this, count);
}

DStringW DStringW::Mid(ULONG start, ULONG count) const {
    return StringOps<DStringW>::mid(*this, start, count);
}

// ---- searching, trimming, editing

int DStringW::IsOneOf(const WCHAR* set, LONG position) {
    return TextSearch<WCHAR>::isOneOf(buffer, length, set, position);
}

int DStringW::IsSpaceSymbol(LONG position) {
    // Tests against the same set of spaces that trimming removes.
    return TextSearch<WCHAR>::isOneOf(buffer, length, CharServices<WCHAR>::kSpaces, position);
}

int DStringW::IsASCII() {
    return TextSearch<WCHAR>::isASCII(buffer, length);
}

LONG DStringW::FindFirstSpaceSymbol(LONG start) {
    return TextSearch<WCHAR>::findFirstSpace(buffer, length, start);
}

LONG DStringW::FindFirstSpaceSymbolRevert(LONG start) {
    return TextSearch<WCHAR>::findFirstSpaceRevert(buffer, length, start);
}

LONG DStringW::Find(const WCHAR* pattern, LONG patternLength, LONG start) {
    return TextSearch<WCHAR>::find(buffer, length, pattern, patternLength, start);
}

LONG DStringW::Find(DStringW& pattern, LONG start) {
    return TextSearch<WCHAR>::find(buffer, length, pattern.buffer, pattern.length, start);
}

LONG DStringW::Find(DStringW* const pattern, int start) {
    // Only the pointer is checked here; a pattern object without storage passes on a null buffer
    // with length 0.
    if (!pattern) return E_POINTER;
    return TextSearch<WCHAR>::find(buffer, length, pattern->buffer, pattern->length, start);
}

LONG DStringW::FindRevert(const WCHAR* pattern, LONG patternLength, LONG start) {
    return TextSearch<WCHAR>::findRevert(buffer, length, pattern, patternLength, start);
}

LONG DStringW::FindRevert(DStringW& pattern, int start) {
    return TextSearch<WCHAR>::findRevert(buffer, length, pattern.buffer, pattern.length, start);
}

LONG DStringW::FindRevert(DStringW* const pattern, int start) {
    if (!pattern) return E_POINTER;
    return TextSearch<WCHAR>::findRevert(buffer, length, pattern->buffer, pattern->length, start);
}

LONG DStringW::SkipOneOf(const WCHAR* set, LONG start) {
    return TextSearch<WCHAR>::skipOneOf(buffer, length, set, start);
}

LONG DStringW::SkipOneOfRevert(const WCHAR* set, LONG start) {
    return TextSearch<WCHAR>::skipOneOfRevert(buffer, length, set, start);
}

LONG DStringW::Trim(zqTrimType type) {
    // The text is shifted to the front of the same block, so trimming neither allocates nor lowers
    // the capacity.
    return StringOps<DStringW>::trim(*this, type);
}

LONG DStringW::TrimL() {
    return StringOps<DStringW>::trim(*this, zqTrimLeft);
}

LONG DStringW::TrimR() {
    return StringOps<DStringW>::trim(*this, zqTrimRight);
}

LONG DStringW::FillChar(WCHAR c, LONG count) {
    return StringOps<DStringW>::fillChar(*this, c, count);
}

LONG DStringW::ToUpper() {
    // Length 0 also covers a string without a block, so the conversion is not handed a null
    // buffer.
    if (length == 0) return S_FALSE;
    CharServices<WCHAR>::upper(buffer, length);
    return S_OK;
}

LONG DStringW::ToLower() {
    if (length == 0) return S_FALSE;
    CharServices<WCHAR>::lower(buffer, length);
    return S_OK;
}

// ---- formatting

int DStringW::Format(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    // Returns 1 on success and 0 on failure, not a character count. Up to 255 characters go
    // through a local buffer; 300 are measured first and, if the block is too small, get a
    // capacity of 320 at step 32.
    const int r = StringOps<DStringW>::formatV(*this, format, args);
    va_end(args);
    return r;
}

int DStringW::FormatV(const WCHAR* format, va_list args) {
    // Arguments may point into this string's old text: short output is finished in the local
    // buffer first, and for long output a replaced block is freed only after printing.
    return StringOps<DStringW>::formatV(*this, format, args);
}
