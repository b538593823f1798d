// DString and DStringW from the host's side: every member and operator with
// the documented examples. The two classes mirror each other, so one body
// serves both; the members only one of them has follow it.
#include "host_sections.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace host {
namespace {

// ASCII literals in the string's own width. The wide forms are widened into
// a ring of buffers (plain data: no constructor runs).
template <typename C> const C* lit(const char* ascii);
template <> const char* lit<char>(const char* ascii) {
    return ascii;
}
// A wide result lives in one of sixteen slots, so several can be used in one statement. The
// seventeenth later wide call overwrites the first slot, so a pointer from lit must not be kept
// for long.
WCHAR literalRing[16][96];
int literalNext;
template <> const WCHAR* lit<WCHAR>(const char* ascii) {
    WCHAR* out = literalRing[literalNext];
    // The index wraps from 15 to 0, so it stays inside literalRing. The slot just filled becomes
    // the last one to be reused.
    literalNext = (literalNext + 1) % 16;
    widen(ascii, out, 96);
    return out;
}

// The primary template is declared but not defined, so running the suite on another string type
// fails at compile time until that type gets its own Char and name.
template <typename S> struct Traits;
template <> struct Traits<DString> {
    typedef char Char;
    static const char* name() { return "DString"; }
};
template <> struct Traits<DStringW> {
    typedef WCHAR Char;
    static const char* name() { return "DStringW"; }
};

// The private fields, read at their documented places.
template <typename S> const void* bufferOf(const S& s) {
    // Reading the pointer straight from the object lets a test compare storage before and after a
    // call without going through the class's conversion operators.
    return fieldAt<const void*>(&s, 0);
}
template <typename S> LONG capacityOf(const S& s) {
    // In both layouts the capacity follows the grow step by one 4-byte LONG: 8 and 12 in one, 12
    // and 16 in the other. A change to the class fields must be repeated in both pairs.
    return fieldAt<LONG>(&s, layout(12, 16));
}
template <typename S> LONG growStepOf(const S& s) {
    return fieldAt<LONG>(&s, layout(8, 12));
}

// The string's text as printable ASCII.
const char* show(const DString& s, char* out, size_t size) {
    const char* text = s;
    if (text == nullptr) return "(no storage)";
    // One byte is kept for the terminator, so a buffer of 160 shows at most 159 characters. The
    // size must be at least 1, because size - 1 is unsigned and would wrap at 0.
    size_t n = s.GetLength() < size - 1 ? s.GetLength() : size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
    // Both bounds are needed: a byte of 0x80 or above is negative where char is signed and fails
    // the first test, and fails the second where char is unsigned.
    for (size_t i = 0; i < n; ++i)
        if (out[i] < 0x20 || out[i] > 0x7E) out[i] = '?';
    return out;
}
const char* show(const DStringW& s, char* out, size_t size) {
    const WCHAR* text = s;
    if (text == nullptr) return "(no storage)";
    return wideCounted(text, s.GetLength(), out, size);
}

// "<class> <what>: "text" length n capacity c".
template <typename S> void sayString(const char* what, const S& s) {
    char text[160];
    // The casts make the arguments match %lu and %ld whatever types the library uses for ULONG and
    // LONG on this platform.
    say("strings: %s %s: \"%s\" length %lu capacity %ld", Traits<S>::name(), what,
        show(s, text, sizeof text), static_cast<unsigned long>(s.GetLength()),
        static_cast<long>(capacityOf(s)));
}

// A string without storage fails here even against "", so an emptied string and a freed one stay
// distinguishable. The expected text must be ASCII.
template <typename S> bool textIs(const S& s, const char* ascii) {
    const typename Traits<S>::Char* text = s;
    if (text == nullptr) return false;
    const size_t n = strlen(ascii);
    if (s.GetLength() != n) return false;
    // The loop includes index n, so the terminator is checked as well: for "abc" it compares
    // text[0] to text[3].
    for (size_t i = 0; i <= n; ++i)
        if (static_cast<unsigned>(text[i]) != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

// Stronger than a length of zero: Empty and SetLength(0) leave a buffer and a capacity behind, and
// such a string fails this test.
template <typename S> bool noStorage(const S& s) {
    return bufferOf(s) == nullptr && s.GetLength() == 0 && capacityOf(s) == 0;
}

// Collects the variable arguments into a va_list so that FormatV can be called directly. The list
// is closed after the call and before the result is returned.
template <typename S, typename C> int formatV(S& s, const C* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = s.FormatV(format, args);
    va_end(args);
    return r;
}

// As LONG values the codes compare directly with what the members return. Find gives a position or
// a code through the same type, and the failure codes are negative there, so they can't be
// mistaken for an index.
const LONG kOk = S_OK;
const LONG kFalse = S_FALSE;
const LONG kPointer = static_cast<LONG>(E_POINTER);
const LONG kFail = static_cast<LONG>(E_FAIL);
const LONG kInvalid = static_cast<LONG>(E_INVALIDARG);

// Lengths and capacities are expected to be the same numbers for both classes, because they count
// characters and not bytes. The blocks are independent, but inside a block many checks depend on
// the state left by the one before.
template <typename S> void stringSuite() {
    typedef typename Traits<S>::Char C;
    const size_t unit = sizeof(C);

    // ---- construction, storage and growth
    {
        S none;
        // The grow step is already 32 before there is a buffer, and the first allocation uses it.
        HOST_CHECK(noStorage(none) && growStepOf(none) == 32 && none.IsEmpty() == 1);
        HOST_CHECK(static_cast<C*>(none) == nullptr && static_cast<const C*>(none) == nullptr);
        // LONG arguments: a literal 0 would also convert to every pointer.
        S one(LONG(1)), many(LONG(32)), few(LONG(31)), zero(LONG(0)), negative(LONG(-5));
        say("strings: %s reservations 1, 31, 32, 0, -5: capacities %ld %ld %ld %ld %ld",
            Traits<S>::name(), static_cast<long>(capacityOf(one)),
            static_cast<long>(capacityOf(few)), static_cast<long>(capacityOf(many)),
            static_cast<long>(capacityOf(zero)), static_cast<long>(capacityOf(negative)));
        HOST_CHECK(capacityOf(one) == 32 && one.GetLength() == 0 && bufferOf(one) != nullptr);
        // A reservation includes a place for the terminator and is rounded up to a multiple of the
        // grow step: 31 + 1 fits 32, while 32 + 1 = 33 takes 64.
        HOST_CHECK(capacityOf(many) == 64 && capacityOf(few) == 32);
        HOST_CHECK(noStorage(zero) && noStorage(negative));

        S s;
        // Unlike a reservation of zero, SetLength(0) does allocate: a block of one grow step,
        // holding just a terminator.
        HOST_CHECK(s.SetLength(0) == kOk && capacityOf(s) == 32 && bufferOf(s) != nullptr);
        HOST_CHECK(s.GetLength() == 0 && static_cast<const C*>(s)[0] == 0);
        s.SetGrowBy(100);
        // 150 characters and the terminator make 151, which a step of 100 rounds up to 200. The
        // step has to be set before the call that allocates.
        HOST_CHECK(growStepOf(s) == 100 && s.SetLength(150) == kOk && capacityOf(s) == 200);
        HOST_CHECK(s.GetLength() == 150 && s.SetLength(-1) == kInvalid);
        s.SetGrowBy(0);
        // A step of zero can't serve for rounding, so it selects the default of 32 again.
        HOST_CHECK(growStepOf(s) == 32);

        S text(lit<C>("abcdef"));
        sayString("from \"abcdef\"", text);
        // 20 characters fit the 32 already there, so the text survives although the second
        // argument is 0.
        HOST_CHECK(text.ExpandTo(20, 0) == kOk && textIs(text, "abcdef"));
        // 41 places need a new block of 64, and with 0 as second argument the old text is not
        // carried over.
        HOST_CHECK(text.ExpandTo(40, 0) == kOk && text.GetLength() == 0 && capacityOf(text) == 64);
        // The text was dropped by the expansion above and must be put back, since the next call is
        // expected to keep it.
        text.Copy(lit<C>("abcdef"));
        HOST_CHECK(text.ExpandTo(100) == kOk && textIs(text, "abcdef") && capacityOf(text) == 128);
        // Shortening moves the terminator to index 2 and keeps the block, so the capacity stays at
        // 128.
        HOST_CHECK(text.SetLength(2) == kOk && textIs(text, "ab") && capacityOf(text) == 128);
        S counted(lit<C>("abcdef"), 3);
        HOST_CHECK(textIs(counted, "abc"));
    }
    // ---- ownership
    {
        // Attach takes the block over, so it has to come from the library's own allocator. Four
        // units hold three characters and the terminator.
        C* block = static_cast<C*>(MKallocI(static_cast<ULONG>(4 * unit), 255));
        block[0] = 'a', block[1] = 'b', block[2] = 'c', block[3] = 0;
        S s(lit<C>("old text"));
        s.Attach(block);
        // The string adopts the pointer itself and measures the text. The capacity becomes the
        // length, 3, without rounding, because the true size of the block is not passed.
        HOST_CHECK(bufferOf(s) == block && s.GetLength() == 3 && capacityOf(s) == 3);
        s.Append(lit<C>("d"));
        // Four characters exceed the capacity of 3, so the text moves to a block of the usual
        // size.
        HOST_CHECK(textIs(s, "abcd") && capacityOf(s) == 32 && bufferOf(s) != block);
        // The cast is needed to choose among the Attach overloads, which a bare nullptr would not
        // settle.
        s.Attach(static_cast<C*>(nullptr));
        HOST_CHECK(noStorage(s));
        S none;
        HOST_CHECK(none.Detach() == nullptr);
        S xyz(lit<C>("xyz"));
        C* detached = xyz.Detach();
        HOST_CHECK(detached != nullptr && detached[0] == 'x' && detached[3] == 0 && noStorage(xyz));
        // After Detach the string no longer owns the block, so the caller has to release it.
        MKfree(detached);
        S from(lit<C>("taken"));
        const void* taken = bufferOf(from);
        S to(lit<C>("given up"));
        to.Attach(from);
        // Attaching another string moves its buffer: the address is the one noted before the call,
        // and the giver is left without storage.
        HOST_CHECK(bufferOf(to) == taken && textIs(to, "taken") && noStorage(from));
        // Empty writes a terminator and keeps the block, while Free below gives the block up. The
        // object can be used again after either.
        to.Empty();
        HOST_CHECK(to.IsEmpty() == 1 && bufferOf(to) == taken && static_cast<C*>(to)[0] == 0);
        to.Free();
        HOST_CHECK(noStorage(to) && to.Append(lit<C>("usable")) == kOk && textIs(to, "usable"));
    }
    // ---- access
    {
        S s(lit<C>("abc"));
        // An index outside the text reads as 0, and so does index 3, the terminator's place. A
        // result of 0 alone therefore doesn't tell a stored zero from a bad index.
        HOST_CHECK(s.At(0) == 'a' && s.At(2) == 'c' && s.At(-1) == 0 && s.At(3) == 0);
        // SetAt refuses the terminator's index too, so it can't leave the text unterminated.
        HOST_CHECK(s.SetAt(1, 'B') == 0 && s.SetAt(3, 'x') == -1 && s.SetAt(-1, 'x') == -1);
        HOST_CHECK(textIs(s, "aBc"));
        // The length is stored, not measured, so a zero written into the middle leaves it at 3.
        HOST_CHECK(s.SetAt(1, 0) == 0 && s.GetLength() == 3);
        C* writable = s;
        writable[1] = 'b';
        HOST_CHECK(textIs(s, "abc") && s.IsEmpty() == 0);
    }
    // ---- copying and appending
    {
        S s(lit<C>("abc"));
        // Copying nothing is reported as kFalse and releases the old buffer instead of just
        // emptying it.
        HOST_CHECK(s.Copy(static_cast<const C*>(nullptr), 5) == kFalse && noStorage(s));
        // The string is filled again before each such check, otherwise noStorage would hold even
        // if the next Copy did nothing.
        s.Copy(lit<C>("abc"));
        HOST_CHECK(s.Copy(lit<C>("abc"), 0) == kFalse && noStorage(s));
        S empty, full(lit<C>("full"));
        HOST_CHECK(full.Copy(empty) == kFalse && noStorage(full));
        full.Copy(lit<C>("full"));
        HOST_CHECK(full.Copy(&empty) == kFalse && noStorage(full));
        full.Copy(lit<C>("full"));
        HOST_CHECK(full.Copy(static_cast<S*>(nullptr)) == kFalse && noStorage(full));

        S own(lit<C>("abcdef"));
        const S& same = own;
        own = same;
        HOST_CHECK(textIs(own, "abcdef"));
        // The source lies in the string's own buffer, so it must not be released before it is
        // read. The count of 10 is a limit, and copying stops at the terminator after 6.
        HOST_CHECK(own.Copy(static_cast<const C*>(own), 10) == kOk && textIs(own, "abcdef"));
        HOST_CHECK(own.Copy(static_cast<const C*>(own), 2) == kOk && textIs(own, "ab"));
        S other(lit<C>("other"));
        HOST_CHECK(own.Copy(other) == kOk && textIs(own, "other"));
        HOST_CHECK(own.Copy(&other) == kOk && textIs(own, "other"));

        S twice(lit<C>("abc"));
        // Source and target share one buffer, and the first character appended lands on the old
        // terminator. The source length of 3 must therefore be fixed before copying starts.
        twice += twice;
        sayString("abc += itself", twice);
        HOST_CHECK(textIs(twice, "abcabc"));
        S ab(lit<C>("ab"));
        // A repeat count of zero is an invalid argument for a single character, while zero
        // characters of a text, below, is just kFalse. The text is unchanged in both cases.
        HOST_CHECK(ab.Append(static_cast<C>('x'), 0) == kInvalid && textIs(ab, "ab"));
        HOST_CHECK(ab.Append(static_cast<C>('x'), 3) == kOk && textIs(ab, "abxxx"));
        HOST_CHECK(ab.Append(lit<C>("yz"), 0) == kFalse);
        // Appending null keeps the text, unlike Copy, which drops it.
        HOST_CHECK(ab.Append(static_cast<const C*>(nullptr), -1) == kFalse && textIs(ab, "abxxx"));
        HOST_CHECK(ab.Append(lit<C>("yzw"), 2) == kOk && textIs(ab, "abxxxyz"));
        HOST_CHECK(ab.Append(other) == kOk && textIs(ab, "abxxxyzother"));
        ab += lit<C>("!");
        ab += static_cast<const C*>(nullptr);
        HOST_CHECK(textIs(ab, "abxxxyzother!"));

        S assigned(lit<C>("before"));
        assigned = empty;
        HOST_CHECK(noStorage(assigned));
        assigned = lit<C>("text");
        HOST_CHECK(textIs(assigned, "text"));
        assigned = static_cast<const C*>(nullptr);
        HOST_CHECK(noStorage(assigned));
        assigned = other;
        HOST_CHECK(textIs(assigned, "other"));

        S abc(lit<C>("abc")), def(lit<C>("def"));
        S sum = abc + def;
        sayString("abc + def", sum);
        // The sum is a string of its own: 6 characters and the terminator fit one step of 32, and
        // both operands keep their text.
        HOST_CHECK(textIs(sum, "abcdef") && capacityOf(sum) == 32);
        HOST_CHECK(textIs(abc, "abc") && textIs(def, "def"));
        S withText = abc + lit<C>("xyz");
        HOST_CHECK(textIs(withText, "abcxyz"));
        S withNull = abc + static_cast<const C*>(nullptr);
        HOST_CHECK(textIs(withNull, "abc"));

        S source(lit<C>("abcdef"));
        // Left counts from the end of the text: Left(2) of "abcdef" is "ef". A count above the
        // length gives the whole text, and zero gives a string without storage.
        S left2 = source.Left(2), left100 = abc.Left(100), left0 = source.Left(0);
        sayString("abcdef.Left(2)", left2);
        HOST_CHECK(textIs(left2, "ef") && textIs(left100, "abc") && noStorage(left0));
        // Mid takes a zero-based start and a count. From 4, a count of 10 is cut to the two
        // characters left, and a start past the end gives no storage.
        S mid23 = source.Mid(2, 3), mid410 = source.Mid(4, 10), mid101 = source.Mid(10, 1);
        // Start plus count would wrap to 0 in 32 bits here, so the count must be limited by what
        // remains after the start.
        S midAll = source.Mid(1, 0xFFFFFFFFu);
        sayString("abcdef.Mid(2, 3)", mid23);
        HOST_CHECK(textIs(mid23, "cde") && textIs(mid410, "ef") && noStorage(mid101));
        HOST_CHECK(textIs(midAll, "bcdef") && textIs(source, "abcdef"));
        S copied(source);
        S fromPointer(&source);
        S fromNull(static_cast<S*>(nullptr));
        HOST_CHECK(textIs(copied, "abcdef") && textIs(fromPointer, "abcdef") &&
                   noStorage(fromNull));
    }
    // ---- searching, trimming, editing
    {
        S s(lit<C>("a b"));
        HOST_CHECK(s.IsSpaceSymbol(1) == 1 && s.IsSpaceSymbol(0) == 0);
        HOST_CHECK(s.IsSpaceSymbol(3) == 0 && s.IsSpaceSymbol(-1) == 0);
        HOST_CHECK(s.IsOneOf(lit<C>("xb"), 2) == 1 && s.IsOneOf(lit<C>("xy"), 2) == 0);
        // An empty or null set matches nothing.
        HOST_CHECK(s.IsOneOf(lit<C>(""), 0) == 0 &&
                   s.IsOneOf(static_cast<const C*>(nullptr), 0) == 0);
        S vt(lit<C>("\v\f"));
        // Vertical tab and form feed are not spaces for the string classes, although a2int skips
        // them.
        HOST_CHECK(vt.IsSpaceSymbol(0) == 0 && vt.IsSpaceSymbol(1) == 0);

        S abcd(lit<C>("ab cd"));
        say("strings: %s \"ab cd\" FindFirstSpaceSymbol 0..6: %ld %ld %ld %ld; revert from 4, 5, "
            "1, 0: %ld %ld %ld %ld",
            Traits<S>::name(), static_cast<long>(abcd.FindFirstSpaceSymbol(0)),
            static_cast<long>(abcd.FindFirstSpaceSymbol(2)),
            static_cast<long>(abcd.FindFirstSpaceSymbol(3)),
            static_cast<long>(abcd.FindFirstSpaceSymbol(6)),
            static_cast<long>(abcd.FindFirstSpaceSymbolRevert(4)),
            static_cast<long>(abcd.FindFirstSpaceSymbolRevert(5)),
            static_cast<long>(abcd.FindFirstSpaceSymbolRevert(1)),
            static_cast<long>(abcd.FindFirstSpaceSymbolRevert(0)));
        // The start position is searched too, so starting on the space at 2 finds it.
        HOST_CHECK(abcd.FindFirstSpaceSymbol(0) == 2 && abcd.FindFirstSpaceSymbol(2) == 2);
        HOST_CHECK(abcd.FindFirstSpaceSymbol(3) == -1 && abcd.FindFirstSpaceSymbol(5) == -1);
        HOST_CHECK(abcd.FindFirstSpaceSymbol(6) == -1 && abcd.FindFirstSpaceSymbol(-1) == -1);
        // Index 5 is the terminator's place. The backward search accepts it as a start and still
        // reaches the space at 2.
        HOST_CHECK(abcd.FindFirstSpaceSymbolRevert(4) == 2 &&
                   abcd.FindFirstSpaceSymbolRevert(5) == 2);
        HOST_CHECK(abcd.FindFirstSpaceSymbolRevert(1) == -1 &&
                   abcd.FindFirstSpaceSymbolRevert(0) == -1);

        S hay(lit<C>("abcdcd"));
        // The arguments are pattern, pattern length and start. A length of -1 has the pattern
        // measured, and starting at 3 skips the match at 2 and finds the one at 4.
        HOST_CHECK(hay.Find(lit<C>("cd")) == 2 && hay.Find(lit<C>("cd"), -1, 3) == 4);
        // A start equal to the length is rejected, whereas FindRevert below accepts even 100 and
        // searches from the end.
        HOST_CHECK(hay.Find(lit<C>("cd"), -1, 6) == kInvalid);
        HOST_CHECK(hay.Find(lit<C>("x")) == kFail && hay.Find(lit<C>("")) == kPointer);
        HOST_CHECK(hay.Find(static_cast<const C*>(nullptr)) == kPointer);
        // For the backward search a start of 0 means the end of the text. A start of 3 rules out
        // the match at 4, and 1 rules out both.
        HOST_CHECK(hay.FindRevert(lit<C>("cd")) == 4 && hay.FindRevert(lit<C>("cd"), -1, 3) == 2);
        HOST_CHECK(hay.FindRevert(lit<C>("cd"), -1, 1) == kFail);
        HOST_CHECK(hay.FindRevert(lit<C>("cd"), -1, 100) == 4);
        S four(lit<C>("abcd"));
        // The two directions treat the pattern length differently: given 2, FindRevert matches
        // just "cd" and returns 2, while Find reports no match for "cdx".
        HOST_CHECK(four.Find(lit<C>("cdx"), 2, 0) == kFail);
        HOST_CHECK(four.FindRevert(lit<C>("cdx"), 2, 0) == 2);
        S pattern(lit<C>("cd")), none;
        // The overloads that take a string object have no length argument, so the start comes
        // second.
        HOST_CHECK(hay.Find(pattern, 3) == 4 && hay.Find(&pattern, 0) == 2);
        HOST_CHECK(hay.FindRevert(pattern, 3) == 2 && hay.FindRevert(&pattern, 0) == 4);
        HOST_CHECK(hay.Find(none, 0) == kPointer && hay.FindRevert(&none, 0) == kPointer);
        HOST_CHECK(hay.Find(static_cast<S*>(nullptr), 0) == kPointer);
        say("strings: %s Find \"cd\" in \"abcdcd\": %ld %ld; FindRevert: %ld %ld; missing 0x%08lX",
            Traits<S>::name(), static_cast<long>(hay.Find(lit<C>("cd"))),
            static_cast<long>(hay.Find(lit<C>("cd"), -1, 3)),
            static_cast<long>(hay.FindRevert(lit<C>("cd"))),
            static_cast<long>(hay.FindRevert(lit<C>("cd"), -1, 3)),
            static_cast<unsigned long>(static_cast<ULONG>(hay.Find(lit<C>("x")))));

        S lead(lit<C>("  ab")), spaces(lit<C>("    ")), trail(lit<C>("ab  "));
        // The result is the first index whose character is not in the set, or the length when
        // every character is.
        HOST_CHECK(lead.SkipOneOf(lit<C>(" "), 0) == 2 && spaces.SkipOneOf(lit<C>(" "), 0) == 4);
        // Without storage there is nothing to skip, and the start comes back unchanged.
        HOST_CHECK(none.SkipOneOf(lit<C>(" "), 3) == 3);
        // As in FindRevert, 0 starts at the end. The result is the index of the last character
        // kept, or -1 when none is left.
        HOST_CHECK(trail.SkipOneOfRevert(lit<C>(" "), 0) == 1);
        HOST_CHECK(spaces.SkipOneOfRevert(lit<C>(" "), 0) == -1);
        HOST_CHECK(none.SkipOneOfRevert(lit<C>(" "), 0) == -1);

        S both(lit<C>(" \t a b \r\n")), leftOnly(lit<C>(" \t a b \r\n"));
        S rightOnly(lit<C>(" \t a b \r\n"));
        HOST_CHECK(both.Trim() == kOk && textIs(both, "a b"));
        HOST_CHECK(leftOnly.TrimL() == kOk && textIs(leftOnly, "a b \r\n"));
        HOST_CHECK(rightOnly.TrimR() == kOk && textIs(rightOnly, " \t a b"));
        // The capacity is noted first to show that trimming a text of nothing but spaces empties
        // it without giving up its buffer.
        const LONG capacity = capacityOf(spaces);
        HOST_CHECK(spaces.Trim(zqTrimBoth) == kOk && spaces.GetLength() == 0 &&
                   capacityOf(spaces) == capacity);
        S untouched(lit<C>(" x "));
        // The value 3 trims neither side and still reports success.
        HOST_CHECK(untouched.Trim(static_cast<zqTrimType>(3)) == kOk && textIs(untouched, " x "));
        HOST_CHECK(untouched.Trim(zqTrimLeft) == kOk && textIs(untouched, "x "));
        HOST_CHECK(untouched.Trim(zqTrimRight) == kOk && textIs(untouched, "x"));
        HOST_CHECK(none.Trim() == kFalse && none.TrimL() == kFalse && none.TrimR() == kFalse);
        sayString("\" \\t a b \\r\\n\".Trim()", both);

        S dashes;
        HOST_CHECK(dashes.FillChar('-', 3) == kOk && textIs(dashes, "---"));
        S refill(lit<C>("abcdef"));
        const void* storage = bufferOf(refill);
        // A shorter fill reuses the block and cuts the length to 2, so nothing of "abcdef" remains
        // visible.
        HOST_CHECK(refill.FillChar('-', 2) == kOk && textIs(refill, "--") &&
                   bufferOf(refill) == storage);
        HOST_CHECK(refill.FillChar('-', -1) == kInvalid);

        S mixed(lit<C>("abc Def"));
        HOST_CHECK(mixed.ToUpper() == kOk && textIs(mixed, "ABC DEF"));
        HOST_CHECK(mixed.ToLower() == kOk && textIs(mixed, "abc def"));
        HOST_CHECK(none.ToUpper() == kFalse && none.ToLower() == kFalse);
        sayString("\"abc Def\" ToUpper then ToLower", mixed);
    }
    // ---- formatting
    {
        S s(lit<C>("old"));
        // The result is 1 for success and not a character count: "42" has two characters, and the
        // empty result below also returns 1.
        HOST_CHECK(s.Format(lit<C>("%d"), 42) == 1 && textIs(s, "42"));
        HOST_CHECK(s.Format(lit<C>("%s"), lit<C>("")) == 1 && s.GetLength() == 0);
        HOST_CHECK(formatV(s, lit<C>("%s-%03d-%x"), lit<C>("v"), 7, 255) == 1 &&
                   textIs(s, "v-007-ff"));
        sayString("FormatV(\"%s-%03d-%x\", \"v\", 7, 255)", s);
    }
}

} // namespace

void runStrings() {
    beginSection("strings");
    stringSuite<DString>();
    // The members that convert from 16-bit text.
    {
        DStringW wideAbc(HOST_W("abc")), wideEmpty;
        DString fromWide(&wideAbc), fromEmpty(&wideEmpty),
            fromNull(static_cast<DStringW*>(nullptr));
        sayString("from DStringW \"abc\"", fromWide);
        HOST_CHECK(textIs(fromWide, "abc") && capacityOf(fromWide) == 32);
        // A wide source without storage gives a narrow string without storage, the same as a null
        // pointer.
        HOST_CHECK(noStorage(fromEmpty) && noStorage(fromNull));
        // A positive count limits the text, a negative one such as -7 has it measured, and zero
        // gives no storage.
        DString counted(HOST_W("abcdef"), 4), measured(HOST_W("abc"), -7);
        DString nothing(HOST_W("abc"), 0);
        HOST_CHECK(textIs(counted, "abcd") && textIs(measured, "abc") && noStorage(nothing));

        DString attached("some text");
        attached.SetGrowBy(100);
        // Wide text can't be adopted as a narrow buffer, so this Attach converts into a block of
        // its own. 26 characters and a terminator, rounded up to the step of 100, give a capacity
        // of 100.
        attached.Attach(HOST_W("a wide text of some length"));
        sayString("Attach(wide) with grow step 100", attached);
        HOST_CHECK(textIs(attached, "a wide text of some length") && capacityOf(attached) == 100);
        attached.Attach(static_cast<const WCHAR*>(nullptr));
        HOST_CHECK(noStorage(attached));

        DString formatted;
        // %s takes text of the format's own width and %S text of the other width, so the roles
        // swap in the wide class.
        HOST_CHECK(formatted.Format("%s and %S", "narrow", HOST_W("wide")) == 1);
        sayString("Format(\"%s and %S\", \"narrow\", L\"wide\")", formatted);
        HOST_CHECK(textIs(formatted, "narrow and wide"));
    }
    endSection();
}

void runStringsWide() {
    beginSection("strings-wide");
    stringSuite<DStringW>();
    {
        DStringW hello("hello", -5), empty("hello", 0), none(static_cast<const char*>(nullptr), -1);
        sayString("from \"hello\", -5", hello);
        HOST_CHECK(textIs(hello, "hello") && noStorage(empty) && noStorage(none));
        DStringW fromPointer(static_cast<const DStringW*>(&hello));
        HOST_CHECK(textIs(fromPointer, "hello"));

        DStringW abc(HOST_W("abc"));
        HOST_CHECK(abc.Append("de", -1) == kOk && textIs(abc, "abcde"));
        HOST_CHECK(abc.Append(static_cast<const char*>(nullptr), -1) == kFalse);
        // The zero count must leave the text alone, since the second call then adds "fg" directly
        // after "abcde".
        HOST_CHECK(abc.Append("fgh", 0) == kFalse && abc.Append("fgh", 2) == kOk);
        HOST_CHECK(textIs(abc, "abcdefg"));
        abc.Attach("narrow");
        HOST_CHECK(textIs(abc, "narrow"));
        abc.Attach(static_cast<const char*>(nullptr));
        HOST_CHECK(noStorage(abc));

        DStringW ascii(HOST_W("abc")), nonAscii(HOST_W("caf\u00e9")), blank;
        // A string without storage counts as ASCII.
        HOST_CHECK(ascii.IsASCII() == 1 && blank.IsASCII() == 1 && nonAscii.IsASCII() == 0);
        HOST_CHECK(nonAscii.ToUpper() == kOk);
        sayString("\"caf\\u00E9\".ToUpper()", nonAscii);
        // Case conversion reaches beyond ASCII: 0xE9 at index 3 becomes 0xC9, and ToLower brings
        // it back.
        HOST_CHECK(nonAscii.At(3) == 0xC9 && nonAscii.At(0) == 'C');
        HOST_CHECK(nonAscii.ToLower() == kOk && nonAscii.At(3) == 0xE9);

        DStringW formatted;
        HOST_CHECK(formatted.Format(HOST_W("%s and %S"), HOST_W("wide"), "narrow") == 1);
        sayString("Format(L\"%s and %S\", L\"wide\", \"narrow\")", formatted);
        HOST_CHECK(textIs(formatted, "wide and narrow"));
    }
    endSection();
}

} // namespace host
