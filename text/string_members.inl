// The exported members DString and DStringW share, defined once for both.
// dstring.cpp and dstringw.cpp each include this file once, with
// DOCRT_STRING defined as the class's name; each then adds the few members
// only its class has. Every body is a thin layer over the implementation in
// string_ops.h and text_search.h. The names below (S, Ch, OtherCh, Ops,
// Search) are visible to the including file's own members too.
#include <docrt/strings.h>

#include "text/string_ops.h"
#include "memory/class_allocators.h"

#include <type_traits>

#if !defined(DOCRT_STRING)
#error "define DOCRT_STRING as DString or DStringW before including string_members.inl"
#endif

namespace {
using S = DOCRT_STRING;
using Ops = docrt::text::StringOps<S>;
using Ch = Ops::Ch;
using OtherCh = std::conditional_t<std::is_same_v<Ch, char>, WCHAR, char>;
using Search = docrt::text::TextSearch<Ch>;
} // namespace

DOCRT_DEFINE_CLASS_ALLOCATORS(DOCRT_STRING)

// ---- construction, release, ownership

S::DOCRT_STRING() {
    Ops::init(*this);
}

S::DOCRT_STRING(const Ch* text, LONG length) {
    Ops::init(*this);
    Ops::copy(*this, text, length);
}

S::DOCRT_STRING(LONG size) {
    Ops::reserve(*this, size);
}

S::DOCRT_STRING(const S& other) {
    Ops::init(*this);
    Ops::copy(*this, other.m_buffer, other.m_length);
}

S::DOCRT_STRING(const OtherCh* text, LONG length) {
    Ops::constructConverted(*this, text, length);
}

S::~DOCRT_STRING() {
    Ops::release(*this);
}

void S::Free() {
    Ops::release(*this);
}

void S::Empty() {
    m_length = 0;
    if (m_buffer) m_buffer[0] = 0;
}

void S::Attach(Ch* block) {
    Ops::attachBlock(*this, block);
}

void S::Attach(S& other) {
    Ops::attachString(*this, other);
}

void S::Attach(const OtherCh* text) {
    const LONG n = text ? docrt::text::CharServices<OtherCh>::measure(text) : 0;
    if (n == 0)
        Ops::release(*this);
    else
        Ops::assignConverted(*this, text, n);
}

Ch* S::Detach() {
    return Ops::detach(*this);
}

// ---- length management

LONG S::ExpandTo(LONG needed, int keep) {
    return Ops::expand(*this, needed, keep != 0);
}

LONG S::SetLength(LONG length, int keep) {
    return Ops::setLengthChecked(*this, length, keep);
}

LONG S::StrInit() {
    return Ops::strInit(*this);
}

void S::SetGrowBy(ULONG step) {
    Ops::setGrowBy(*this, step);
}

// ---- access

ULONG S::GetLength() const {
    return static_cast<ULONG>(m_length);
}

int S::IsEmpty() const {
    return m_length == 0 ? 1 : 0;
}

int S::CheckBounds(LONG position) const {
    return position >= 0 && position < m_length ? 1 : 0;
}

Ch S::At(LONG position) const {
    return CheckBounds(position) ? m_buffer[position] : Ch(0);
}

LONG S::SetAt(LONG position, Ch c) {
    if (!CheckBounds(position)) return -1;
    m_buffer[position] = c;
    return 0;
}

S::operator Ch*() {
    return m_buffer;
}

S::operator const Ch*() const {
    return m_buffer;
}

// ---- copying and appending

LONG S::Copy(const Ch* text, LONG length) {
    return Ops::copy(*this, text, length);
}

LONG S::Copy(const S& other) {
    return Ops::copy(*this, other.m_buffer, other.m_length);
}

LONG S::Copy(S* other) {
    return Ops::copyObject(*this, other);
}

LONG S::Append(const Ch* text, LONG length) {
    return Ops::append(*this, text, length);
}

LONG S::Append(S& other) {
    return Ops::append(*this, other.m_buffer, other.m_length);
}

