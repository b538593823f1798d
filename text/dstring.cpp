// DString: the 8-bit string class. The members it shares with DStringW are
// defined once, in string_members.inl; here are the ones only DString has.
#define DOCRT_STRING DString
#include "text/string_members.inl"
#undef DOCRT_STRING

DString::DString(DString* other) {
    Ops::init(*this);
    Ops::copyObject(*this, other);
}

DString::DString(const DStringW* other) {
    Ops::init(*this);
    if (other && other->GetLength() > 0)
        Ops::assignConverted(*this, static_cast<const WCHAR*>(*other),
                             static_cast<LONG>(other->GetLength()));
}
