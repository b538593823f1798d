// Helpers shared by the string tests: one test body runs for both widths.
#pragma once

#include <docrt/strings.h>

#include "support/fault.h"
#include "text/string_ops.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace strtest {

template <typename S> struct Traits;
template <> struct Traits<DString> {
    using Ch = char;
    using OtherCh = WCHAR;
};
template <> struct Traits<DStringW> {
    using Ch = WCHAR;
    using OtherCh = char;
};
template <typename S> using ChOf = typename Traits<S>::Ch;

using Widths = ::testing::Types<DString, DStringW>;

// An ASCII text in a given width, zero-terminated; embedded zeros are kept
// when the length is given.
template <typename Ch> class Lit {
  public:
    Lit(const char* text) : Lit(text, std::char_traits<char>::length(text)) {}
    Lit(const char* text, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            units_.push_back(static_cast<Ch>(static_cast<unsigned char>(text[i])));
        units_.push_back(0);
    }
    operator const Ch*() const { return units_.data(); }
    const Ch* get() const { return units_.data(); }
    LONG size() const { return static_cast<LONG>(units_.size() - 1); }

  private:
    std::vector<Ch> units_;
};

template <typename S> Lit<ChOf<S>> lit(const char* text) {
    return Lit<ChOf<S>>(text);
}

template <typename S> LONG capacity(const S& s) {
    return docrt::text::StringOps<S>::capacityOf(s);
}

template <typename S> const ChOf<S>* buffer(const S& s) {
    return static_cast<const ChOf<S>*>(s);
}

// The text as ASCII; "<none>" without storage, and a mark when the
// terminator at the length is missing. Units above 0x7F show as \xNN.
template <typename S> std::string str(const S& s) {
    const ChOf<S>* p = buffer(s);
    if (!p) return "<none>";
    std::string out;
    for (ULONG i = 0; i < s.GetLength(); ++i) {
        const auto u =
            static_cast<unsigned>(static_cast<typename std::make_unsigned<ChOf<S>>::type>(p[i]));
        if (u >= 0x20 && u < 0x7F) {
            out += static_cast<char>(u);
        } else {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    if (p[s.GetLength()] != 0) out += "<unterminated>";
    return out;
}

template <typename S> S make(const char* text) {
    S s;
    s.Copy(lit<S>(text), -1);
    return s;
}

} // namespace strtest
