// DStringW: the exported members, each a thin layer over the shared
// implementation in string_ops.h and text_search.h.
#include <docrt/strings.h>

#include "text/string_ops.h"
#include "memory/class_allocators.h"

using Ops = docrt::text::StringOps<DStringW>;
using Search = docrt::text::TextSearch<WCHAR>;

DOCRT_DEFINE_CLASS_ALLOCATORS(DStringW)

// ---- construction, release, ownership

DStringW::DStringW() {
    Ops::init(*this);
}

DStringW::DStringW(const WCHAR* text, LONG length) {
    Ops::init(*this);
    Ops::copy(*this, text, length);
}

DStringW::DStringW(LONG size) {
    Ops::reserve(*this, size);
}

DStringW::DStringW(const DStringW& other) {
    Ops::init(*this);
    Ops::copy(*this, other.m_buffer, other.m_length);
}

DStringW::DStringW(const DStringW* other) {
    Ops::init(*this);
    if (other) Ops::copy(*this, other->m_buffer, other->m_length);
}

DStringW::DStringW(const char* text, LONG length) {
    Ops::constructConverted(*this, text, length);
}

DStringW::~DStringW() {
    Ops::release(*this);
}

void DStringW::Free() {
    Ops::release(*this);
}

void DStringW::Empty() {
    m_length = 0;
    if (m_buffer) m_buffer[0] = 0;
}

void DStringW::Attach(WCHAR* block) {
    Ops::attachBlock(*this, block);
}

void DStringW::Attach(DStringW& other) {
    Ops::attachString(*this, other);
}

void DStringW::Attach(const char* text) {
    const LONG n = text ? docrt::text::CharServices<char>::measure(text) : 0;
    if (n == 0)
        Ops::release(*this);
    else
        Ops::assignConverted(*this, text, n);
}

WCHAR* DStringW::Detach() {
    return Ops::detach(*this);
}

// ---- length management

LONG DStringW::ExpandTo(LONG needed, int keep) {
    return Ops::expand(*this, needed, keep != 0);
}

LONG DStringW::SetLength(LONG length, int keep) {
    return Ops::setLengthChecked(*this, length, keep);
}

LONG DStringW::StrInit() {
    return Ops::strInit(*this);
}

void DStringW::SetGrowBy(ULONG step) {
    Ops::setGrowBy(*this, step);
}

// ---- access

ULONG DStringW::GetLength() const {
    return static_cast<ULONG>(m_length);
}

int DStringW::IsEmpty() const {
    return m_length == 0 ? 1 : 0;
}

int DStringW::CheckBounds(LONG position) const {
    return position >= 0 && position < m_length ? 1 : 0;
}

WCHAR DStringW::At(LONG position) const {
    return CheckBounds(position) ? m_buffer[position] : 0;
}

LONG DStringW::SetAt(LONG position, WCHAR c) {
    if (!CheckBounds(position)) return -1;
    m_buffer[position] = c;
    return 0;
}

DStringW::operator WCHAR*() {
    return m_buffer;
}

DStringW::operator const WCHAR*() const {
    return m_buffer;
}

// ---- copying and appending

LONG DStringW::Copy(const WCHAR* text, LONG length) {
    return Ops::copy(*this, text, length);
}

LONG DStringW::Copy(const DStringW& other) {
    return Ops::copy(*this, other.m_buffer, other.m_length);
}

LONG DStringW::Copy(DStringW* other) {
    return other ? Ops::copy(*this, other->m_buffer, other->m_length)
                 : Ops::copy(*this, nullptr, 0);
}

LONG DStringW::Append(const WCHAR* text, LONG length) {
    return Ops::append(*this, text, length);
}

LONG DStringW::Append(DStringW& other) {
    return Ops::append(*this, other.m_buffer, other.m_length);
}

LONG DStringW::Append(WCHAR c, ULONG count) {
    return Ops::appendRepeated(*this, c, count);
}

LONG DStringW::Append(const char* text, LONG length) {
    return Ops::appendConverted(*this, text, length);
}

DStringW& DStringW::operator=(const DStringW& other) {
    Ops::copy(*this, other.m_buffer, other.m_length);
    return *this;
}

