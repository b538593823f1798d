// DStringW: the 16-bit string class. The members it shares with DString are
// defined once, in string_members.inl; here are the ones only DStringW has.
#define DOCRT_STRING DStringW
#include "text/string_members.inl"
#undef DOCRT_STRING

DStringW::DStringW(const DStringW* other) {
    Ops::init(*this);
    Ops::copyObject(*this, other);
}

LONG DStringW::Append(const char* text, LONG length) {
    return Ops::appendConverted(*this, text, length);
}

int DStringW::IsASCII() {
    return Search::isASCII(m_buffer, m_length);
}
