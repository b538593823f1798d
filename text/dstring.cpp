// DString: the exported members, each a thin layer over the shared
// implementation in string_ops.h and text_search.h.
#include <docrt/strings.h>

#include "text/string_ops.h"
#include "memory/class_allocators.h"

using Ops = docrt::text::StringOps<DString>;
using Search = docrt::text::TextSearch<char>;

DOCRT_DEFINE_CLASS_ALLOCATORS(DString)

// ---- construction, release, ownership

DString::DString() {
    Ops::init(*this);
}

DString::DString(const char* text, LONG length) {
    Ops::init(*this);
    Ops::copy(*this, text, length);
}

DString::DString(LONG size) {
    Ops::reserve(*this, size);
}

DString::DString(const DString& other) {
    Ops::init(*this);
    Ops::copy(*this, other.m_buffer, other.m_length);
}

DString::DString(DString* other) {
    Ops::init(*this);
    if (other) Ops::copy(*this, other->m_buffer, other->m_length);
}

DString::DString(const DStringW* other) {
    Ops::init(*this);
    if (other && other->GetLength() > 0)
        Ops::assignConverted(*this, static_cast<const WCHAR*>(*other),
                             static_cast<LONG>(other->GetLength()));
}

DString::DString(const WCHAR* text, LONG length) {
    Ops::constructConverted(*this, text, length);
}

DString::~DString() {
    Ops::release(*this);
}

void DString::Free() {
    Ops::release(*this);
}

void DString::Empty() {
    m_length = 0;
    if (m_buffer) m_buffer[0] = 0;
}

void DString::Attach(char* block) {
    Ops::attachBlock(*this, block);
}

void DString::Attach(DString& other) {
    Ops::attachString(*this, other);
}

void DString::Attach(const WCHAR* text) {
    const LONG n = text ? docrt::text::CharServices<WCHAR>::measure(text) : 0;
    if (n == 0)
        Ops::release(*this);
    else
        Ops::assignConverted(*this, text, n);
}

char* DString::Detach() {
    return Ops::detach(*this);
}

// ---- length management

LONG DString::ExpandTo(LONG needed, int keep) {
    return Ops::expand(*this, needed, keep != 0);
}

LONG DString::SetLength(LONG length, int keep) {
    return Ops::setLengthChecked(*this, length, keep);
}

LONG DString::StrInit() {
    return Ops::strInit(*this);
}

void DString::SetGrowBy(ULONG step) {
    Ops::setGrowBy(*this, step);
}

// ---- access

ULONG DString::GetLength() const {
    return static_cast<ULONG>(m_length);
}

int DString::IsEmpty() const {
    return m_length == 0 ? 1 : 0;
}

int DString::CheckBounds(LONG position) const {
    return position >= 0 && position < m_length ? 1 : 0;
}

char DString::At(LONG position) const {
    return CheckBounds(position) ? m_buffer[position] : 0;
}

LONG DString::SetAt(LONG position, char c) {
    if (!CheckBounds(position)) return -1;
    m_buffer[position] = c;
    return 0;
}

DString::operator char*() {
    return m_buffer;
}

DString::operator const char*() const {
    return m_buffer;
}

// ---- copying and appending

LONG DString::Copy(const char* text, LONG length) {
    return Ops::copy(*this, text, length);
}

LONG DString::Copy(const DString& other) {
    return Ops::copy(*this, other.m_buffer, other.m_length);
}

LONG DString::Copy(DString* other) {
    return other ? Ops::copy(*this, other->m_buffer, other->m_length)
                 : Ops::copy(*this, nullptr, 0);
}

LONG DString::Append(const char* text, LONG length) {
    return Ops::append(*this, text, length);
}

LONG DString::Append(DString& other) {
    return Ops::append(*this, other.m_buffer, other.m_length);
}

LONG DString::Append(char c, ULONG count) {
    return Ops::appendRepeated(*this, c, count);
}

DString& DString::operator=(const DString& other) {
    Ops::copy(*this, other.m_buffer, other.m_length);
    return *this;
}

DString& DString::operator=(const char* text) {
    Ops::copy(*this, text, -1);
    return *this;
}

DString& DString::operator+=(const DString& other) {
    Ops::append(*this, other.m_buffer, other.m_length);
    return *this;
}

DString& DString::operator+=(const char* text) {
    Ops::append(*this, text, -1);
    return *this;
}

DString DString::operator+(DString& other) {
    return Ops::joined(m_buffer, m_length, other.m_buffer, other.m_length);
}

DString DString::operator+(const char* text) {
    return Ops::concat(*this, text);
}

DString DString::Left(ULONG count) const {
    return Ops::left(*this, count);
}

DString DString::Mid(ULONG start, ULONG count) const {
    return Ops::mid(*this, start, count);
}

// ---- searching, trimming, editing

int DString::IsOneOf(const char* set, LONG position) {
    return Search::isOneOf(m_buffer, m_length, set, position);
}

int DString::IsSpaceSymbol(LONG position) {
    return Search::isOneOf(m_buffer, m_length, Search::Services::kSpaces, position);
}

LONG DString::FindFirstSpaceSymbol(LONG start) {
    return Search::findFirstSpace(m_buffer, m_length, start);
}

LONG DString::FindFirstSpaceSymbolRevert(LONG start) {
    return Search::findFirstSpaceRevert(m_buffer, m_length, start);
}

LONG DString::Find(const char* pattern, LONG patternLength, LONG start) {
    return Search::find(m_buffer, m_length, pattern, patternLength, start);
}

LONG DString::Find(DString& pattern, LONG start) {
    return Search::find(m_buffer, m_length, pattern.m_buffer, pattern.m_length, start);
}

LONG DString::Find(DString* const pattern, int start) {
    if (!pattern) return E_POINTER;
    return Search::find(m_buffer, m_length, pattern->m_buffer, pattern->m_length, start);
}

LONG DString::FindRevert(const char* pattern, LONG patternLength, LONG start) {
    return Search::findRevert(m_buffer, m_length, pattern, patternLength, start);
}

LONG DString::FindRevert(DString& pattern, int start) {
    return Search::findRevert(m_buffer, m_length, pattern.m_buffer, pattern.m_length, start);
}

LONG DString::FindRevert(DString* const pattern, int start) {
    if (!pattern) return E_POINTER;
    return Search::findRevert(m_buffer, m_length, pattern->m_buffer, pattern->m_length, start);
}

LONG DString::SkipOneOf(const char* set, LONG start) {
    return Search::skipOneOf(m_buffer, m_length, set, start);
}

LONG DString::SkipOneOfRevert(const char* set, LONG start) {
    return Search::skipOneOfRevert(m_buffer, m_length, set, start);
}

LONG DString::Trim(zqTrimType type) {
    return Ops::trim(*this, type);
}

LONG DString::TrimL() {
    return Ops::trim(*this, zqTrimLeft);
}

LONG DString::TrimR() {
    return Ops::trim(*this, zqTrimRight);
}

LONG DString::FillChar(char c, LONG count) {
    return Ops::fillChar(*this, c, count);
}

LONG DString::ToUpper() {
    if (m_length == 0) return S_FALSE;
    Search::Services::upper(m_buffer, m_length);
    return S_OK;
}

LONG DString::ToLower() {
    if (m_length == 0) return S_FALSE;
    Search::Services::lower(m_buffer, m_length);
    return S_OK;
}

// ---- formatting

int DString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = Ops::formatV(*this, format, args);
    va_end(args);
    return r;
}

int DString::FormatV(const char* format, va_list args) {
    return Ops::formatV(*this, format, args);
}