DStringW& DStringW::operator=(const WCHAR* text) {
    Ops::copy(*this, text, -1);
    return *this;
}

DStringW& DStringW::operator+=(const DStringW& other) {
    Ops::append(*this, other.m_buffer, other.m_length);
    return *this;
}

DStringW& DStringW::operator+=(const WCHAR* text) {
    Ops::append(*this, text, -1);
    return *this;
}

DStringW DStringW::operator+(DStringW& other) {
    return Ops::joined(m_buffer, m_length, other.m_buffer, other.m_length);
}

DStringW DStringW::operator+(const WCHAR* text) {
    return Ops::concat(*this, text);
}

DStringW DStringW::Left(ULONG count) const {
    return Ops::left(*this, count);
}

DStringW DStringW::Mid(ULONG start, ULONG count) const {
    return Ops::mid(*this, start, count);
}

// ---- searching, trimming, editing

int DStringW::IsOneOf(const WCHAR* set, LONG position) {
    return Search::isOneOf(m_buffer, m_length, set, position);
}

int DStringW::IsSpaceSymbol(LONG position) {
    return Search::isOneOf(m_buffer, m_length, Search::Services::kSpaces, position);
}

int DStringW::IsASCII() {
    return Search::isASCII(m_buffer, m_length);
}

LONG DStringW::FindFirstSpaceSymbol(LONG start) {
    return Search::findFirstSpace(m_buffer, m_length, start);
}

LONG DStringW::FindFirstSpaceSymbolRevert(LONG start) {
    return Search::findFirstSpaceRevert(m_buffer, m_length, start);
}

LONG DStringW::Find(const WCHAR* pattern, LONG patternLength, LONG start) {
    return Search::find(m_buffer, m_length, pattern, patternLength, start);
}

LONG DStringW::Find(DStringW& pattern, LONG start) {
    return Search::find(m_buffer, m_length, pattern.m_buffer, pattern.m_length, start);
}

LONG DStringW::Find(DStringW* const pattern, int start) {
    if (!pattern) return E_POINTER;
    return Search::find(m_buffer, m_length, pattern->m_buffer, pattern->m_length, start);
}

LONG DStringW::FindRevert(const WCHAR* pattern, LONG patternLength, LONG start) {
    return Search::findRevert(m_buffer, m_length, pattern, patternLength, start);
}

LONG DStringW::FindRevert(DStringW& pattern, int start) {
    return Search::findRevert(m_buffer, m_length, pattern.m_buffer, pattern.m_length, start);
}

LONG DStringW::FindRevert(DStringW* const pattern, int start) {
    if (!pattern) return E_POINTER;
    return Search::findRevert(m_buffer, m_length, pattern->m_buffer, pattern->m_length, start);
}

LONG DStringW::SkipOneOf(const WCHAR* set, LONG start) {
    return Search::skipOneOf(m_buffer, m_length, set, start);
}

LONG DStringW::SkipOneOfRevert(const WCHAR* set, LONG start) {
    return Search::skipOneOfRevert(m_buffer, m_length, set, start);
}

LONG DStringW::Trim(zqTrimType type) {
    return Ops::trim(*this, type);
}

LONG DStringW::TrimL() {
    return Ops::trim(*this, zqTrimLeft);
}

LONG DStringW::TrimR() {
    return Ops::trim(*this, zqTrimRight);
}

LONG DStringW::FillChar(WCHAR c, LONG count) {
    return Ops::fillChar(*this, c, count);
}

LONG DStringW::ToUpper() {
    if (m_length == 0) return S_FALSE;
    Search::Services::upper(m_buffer, m_length);
    return S_OK;
}

LONG DStringW::ToLower() {
    if (m_length == 0) return S_FALSE;
    Search::Services::lower(m_buffer, m_length);
    return S_OK;
}

// ---- formatting

int DStringW::Format(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = Ops::formatV(*this, format, args);
    va_end(args);
    return r;
}

int DStringW::FormatV(const WCHAR* format, va_list args) {
    return Ops::formatV(*this, format, args);
}
