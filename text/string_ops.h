// The one implementation behind DString and DStringW: storage, copying and
// appending, substrings, trimming and filling, width conversion and
// formatting. The read-only searches are in text_search.h. S is the exported
// class; Ch its character type.
#pragma once

#include <docrt/strings.h>

#include "text/char_services.h"
#include "text/text_search.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace docrt::text {

template <typename S> struct StringOps {
    using Ch = std::remove_pointer_t<decltype(S::buffer)>;
    using Services = CharServices<Ch>;

    static constexpr LONG kDefaultStep = 32;
    static constexpr std::int64_t kMaxCapacity = 0x7FFFFFFF;

    // The documented 32-bit layout: buffer, length, grow step, capacity.
    static_assert(std::is_standard_layout<S>::value, "string classes are plain records");
    static_assert(sizeof(void*) != 4 || sizeof(S) == 16, "32-bit string layout");
    static_assert(offsetof(S, buffer) == 0 && offsetof(S, length) == sizeof(void*) &&
                      offsetof(S, growBy) == sizeof(void*) + 4 &&
                      offsetof(S, capacity) == sizeof(void*) + 8,
                  "string field order");

    static ULONG bytes(std::int64_t count) {
        return static_cast<ULONG>(count * static_cast<std::int64_t>(sizeof(Ch)));
    }

    // Inspection for the library's tests.
    static LONG capacityOf(const S& s) { return s.capacity; }
    static LONG growStepOf(const S& s) { return s.growBy; }

    // ---- storage

    static void init(S& s) {
        s.buffer = nullptr;
        s.length = 0;
        s.growBy = kDefaultStep;
        s.capacity = 0;
    }

    static void release(S& s) {
        if (s.buffer) MKfree(s.buffer);
        s.buffer = nullptr;
        s.length = 0;
        s.capacity = 0;
    }

    // Sets the length and writes its terminator; the storage must hold it.
    static void setLength(S& s, LONG length) {
        s.length = length;
        s.buffer[length] = 0;
    }

    // Rewrites the terminator at the current length after a failed growth.
    static void reterminate(S& s) {
        if (s.buffer) s.buffer[s.length] = 0;
    }

    // The growth rule: makes the capacity at least `needed` characters. New
    // storage is the smallest multiple of the grow step above `needed`; with
    // `keep` the text moves over, otherwise the length becomes 0. When
    // `retired` is given, the text is copied into a new block and the old one
    // handed back instead of released, so a source inside it stays readable
    // until the caller frees it.
    static LONG expand(S& s, std::int64_t needed, bool keep, Ch** retired = nullptr) {
        if (s.capacity >= needed) return S_OK;
        const std::int64_t step = s.growBy;
        const std::int64_t capacity = (needed + step) / step * step;
        if (capacity > kMaxCapacity) return E_OUTOFMEMORY;
        if (keep && s.length > 0 && !retired) {
            // The memory manager's resize keeps the text: it grows a block in
            // place where its store allows (a virtual block within its pages,
            // a local block the system can extend) and copies it otherwise,
            // so a long text built piece by piece is not copied at every step.
            Ch* moved = static_cast<Ch*>(MKreallocI(s.buffer, bytes(capacity), 0));
            if (!moved) return E_OUTOFMEMORY;
            s.buffer = moved;
            s.capacity = static_cast<LONG>(capacity);
            return S_OK;
        }
        Ch* block = static_cast<Ch*>(MKallocI(bytes(capacity), docrt::kStoreAutomatic));
        if (!block) return E_OUTOFMEMORY;
        if (s.length > 0) {
            if (keep)
                mki_CopyMemory(block, s.buffer, bytes(s.length));
            else
                s.length = 0;
        }
        Ch* old = s.buffer;
        s.buffer = block;
        s.capacity = static_cast<LONG>(capacity);
        if (retired)
            *retired = old;
        else if (old)
            MKfree(old);
        return S_OK;
    }

    static void reserve(S& s, LONG size) {
        init(s);
        if (size >= 1) expand(s, size, false);
    }

    static LONG setLengthChecked(S& s, LONG length, int keep) {
        if (length < 0) return E_INVALIDARG;
        const LONG r = expand(s, static_cast<std::int64_t>(length) + 1, keep != 0);
        if (r == S_OK) s.length = length;
        reterminate(s);
        return r;
    }

    static LONG strInit(S& s) {
        if (!s.buffer && s.capacity < s.growBy) return expand(s, s.growBy, false);
        return S_OK;
    }

    static void setGrowBy(S& s, ULONG step) {
        if (step == 0) step = kDefaultStep;
        if (step > 0x7FFFFFFFu) step = 0x7FFFFFFFu;
        s.growBy = static_cast<LONG>(step);
    }

    // ---- ownership

    static void attachBlock(S& s, Ch* block) {
        if (block && block == s.buffer) return; // already ours
        release(s);
        if (!block) return;
        const LONG n = Services::measure(block);
        s.buffer = block;
        s.length = n;
        s.capacity = n;
    }

    static void attachString(S& s, S& other) {
        if (&other == &s) return;
        release(s);
        s.buffer = other.buffer;
        s.length = other.length;
        s.capacity = other.capacity;
        other.buffer = nullptr;
        other.length = 0;
        other.capacity = 0;
    }

    static Ch* detach(S& s) {
        Ch* block = s.buffer;
        s.buffer = nullptr;
        s.length = 0;
        s.capacity = 0;
        return block;
    }

    // ---- sources

    // When `text` points into the string's own storage: the characters of the
    // own text from there on (0 past the length). Otherwise -1.
    static LONG ownAvailable(const S& s, const Ch* text) {
        if (!s.buffer) return -1;
        const auto p = reinterpret_cast<std::uintptr_t>(text);
        const auto b = reinterpret_cast<std::uintptr_t>(s.buffer);
        const LONG extent = s.capacity > s.length ? s.capacity : s.length + 1;
        if (p < b || p >= b + bytes(extent)) return -1;
        const auto offset = static_cast<LONG>((p - b) / sizeof(Ch));
        return offset < s.length ? s.length - offset : 0;
    }

    static LONG measureBounded(const Ch* text, LONG limit) {
        LONG n = 0;
        while (n < limit && text[n])
            ++n;
        return n;
    }

    // The characters a (text, length) argument stands for: -1 is measured; a
    // source inside the own storage is limited to the own text. -2 for a
    // negative length other than -1.
    static LONG sourceLength(const S& s, const Ch* text, LONG length, LONG& own) {
        own = ownAvailable(s, text);
        if (length < -1) return -2;
        if (own >= 0) return length == -1 ? measureBounded(text, own) : length < own ? length : own;
        return length == -1 ? Services::measure(text) : length;
    }

    // ---- copying and appending

    static LONG copy(S& s, const Ch* text, LONG length) {
        if (!text) {
            release(s);
            return S_FALSE;
        }
        LONG own;
        const LONG n = sourceLength(s, text, length, own);
        if (n < 0) return E_INVALIDARG;
        if (n == 0) {
            release(s);
            return S_FALSE;
        }
        if (own >= 0) {
            // A piece of the own text: it fits where it is.
            if (text == s.buffer && n >= s.length) return S_OK;
            if (text != s.buffer) mki_MoveMemory(s.buffer, text, bytes(n));
            setLength(s, n);
            return S_OK;
        }
        const LONG r = expand(s, static_cast<std::int64_t>(n) + 1, false);
        if (r != S_OK) return r;
        mki_CopyMemory(s.buffer, text, bytes(n));
        setLength(s, n);
        return S_OK;
    }

    // Copy from a string object given by pointer; null copies nothing (the
    // storage is released, S_FALSE).
    static LONG copyObject(S& s, const S* other) {
        return other ? copy(s, other->buffer, other->length) : copy(s, nullptr, 0);
    }

    static LONG append(S& s, const Ch* text, LONG length) {
        if (!text) return S_FALSE;
        LONG own;
        const LONG n = sourceLength(s, text, length, own);
        if (n < 0) return E_INVALIDARG;
        if (n == 0) return S_FALSE;
        const std::int64_t newLength = static_cast<std::int64_t>(s.length) + n;
        Ch* retired = nullptr;
        const LONG r = expand(s, newLength + 1, true, own >= 0 ? &retired : nullptr);
        if (r != S_OK) return r;
        // An own source lies before the old length (in the old block if the
        // storage moved), so it never overlaps the destination.
        mki_CopyMemory(s.buffer + s.length, text, bytes(n));
        if (retired) MKfree(retired);
        setLength(s, static_cast<LONG>(newLength));
        return S_OK;
    }

    static LONG appendRepeated(S& s, Ch c, ULONG count) {
        if (count == 0) return E_INVALIDARG;
        const std::int64_t newLength = static_cast<std::int64_t>(s.length) + count;
        const LONG r = expand(s, newLength + 1, true);
        if (r != S_OK) {
            reterminate(s);
            return r;
        }
        Services::fill(s.buffer + s.length, c, static_cast<LONG>(count));
        setLength(s, static_cast<LONG>(newLength));
        return S_OK;
    }

    // The result of concatenation and the substrings: a new string reserved
    // for its own length, so its capacity follows the growth rule with step 32.
    static S joined(const Ch* a, LONG aLength, const Ch* b, LONG bLength) {
        S result;
        const std::int64_t sum = static_cast<std::int64_t>(aLength) + bLength;
        if (sum > 0 && sum < kMaxCapacity) expand(result, sum + 1, false);
        if (aLength > 0) append(result, a, aLength);
        if (bLength > 0) append(result, b, bLength);
        return result;
    }

    static S concat(const S& s, const Ch* text) {
        return joined(s.buffer, s.length, text, text ? Services::measure(text) : 0);
    }

    // The last min(count, length) characters.
    static S left(const S& s, ULONG count) {
        const ULONG k = count < static_cast<ULONG>(s.length) ? count : static_cast<ULONG>(s.length);
        return joined(s.buffer + (s.length - static_cast<LONG>(k)), static_cast<LONG>(k), nullptr,
                      0);
    }

    static S mid(const S& s, ULONG start, ULONG count) {
        const auto length = static_cast<ULONG>(s.length);
        const ULONG from = start < length ? start : length;
        const ULONG c = count < length - from ? count : length - from;
        return joined(c ? s.buffer + from : nullptr, static_cast<LONG>(c), nullptr, 0);
    }

    // ---- in-place edits

    static LONG trim(S& s, zqTrimType type) {
        if (s.length == 0) return S_FALSE;
        const Ch* spaces = Services::kSpaces;
        if (type == zqTrimBoth || type == zqTrimLeft) {
            const LONG n = TextSearch<Ch>::skipOneOf(s.buffer, s.length, spaces, 0);
            if (n > 0) {
                const LONG rest = s.length - n;
                if (rest > 0) mki_MoveMemory(s.buffer, s.buffer + n, bytes(rest));
                setLength(s, rest);
            }
        }
        if (type == zqTrimBoth || type == zqTrimRight) {
            const LONG end = TextSearch<Ch>::skipOneOfRevert(s.buffer, s.length, spaces, 0) + 1;
            if (end != s.length) setLength(s, end);
        }
        return S_OK;
    }

    static LONG fillChar(S& s, Ch c, LONG count) {
        if (count < 0) return E_INVALIDARG;
        const LONG r = expand(s, static_cast<std::int64_t>(count) + 1, false);
        if (r != S_OK) {
            reterminate(s);
            return r;
        }
        setLength(s, count);
        Services::fill(s.buffer, c, count);
        return S_OK;
    }

    // ---- conversion from the other width

    // Replaces the text by `units` (> 0) characters of the other width,
    // converted in a new block sized by the growth rule with the string's
    // step. When the code page needs more than one character per source
    // character, the block is sized again by the converted length. Out of
    // memory leaves the string as it was.
    template <typename Src> static LONG assignConverted(S& s, const Src* src, LONG units) {
        S t;
        t.growBy = s.growBy;
        if (expand(t, static_cast<std::int64_t>(units) + 1, false) != S_OK) return E_OUTOFMEMORY;
        int n = Services::convert(src, units, t.buffer, t.capacity - 1);
        if (n <= 0) {
            const int needed = Services::convert(src, units, nullptr, 0);
            n = 0;
            if (needed > 0) {
                if (expand(t, static_cast<std::int64_t>(needed) + 1, false) != S_OK)
                    return E_OUTOFMEMORY;
                n = Services::convert(src, units, t.buffer, t.capacity - 1);
                if (n < 0) n = 0;
            }
        }
        setLength(t, n);
        attachString(s, t);
        return S_OK;
    }

    // Text of the other width given with a length: any negative length is
    // measured; null or empty gives an empty string without storage.
    template <typename Src> static void constructConverted(S& s, const Src* src, LONG units) {
        init(s);
        if (!src) return;
        if (units < 0) units = CharServices<Src>::measure(src);
        if (units > 0) assignConverted(s, src, units);
    }

    // Appends `length` (-1: measured) characters of the other width. The
    // conversion never yields more units than the source has bytes.
    template <typename Src> static LONG appendConverted(S& s, const Src* src, LONG length) {
        if (!src) return S_FALSE;
        if (length < -1) return E_INVALIDARG;
        const LONG n = length == -1 ? CharServices<Src>::measure(src) : length;
        if (n == 0) return S_FALSE;
        Ch* retired = nullptr;
        const bool own = ownAvailable(s, reinterpret_cast<const Ch*>(src)) >= 0;
        const LONG r =
            expand(s, static_cast<std::int64_t>(s.length) + n + 1, true, own ? &retired : nullptr);
        if (r != S_OK) return r;
        const int converted = Services::convert(src, n, s.buffer + s.length, n);
        if (retired) MKfree(retired);
        if (converted <= 0) {
            reterminate(s);
            return E_FAIL;
        }
        setLength(s, s.length + (converted < n ? converted : n));
        return S_OK;
    }

    // ---- formatting

    static constexpr int kShortFormat = 256;

    // Short output is printed once into a local buffer and then copied, long
    // output is measured, the storage grown once and printed into with the
    // capacity as the bound. Either way nothing is written beyond the
    // capacity, and a format that cannot be processed leaves the string as
    // it was.
    static int formatV(S& s, const Ch* format, va_list args) {
        if (!format) return 0;
        Ch local[kShortFormat];
        va_list printArgs;
        va_copy(printArgs, args);
        const int shortCount = Services::print(local, kShortFormat, format, printArgs);
        va_end(printArgs);
        if (shortCount >= 0 && shortCount < kShortFormat) {
            if (expand(s, static_cast<std::int64_t>(shortCount) + 1, false) != S_OK) return 0;
            if (shortCount > 0) mki_CopyMemory(s.buffer, local, bytes(shortCount));
            setLength(s, shortCount);
            return 1;
        }
        va_list measureArgs;
        va_copy(measureArgs, args);
        const int count = Services::measureFormat(format, measureArgs);
        va_end(measureArgs);
        if (count < 0) return 0;
        // An argument may point into the old text: its block lives until the
        // print is done.
        Ch* retired = nullptr;
        if (expand(s, static_cast<std::int64_t>(count) + 1, false, &retired) != S_OK) return 0;
        const int printed = Services::print(s.buffer, s.capacity, format, args);
        if (retired) MKfree(retired);
        const LONG last = s.capacity - 1;
        setLength(s, printed < 0 ? 0 : printed > last ? last : printed);
        return 1;
    }
};

} // namespace docrt::text
