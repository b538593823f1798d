// DString and DStringW operation sequences against a std::basic_string
// model: copying and appending (from outside text, from the string's own
// storage, repeated characters, other objects and the string itself),
// assignment and concatenation, Left and Mid, SetAt and At, searching,
// skipping, trimming, filling, Empty, Free, Detach and Attach, and copies.
// After every operation the length, the text and its terminator are
// compared with the model. Outside texts lie in blocks of exactly their
// characters (plus the terminator where they are measured), so ASan reports
// any read past them.
//
// Input: byte 0 chooses the width, then a sequence of operations.
#include <docrt/strings.h>

#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Runs one random operation script on two pairs of string and model, `s` with `m` and `other` with
// `mo`. Each pass of the loop in `run` takes an opcode byte, lets the chosen case read its own
// operands from the same reader, applies the operation to both sides of a pair and compares both
// pairs at the bottom. The model has to be updated in the same case as the string, since later
// cases derive valid offsets and expected results from it. `Traits` maps the character type to the
// string class, so one template covers both widths.
constexpr LONG kOk = 0, kFalse = 1;
// The casts turn these codes into negative LONGs, so where `Find` returns either a position or an
// error the two can't be confused.
constexpr LONG kPointer = static_cast<LONG>(0x80004003u);
constexpr LONG kFail = static_cast<LONG>(0x80004005u);
constexpr LONG kInvalidArg = static_cast<LONG>(0x80070057u);

using fuzz::check;
using fuzz::fail;

using Input = fuzz::ByteReader;

// There is no general definition, so using a character type other than these two fails to compile.
template <typename C> struct Traits;
template <> struct Traits<char> { using S = DString; };
template <> struct Traits<WCHAR> { using S = DStringW; };

// Characters from the input: mostly letters and spaces so that searches
// and trims find something; never 0 (texts are zero-terminated).
template <typename C> C charOf(unsigned b) {
    // Thirteen characters, matching the modulo below; 'a', 'b' and the space appear twice to make
    // matches more frequent. Byte 15 gives 15 % 13 = 2, a space.
    static const char kAlphabet[] = "ab c\tde\r\nfa b";
    if (b < 0xC0) return static_cast<C>(static_cast<unsigned char>(kAlphabet[b % 13]));
    if constexpr (std::is_same_v<C, char>) {
        // Bytes from 0xC0 up pass through unchanged, so where char is signed these are negative
        // characters.
        return static_cast<char>(b);
    } else {
        // Gives units above 0xFF, which don't fit in a byte: 0xC0 becomes 0xC01 and 0xFF becomes
        // 0xFF1. The low bit keeps the result nonzero.
        return static_cast<C>(b << 4 | 1);
    }
}

template <typename C> std::basic_string<C> textOf(Input& in, std::size_t max) {
    // The length lies between 0 and max inclusive, so callers must be ready for an empty text.
    const std::size_t n = in.byte() % (max + 1);
    std::basic_string<C> t;
    for (std::size_t i = 0; i < n; ++i)
        t.push_back(charOf<C>(in.byte()));
    return t;
}

// A text in a block of exactly its characters and a terminator.
template <typename C> std::unique_ptr<C[]> block(const std::basic_string<C>& t) {
    std::unique_ptr<C[]> p(new C[t.size() + 1]);
    std::copy(t.begin(), t.end(), p.get());
    p[t.size()] = 0;
    return p;
}