LONG S::Append(Ch c, ULONG count) {
    return Ops::appendRepeated(*this, c, count);
}

// Ops::copy recognises a source inside the string's own storage, so
// assigning a string to itself keeps its text.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
S& S::operator=(const S& other) {
    Ops::copy(*this, other.m_buffer, other.m_length);
    return *this;
}

S& S::operator=(const Ch* text) {
    Ops::copy(*this, text, -1);
    return *this;
}

S& S::operator+=(const S& other) {
    Ops::append(*this, other.m_buffer, other.m_length);
    return *this;
}

S& S::operator+=(const Ch* text) {
    Ops::append(*this, text, -1);
    return *this;
}

S S::operator+(S& other) {
    return Ops::joined(m_buffer, m_length, other.m_buffer, other.m_length);
}

S S::operator+(const Ch* text) {
    return Ops::concat(*this, text);
}

S S::Left(ULONG count) const {
    return Ops::left(*this, count);
}

S S::Mid(ULONG start, ULONG count) const {
    return Ops::mid(*this, start, count);
}

// ---- searching, trimming, editing

int S::IsOneOf(const Ch* set, LONG position) {
    return Search::isOneOf(m_buffer, m_length, set, position);
}

int S::IsSpaceSymbol(LONG position) {
    return Search::isOneOf(m_buffer, m_length, Search::Services::kSpaces, position);
}

LONG S::FindFirstSpaceSymbol(LONG start) {
    return Search::findFirstSpace(m_buffer, m_length, start);
}

LONG S::FindFirstSpaceSymbolRevert(LONG start) {
    return Search::findFirstSpaceRevert(m_buffer, m_length, start);
}

LONG S::Find(const Ch* pattern, LONG patternLength, LONG start) {
    return Search::find(m_buffer, m_length, pattern, patternLength, start);
}

LONG S::Find(S& pattern, LONG start) {
    return Search::find(m_buffer, m_length, pattern.m_buffer, pattern.m_length, start);
}

LONG S::Find(S* const pattern, int start) {
    if (!pattern) return E_POINTER;
    return Search::find(m_buffer, m_length, pattern->m_buffer, pattern->m_length, start);
}

LONG S::FindRevert(const Ch* pattern, LONG patternLength, LONG start) {
    return Search::findRevert(m_buffer, m_length, pattern, patternLength, start);
}

LONG S::FindRevert(S& pattern, int start) {
    return Search::findRevert(m_buffer, m_length, pattern.m_buffer, pattern.m_length, start);
}

LONG S::FindRevert(S* const pattern, int start) {
    if (!pattern) return E_POINTER;
    return Search::findRevert(m_buffer, m_length, pattern->m_buffer, pattern->m_length, start);
}

LONG S::SkipOneOf(const Ch* set, LONG start) {
    return Search::skipOneOf(m_buffer, m_length, set, start);
}

LONG S::SkipOneOfRevert(const Ch* set, LONG start) {
    return Search::skipOneOfRevert(m_buffer, m_length, set, start);
}

LONG S::Trim(zqTrimType type) {
    return Ops::trim(*this, type);
}

LONG S::TrimL() {
    return Ops::trim(*this, zqTrimLeft);
}

LONG S::TrimR() {
    return Ops::trim(*this, zqTrimRight);
}

LONG S::FillChar(Ch c, LONG count) {
    return Ops::fillChar(*this, c, count);
}

LONG S::ToUpper() {
    if (m_length == 0) return S_FALSE;
    Search::Services::upper(m_buffer, m_length);
    return S_OK;
}

LONG S::ToLower() {
    if (m_length == 0) return S_FALSE;
    Search::Services::lower(m_buffer, m_length);
    return S_OK;
}

// ---- formatting

int S::Format(const Ch* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = Ops::formatV(*this, format, args);
    va_end(args);
    return r;
}

int S::FormatV(const Ch* format, va_list args) {
    return Ops::formatV(*this, format, args);
}
