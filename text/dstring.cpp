// DString: the 8-bit string class. Each member is a thin layer over the
// implementation it shares with DStringW: StringOps (text/string_ops.h) for
// storage, copying, conversion and formatting, TextSearch (text/text_search.h)
// for the read-only searches.
#include <docrt/strings.h>

#include "text/string_ops.h"
#include "memory/class_allocators.h"

using docrt::text::CharServices;
using docrt::text::StringOps;
using docrt::text::TextSearch;

// DString::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DString)

// ---- construction, release, ownership

DString::DString() {
    StringOps<DString>::init(*this);
}

DString::DString(const char* text, LONG textLength) {
    // The copy reads buffer, capacity and growBy to decide whether it needs a new block, so the
    // fields must be set first.
    StringOps<DString>::init(*this);
    StringOps<DString>::copy(*this, text, textLength);
}

DString::DString(LONG size) {
    // reserve sets the fields itself, so no init comes before it. A size of 32 gives a capacity of
    // (32 + 32) / 32 * 32 = 64; a size below 1 allocates nothing.
    StringOps<DString>::reserve(*this, size);
}

DString::DString(const DString& other) {
    StringOps<DString>::init(*this);
    StringOps<DString>::copy(*this, other.buffer, other.length);
}

DString::DString(DString* other) {
    StringOps<DString>::init(*this);
    StringOps<DString>::copyObject(*this, other);
}

DString::DString(const DStringW* other) {
    StringOps<DString>::init(*this);
    // assignConverted needs at least one character, so a null or empty source stops here and the
    // string has no storage.
    if (other && other->GetLength() > 0)
        StringOps<DString>::assignConverted(*this, static_cast<const WCHAR*>(*other),
                                            static_cast<LONG>(other->GetLength()));
}

DString::DString(const WCHAR* text, LONG textLength) {
    // Any negative length is measured here, while the constructor from 8-bit text measures only
    // -1.
    StringOps<DString>::constructConverted(*this, text, textLength);
}

DString::~DString() {
    StringOps<DString>::release(*this);
}

void DString::Free() {
    StringOps<DString>::release(*this);
}

void DString::Empty() {
    // The block and its capacity stay for the next text, whereas Free gives them back.
    length = 0;
    if (buffer) buffer[0] = 0;
}

void DString::Attach(char* block) {
    // The string takes over a zero-terminated block that it will later release with MKfree. The
    // capacity becomes the measured length, without the terminator, so the next append has to grow
    // it.
    StringOps<DString>::attachBlock(*this, block);
}

void DString::Attach(DString& other) {
    StringOps<DString>::attachString(*this, other);
}

void DString::Attach(const WCHAR* text) {
    // The conversion fills a new block before the old one is released, so text may point into this
    // string's own storage. Running out of memory keeps the old text and is not reported.
    const LONG n = text ? CharServices<WCHAR>::measure(text) : 0;
    if (n == 0)
        StringOps<DString>::release(*this);
    else
        StringOps<DString>::assignConverted(*this, text, n);
}

char* DString::Detach() {
    // The caller now owns the block, which is null if the string had none. The grow step stays.
    return StringOps<DString>::detach(*this);
}

// ---- length management

LONG DString::ExpandTo(LONG needed, int keep) {
    // keep matters only when a new block is needed: with enough capacity the text stays even if
    // keep is 0. The terminator must be counted in needed.
    return StringOps<DString>::expand(*this, needed, keep != 0);
}

LONG DString::SetLength(LONG newLength, int keep) {
    // Room for the terminator is added: at step 32 a length of 32 asks for 33 characters and gets
    // 64. Characters between the old and the new length are not filled in.
    return StringOps<DString>::setLengthChecked(*this, newLength, keep);
}

LONG DString::StrInit() {
    return StringOps<DString>::strInit(*this);
}

void DString::SetGrowBy(ULONG step) {
    // The growth rule divides by the step, so 0 is stored as 32. Existing storage is untouched
    // until the next growth.
    StringOps<DString>::setGrowBy(*this, step);
}

// ---- access

ULONG DString::GetLength() const {
    return static_cast<ULONG>(length);
}

int DString::IsEmpty() const {
    return length == 0 ? 1 : 0;
}

int DString::CheckBounds(LONG position) const {
    // The terminator's index equals length and fails the test, so SetAt cannot overwrite it.
    // Strings without a block have length 0, so a position that passes also implies a block.
    return position >= 0 && position < length ? 1 : 0;
}

char DString::At(LONG position) const {
    return CheckBounds(position) ? buffer[position] : char(0);
}

LONG DString::SetAt(LONG position, char c) {
    if (!CheckBounds(position)) return -1;
    buffer[position] = c;
    return 0;
}

DString::operator char*() {
    // Null when there is no storage. Writing through the pointer does not update length, and
    // growth may move the block and leave the pointer stale.
    return buffer;
}

DString::operator const char*() const {
    return buffer;
}

// ---- copying and appending

LONG DString::Copy(const char* text, LONG textLength) {
    return StringOps<DString>::copy(*this, text, textLength);
}

LONG DString::Copy(const DString& other) {
    return StringOps<DString>::copy(*this, other.buffer, other.length);
}