template <typename C> bool isSpace(C c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The string is taken by non-const reference and read through its conversion to a character
// pointer. A null pointer is accepted only when the model is empty; otherwise the character just
// past the text must be 0.
template <typename C> void compare(typename Traits<C>::S& s, const std::basic_string<C>& m) {
    check("length", s.GetLength(), static_cast<long long>(m.size()));
    check("IsEmpty", s.IsEmpty() != 0, m.empty());
    const C* p = s;
    if (!p) {
        if (!m.empty()) fail("no buffer for a text", 0, 1);
        return;
    }
    for (std::size_t i = 0; i < m.size(); ++i)
        if (p[i] != m[i]) fail("text", static_cast<long long>(i), p[i]);
    check("terminator", p[m.size()], 0);
}

template <typename C> void run(Input& in) {
    using S = typename Traits<C>::S;
    using Str = std::basic_string<C>;
    // Both strings start out empty and without text, so the first operations also exercise the
    // never-filled state.
    S s, other;
    Str m, mo;
    for (int n = 0; !in.empty() && n < 120; ++n) {
        // Values 21 to 23 have no case of their own and fall to the default, `IsOneOf`.
        const unsigned op = in.byte() % 24;
        // Length before the operation; the cases use it for ranges and expectations, and it isn't
        // refreshed after a change.
        const LONG len = static_cast<LONG>(m.size());
        // Self-appends double the text: keep it small enough to compare.
        if (m.size() > 20000 || mo.size() > 20000) {
            // Both pairs are reset together and the opcode just read is dropped. With the limit
            // tested before each operation, a doubling can start from at most 20000 characters and
            // so ends at 40000 or less.
            s.Free();
            other.Free();
            m.clear();
            mo.clear();
            continue;
        }
        switch (op) {
        case 0:
        case 1: { // Copy / Append of an outside text, counted or measured
            const Str t = textOf<C>(in, 40);
            auto b = block(t);
            // One byte serves twice: the low bit selects measuring with -1, the rest gives the
            // count. For a text of 5, mode 8 counts 4 % 6 = 4 characters, and mode 14 counts 7 % 6
            // = 1.
            const unsigned mode = in.byte();
            const bool measured = mode & 1;
            const LONG count =
                measured ? -1 : static_cast<LONG>(t.size() ? mode / 2 % (t.size() + 1) : 0);
            const Str piece = measured ? t : t.substr(0, static_cast<std::size_t>(count));
            const LONG r = op == 0 ? s.Copy(b.get(), count) : s.Append(b.get(), count);
            // An empty piece must report 1 rather than 0. Copying it still clears the string,
            // while appending it leaves the text alone.
            if (piece.empty()) {
                check(op == 0 ? "Copy of nothing" : "Append of nothing", r, kFalse);
                if (op == 0) m.clear();
            } else {
                check(op == 0 ? "Copy" : "Append", r, kOk);
                m = op == 0 ? piece : m + piece;
            }
            break;
        }
        case 2:
        case 3: { // Copy / Append from the string's own storage
            // Also guards the two modulo operations below against a zero divisor.
            if (len == 0) break;
            const LONG off = static_cast<LONG>(in.byte() % len);
            // Keeps the range inside the text: with length 10 and offset 7, the count is 1 to 3.
            const LONG count = 1 + static_cast<LONG>(in.byte() % (len - off));
            const C* p = s;
            // Taken from the model before the call, because the source pointer refers to storage
            // that the call itself may overwrite or replace.
            const Str piece =
                m.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(count));
            const LONG r = op == 2 ? s.Copy(p + off, count) : s.Append(p + off, count);
            check(op == 2 ? "Copy of own text" : "Append of own text", r, kOk);
            m = op == 2 ? piece : m + piece;
            break;
        }
        case 4: { // Append of a repeated character
            const C c = charOf<C>(in.byte());
            const ULONG count = in.byte() % 50;
            const LONG r = s.Append(c, count);
            if (count == 0) {
                // Unlike appending an empty text, a zero repeat count is an error, and the text
                // must stay as it was.
                check("Append of 0 characters", r, kInvalidArg);
            } else {
                check("Append repeated", r, kOk);
                m.append(count, c);
            }
            break;
        }
        case 5: { // the other object: copy, append (itself too)
            const unsigned k = in.byte() % 4;
            if (k == 0) {
                other = s;
                mo = m;
            } else if (k == 1) {
                s.Append(other);
                m += mo;
            } else if (k == 2) {
                s.Append(s);
                m += m;
            } else {
                s = other;
                m = mo;
            }
            break;
        }
        case 6: { // assignment from text, null, compound assignment, concatenation
            const Str t = textOf<C>(in, 20);
            auto b = block(t);
            switch (in.byte() % 4) {
            case 0:
                s = b.get();
                m = t;
                break;
            case 1:
                // The cast picks the text pointer overload; assigning null is expected to leave an
                // empty string.
                s = static_cast<const C*>(nullptr);
                m.clear();
                break;
            case 2:
                s += b.get();
                m += t;
                break;
            default: {
                // Concatenation yields new objects, so neither model changes and the comparison
                // after the switch shows whether an operand was altered.
                S sum = s + b.get();
                compare<C>(sum, m + t);
                S both = s + other;
                compare<C>(both, m + mo);
                break;
            }
            }
            break;
        }
        case 7: { // Left: the last characters; Mid
            // `Left` is expected to return the end of the text: "abcde" with 2 gives "de". Counts
            // beyond the length give the whole text.
            const ULONG a = in.byte() % 60, b = in.byte() % 60;
            S left = s.Left(a);
            const std::size_t k = std::min<std::size_t>(a, m.size());
            compare<C>(left, m.substr(m.size() - k));
            // A `b` of 59 stands for the largest count, which would wrap if added to a nonzero
            // start in 32 bits. "abcde" from 3 must then give "de".
            S mid = s.Mid(a, b == 59 ? 0xFFFFFFFFu : b);
            // The start is clamped because `substr` throws when it lies past the end.
            const std::size_t st = std::min<std::size_t>(a, m.size());
            compare<C>(mid,
                       m.substr(st, std::min<std::size_t>(b == 59 ? m.size() : b, m.size() - st)));
            break;
        }
        case 8: { // SetAt and At
            // Ranges from -1 to len + 1, so both sides of the text are tried. The terminator's
            // position, len, counts as outside and must be refused.
            const LONG pos = static_cast<LONG>(in.byte() % (len + 3)) - 1;
            const C c = charOf<C>(in.byte());
            const LONG r = s.SetAt(pos, c);
            if (pos >= 0 && pos < len) {
                check("SetAt", r, 0);
                m[static_cast<std::size_t>(pos)] = c;
            } else {
                check("SetAt outside", r, -1);
            }
            const LONG q = static_cast<LONG>(in.byte() % (len + 3)) - 1;
            // Reads after the model took the new character, so it can also see what `SetAt` wrote.
            // Outside positions must give 0.
            check("At", s.At(q), q >= 0 && q < len ? m[static_cast<std::size_t>(q)] : 0);
            break;
        }
        case 9: { // Find
            Str pat = textOf<C>(in, 4);
            // An empty pattern is replaced, so the model's search and the expected codes only deal
            // with real patterns.
            if (pat.empty()) pat.push_back('a');
            auto b = block(pat);
            const LONG start = static_cast<LONG>(in.byte() % (len + 3)) - 1;
            const LONG r = s.Find(b.get(), -1, start);
            if (start < 0 || start >= len) {
                check("Find outside", r, kInvalidArg);
            } else {
                // Both sides report positions from the beginning of the text, not from `start`.
                const auto at = m.find(pat, static_cast<std::size_t>(start));
                check("Find", r, at == Str::npos ? kFail : static_cast<LONG>(at));
            }
            // On an empty string, start 0 is itself outside, yet the null pattern must still be
            // what gets reported.
            check("Find of nothing", s.Find(static_cast<const C*>(nullptr), -1, 0), kPointer);
            break;
        }
        case 10: { // SkipOneOf
            Str set = textOf<C>(in, 3);
            auto b = block(set);
            LONG start = static_cast<LONG>(in.byte() % (len + 4)) - 2;
            const LONG r = s.SkipOneOf(b.get(), start);
            LONG want;
            // Here the start comes back unchanged, even a negative one on an empty string.
            // Otherwise negative starts count as 0: "aab" with set "a" from -2 gives 2.
            if (len == 0 || start >= len) {
                want = start;
            } else {
                LONG i = start < 0 ? 0 : start;
                while (i < len && set.find(m[static_cast<std::size_t>(i)]) != Str::npos)
                    ++i;
                want = i;
            }
            check("SkipOneOf", r, want);
            break;
        }
        case 11: { // spaces
            const LONG start = static_cast<LONG>(in.byte() % (len + 3)) - 1;
            LONG want = -1;
            // A start equal to the length is allowed but finds nothing, so it gives -1 like the
            // outside positions.
            if (start >= 0 && start <= len) {
                for (LONG i = start; i < len; ++i)
                    if (isSpace(m[static_cast<std::size_t>(i)])) {
                        want = i;
                        break;
                    }
            }
            check("FindFirstSpaceSymbol", s.FindFirstSpaceSymbol(start), want);
            check("IsSpaceSymbol", s.IsSpaceSymbol(start),
                  start >= 0 && start < len && isSpace(m[static_cast<std::size_t>(start)]));
            break;
        }
        case 12: { // Trim
            const unsigned k = in.byte() % 3;
            const LONG r = k == 0 ? s.Trim() : k == 1 ? s.TrimL() : s.TrimR();
            // The result depends on whether there was text beforehand, not on whether anything was
            // removed. It must therefore be checked before the model is trimmed.
            check("Trim", r, m.empty() ? kFalse : kOk);
            std::size_t b = 0, e = m.size();
            if (k != 2)
                while (b < e && isSpace(m[b]))
                    ++b;
            if (k != 1)
                while (e > b && isSpace(m[e - 1]))
                    --e;
            // For a text made only of spaces, `b` and `e` meet and the result is empty.
            m = m.substr(b, e - b);
            break;
        }
        case 13: { // FillChar
            const C c = charOf<C>(in.byte());
            const LONG count = 1 + static_cast<LONG>(in.byte() % 40);
            check("FillChar", s.FillChar(c, count), kOk);
            // Filling replaces the whole text instead of adding to it. The rejected negative count
            // that follows must leave this filled text in place.
            m.assign(static_cast<std::size_t>(count), c);
            check("FillChar negative", s.FillChar(c, -1), kInvalidArg);
            break;
        }
        case 14:
            s.Empty();
            m.clear();
            break;
        case 15:
            s.Free();
            m.clear();
            break;
        case 16: { // Detach, then Attach the block again
            // From here until `Attach` the block belongs to this case, and the string must already
            // read as empty. If null comes back, the comparison after the switch still requires
            // the model to be empty.
            C* p = s.Detach();
            compare<C>(s, Str());
            if (p) {
                // Measuring up to the terminator recovers the full length because the generated
                // texts contain no zero characters.
                Str measured(p);
                if (measured != m) fail("detached text", 0, 1);
                s.Attach(p);
            }
            break;
        }
        case 17: { // copy construction and a shortening SetLength
            S copy(s);
            compare<C>(copy, m);
            if (len > 0) {
                // Strictly shorter than the text, from 0 to len - 1. Only the copy is cut, so the
                // final comparison of `s` would reveal storage shared between the two.
                const LONG to = static_cast<LONG>(in.byte() % len);
                check("SetLength", copy.SetLength(to), kOk);
                compare<C>(copy, m.substr(0, static_cast<std::size_t>(to)));
            }
            break;
        }
        case 18: { // Copy of a whole other object, by reference and pointer
            if (in.byte() % 2) {
                s.Copy(other);
            } else {
                s.Copy(&other);
            }
            m = mo;
            break;
        }
        case 19: { // a larger grow step, then growth
            // Steps run from 0 to 9435 and must be set before the append, whose 300 characters
            // then make growth likely.
            s.SetGrowBy(in.byte() * 37u);
            const C c = charOf<C>(in.byte());
            s.Append(c, 300);
            m.append(300, c);
            break;
        }
        case 20: { // put some text in the other object
            const Str t = textOf<C>(in, 30);
            auto b = block(t);
            // An empty text clears the object, as in the first case, so the model can simply take
            // `t`.
            other.Copy(b.get(), -1);
            mo = t;
            break;
        }
        default: { // IsOneOf
            Str set = textOf<C>(in, 3);
            auto b = block(set);
            const LONG pos = static_cast<LONG>(in.byte() % (len + 3)) - 1;
            // An empty set matches nothing, and the position tests come first to keep the model's
            // index in range.
            const bool want = !set.empty() && pos >= 0 && pos < len &&
                              set.find(m[static_cast<std::size_t>(pos)]) != Str::npos;
            check("IsOneOf", s.IsOneOf(b.get(), pos), want);
            break;
        }
        }
        compare<C>(s, m);
        // Checked even when the operation only touched `s`, so a change leaking from one object to
        // the other is noticed.
        compare<C>(other, mo);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    // An odd first byte selects the wide string, an even one the narrow; the reader then continues
    // with the second byte.
    if (in.byte() % 2)
        run<WCHAR>(in);
    else
        run<char>(in);
    return 0;
}