LONG DString::Copy(DString* other) {
    return StringOps<DString>::copyObject(*this, other);
}

LONG DString::Append(const char* text, LONG textLength) {
    return StringOps<DString>::append(*this, text, textLength);
}

LONG DString::Append(DString& other) {
    // Appending a string to itself works: if the storage moves, the old block is freed only after
    // its text has been copied.
    return StringOps<DString>::append(*this, other.buffer, other.length);
}

LONG DString::Append(char c, ULONG count) {
    return StringOps<DString>::appendRepeated(*this, c, count);
}

// The copy recognises a source inside the string's own storage, so assigning
// a string to itself keeps its text.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
DString& DString::operator=(const DString& other) {
    StringOps<DString>::copy(*this, other.buffer, other.length);
    return *this;
}

DString& DString::operator=(const char* text) {
    // -1 has the text measured. Null or empty text releases the storage.
    StringOps<DString>::copy(*this, text, -1);
    return *this;
}

DString& DString::operator+=(const DString& other) {
    StringOps<DString>::append(*this, other.buffer, other.length);
    return *this;
}

DString& DString::operator+=(const char* text) {
    StringOps<DString>::append(*this, text, -1);
    return *this;
}

DString DString::operator+(DString& other) {
    return StringOps<DString>::joined(buffer, length, other.buffer, other.length);
}

DString DString::operator+(const char* text) {
    return StringOps<DString>::concat(*this, text);
}

DString DString::Left(ULONG count) const {
    return StringOps<DString>::left(*this, count);
}

DString DString::Mid(ULONG start, ULONG count) const {
    // Both arguments are clamped: with length 5, start 3 and count 10 give the last two
    // characters, and a start past the end gives an empty string.
    return StringOps<DString>::mid(*this, start, count);
}

// ---- searching, trimming, editing

int DString::IsOneOf(const char* set, LONG position) {
    return TextSearch<char>::isOneOf(buffer, length, set, position);
}

int DString::IsSpaceSymbol(LONG position) {
    return TextSearch<char>::isOneOf(buffer, length, CharServices<char>::kSpaces, position);
}

LONG DString::FindFirstSpaceSymbol(LONG start) {
    return TextSearch<char>::findFirstSpace(buffer, length, start);
}

LONG DString::FindFirstSpaceSymbolRevert(LONG start) {
    return TextSearch<char>::findFirstSpaceRevert(buffer, length, start);
}

LONG DString::Find(const char* pattern, LONG patternLength, LONG start) {
    return TextSearch<char>::find(buffer, length, pattern, patternLength, start);
}

LONG DString::Find(DString& pattern, LONG start) {
    return TextSearch<char>::find(buffer, length, pattern.buffer, pattern.length, start);
}

LONG DString::Find(DString* const pattern, int start) {
    // E_POINTER is negative, so it cannot be taken for a position in the text.
    if (!pattern) return E_POINTER;
    return TextSearch<char>::find(buffer, length, pattern->buffer, pattern->length, start);
}

LONG DString::FindRevert(const char* pattern, LONG patternLength, LONG start) {
    return TextSearch<char>::findRevert(buffer, length, pattern, patternLength, start);
}

LONG DString::FindRevert(DString& pattern, int start) {
    return TextSearch<char>::findRevert(buffer, length, pattern.buffer, pattern.length, start);
}

LONG DString::FindRevert(DString* const pattern, int start) {
    if (!pattern) return E_POINTER;
    return TextSearch<char>::findRevert(buffer, length, pattern->buffer, pattern->length, start);
}

LONG DString::SkipOneOf(const char* set, LONG start) {
    return TextSearch<char>::skipOneOf(buffer, length, set, start);
}

LONG DString::SkipOneOfRevert(const char* set, LONG start) {
    return TextSearch<char>::skipOneOfRevert(buffer, length, set, start);
}

LONG DString::Trim(zqTrimType type) {
    // The left side goes first, and the right side is then searched in the shortened text. Text
    // made up only of spaces ends with length 0 and S_OK; S_FALSE means it was empty beforehand.
    return StringOps<DString>::trim(*this, type);
}

LONG DString::TrimL() {
    return StringOps<DString>::trim(*this, zqTrimLeft);
}

LONG DString::TrimR() {
    return StringOps<DString>::trim(*this, zqTrimRight);
}

LONG DString::FillChar(char c, LONG count) {
    // Replaces the whole text: filling "hello" with three x gives "xxx". A count of 0 leaves an
    // empty string that still has storage.
    return StringOps<DString>::fillChar(*this, c, count);
}

LONG DString::ToUpper() {
    if (length == 0) return S_FALSE;
    CharServices<char>::upper(buffer, length);
    return S_OK;
}

LONG DString::ToLower() {
    if (length == 0) return S_FALSE;
    CharServices<char>::lower(buffer, length);
    return S_OK;
}

// ---- formatting

int DString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = StringOps<DString>::formatV(*this, format, args);
    va_end(args);
    return r;
}

int DString::FormatV(const char* format, va_list args) {
    // Long output consumes args itself, after a pass over a copy, so the caller must not read
    // further arguments from it afterwards.
    return StringOps<DString>::formatV(*this, format, args);
}
