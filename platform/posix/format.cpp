// The C run-time's formatted print with the Windows conventions, for 8-bit
// and 16-bit text: one engine over both character widths.
//
// Conventions (those of the Windows run-time):
//  - %s and %c take text of the format's own width, %S and %C of the other
//    width; h (%hs, %hc) forces 8-bit text, l or w (%ls, %ws, %lc, %wc)
//    16-bit text. Text crosses widths through the ANSI code page (1252 here,
//    one character for one character). As in the Windows run-time, 16-bit
//    text that the 8-bit output cannot represent fails the whole print (-1)
//    rather than being dropped. A null text prints "(null)"; the 0 flag pads
//    text with zeros.
//  - Integer sizes: hh, h, l (the native long), ll, I64, I32, I (pointer
//    width), z, j, t; L on an integer is 64-bit.
//  - %p prints the pointer as upper-case hexadecimal with as many digits as
//    the pointer has nibbles (8 on 32-bit systems); # prefixes 0X.
//  - Exponents have at least three digits (1.5e+000).
//  - Numbers are printed by snprintf in the "C" locale, whatever the process
//    locale is.
// A format the engine cannot process (an unknown conversion, a '%' at the
// end, a width beyond INT_MAX) makes the whole print fail with -1. %n is
// refused the same way: it would let a format write through an argument.
#include "platform/posix/codepage.h"

#include "platform/win32_api.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <type_traits>

namespace {

constexpr std::size_t kMaxCount = INT_MAX;

// Counts every character of the output and stores those that fit.
template <typename C> class Sink {
  public:
    Sink(C* buffer, std::size_t capacity) : out(buffer), room(buffer ? capacity : 0) {}

    void put(C c) {
        if (written >= kMaxCount) {
            overflowed = true;
            return;
        }
        if (written < room) out[written] = c;
        ++written;
    }
    void repeat(C c, std::size_t n) {
        if (n > kMaxCount - written) {
            overflowed = true;
            return;
        }
        std::size_t stored = written < room ? room - written : 0;
        if (stored > n) stored = n;
        for (std::size_t i = 0; i < stored; ++i)
            out[written + i] = c;
        written += n; // measuring a wide field costs nothing
    }
    std::size_t count() const { return written; }
    bool tooLong() const { return overflowed; }

  private:
    C* out;
    std::size_t room;
    std::size_t written = 0;
    bool overflowed = false;
};

enum class Size {
    Default,
    Char,
    Short,
    Long,
    LongLong,
    Int32,
    Int64,
    SizeT,
    IntMax,
    PtrDiff,
    LongDouble,
    Wide
};

struct Conversion {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    std::size_t width = 0;
    int precision = -1; // -1: none
    Size size = Size::Default;
    char conversion = 0;
};

// The argument list, wrapped so helpers can take it by reference.
struct Args {
    va_list ap;
};

// One unit of text converted to the output width; false when the 8-bit
// output cannot represent a 16-bit unit.
template <typename C, typename S> bool toOutput(S unit, C* c) {
    if constexpr (sizeof(C) == sizeof(S)) {
        *c = static_cast<C>(unit);
    } else if constexpr (sizeof(C) == 1) {
        unsigned char byte;
        if (!docrt::posix::ansiFromUnit(static_cast<char16_t>(unit), &byte)) return false;
        *c = static_cast<C>(byte);
    } else {
        *c = static_cast<C>(docrt::posix::unitFromAnsi(static_cast<unsigned char>(unit)));
    }
    return true;
}

// n units of text, padded to the width.
template <typename C, typename S>
bool emitUnits(Sink<C>& out, const S* text, std::size_t n, const Conversion& conv) {
    std::size_t pad = conv.width > n ? conv.width - n : 0;
    if (!conv.left) out.repeat(static_cast<C>(conv.zero ? '0' : ' '), pad);
    for (std::size_t i = 0; i < n; ++i) {
        C c;
        if (!toOutput(text[i], &c)) return false;
        out.put(c);
    }
    if (conv.left) out.repeat(static_cast<C>(' '), pad);
    return true;
}

template <typename C, typename S>
bool emitText(Sink<C>& out, const S* text, const Conversion& conv) {
    if (!text) {
        static const char kNull[] = "(null)";
        return emitText(out, kNull, conv);
    }
    std::size_t limit = conv.precision >= 0 ? static_cast<std::size_t>(conv.precision) : SIZE_MAX;
    std::size_t n = 0;
    while (n < limit && text[n])
        ++n; // never reads past the precision
    return emitUnits(out, text, n, conv);
}

// The text of one number from snprintf, on the stack when it is short.
class NumberText {
  public:
    NumberText() = default;
    NumberText(const NumberText&) = delete;
    NumberText& operator=(const NumberText&) = delete;
    ~NumberText() { std::free(heapText); }

    template <typename V> bool print(const char* format, V value) {
        int n = std::snprintf(inlineText, sizeof inlineText, format, value);
        if (n < 0) return false;
        size = static_cast<std::size_t>(n);
        if (size < sizeof inlineText) {
            chars = inlineText;
            return true;
        }
        heapText = static_cast<char*>(std::malloc(size + 1));
        if (!heapText) return false;
        std::snprintf(heapText, size + 1, format, value);
        chars = heapText;
        return true;
    }
    const char* text() const { return chars; }
    std::size_t length() const { return size; }

  private:
    char inlineText[128];
    char* heapText = nullptr;
    const char* chars = inlineText;
    std::size_t size = 0;
};

// Numbers print in the "C" locale: the same decimal point for every host.
class CLocaleScope {
  public:
    CLocaleScope() {
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        if (cLocale) previous = uselocale(cLocale);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;
    ~CLocaleScope() {
        if (previous) uselocale(previous);
    }

  private:
    locale_t previous = static_cast<locale_t>(0);
};

// Builds "%[flags][.precision]<size><conversion>"; widths are applied here,
// after the exponent is widened, so they are left out.
void numberFormat(char (&format)[48], const Conversion& conv, const char* size) {
    int n = 0;
    format[n++] = '%';
    if (conv.plus) format[n++] = '+';
    if (conv.space) format[n++] = ' ';
    if (conv.alt) format[n++] = '#';
    if (conv.precision >= 0) {
        char digits[12];
        int count = 0;
        unsigned precision = static_cast<unsigned>(conv.precision);
        do {
            digits[count++] = static_cast<char>('0' + precision % 10);
            precision /= 10;
        } while (precision);
        format[n++] = '.';
        while (count)
            format[n++] = digits[--count];
    }
    for (; *size; ++size)
        format[n++] = *size;
    format[n++] = conv.conversion;
    format[n] = '\0';
}

// Emits a floating-point number: the sign and a 0x prefix (%a), zeros for
// the 0 flag, then the digits, with the exponent widened to three digits for
// e and g.
template <typename C>
void emitNumber(Sink<C>& out, const char* text, std::size_t length, const Conversion& conv,
                bool zeroPad) {
    std::size_t prefix = 0;
    if (prefix < length && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) ++prefix;
    if (prefix + 1 < length && text[prefix] == '0' &&
        (text[prefix + 1] == 'x' || text[prefix + 1] == 'X'))
        prefix += 2;

    std::size_t exponentAt = length, exponentZeros = 0;
    char c = conv.conversion;
    if (c == 'e' || c == 'E' || c == 'g' || c == 'G') {
        for (std::size_t i = prefix; i < length; ++i) {
            if ((text[i] == 'e' || text[i] == 'E') && i + 1 < length &&
                (text[i + 1] == '+' || text[i + 1] == '-')) {
                exponentAt = i + 2;
                std::size_t digits = length - exponentAt;
                if (digits < 3) exponentZeros = 3 - digits;
                break;
            }
        }
    }

    std::size_t total = length + exponentZeros;
    std::size_t pad = conv.width > total ? conv.width - total : 0;
    if (!conv.left && !zeroPad) out.repeat(static_cast<C>(' '), pad);
    for (std::size_t i = 0; i < prefix; ++i)
        out.put(static_cast<C>(text[i]));
    if (!conv.left && zeroPad) out.repeat(static_cast<C>('0'), pad);
    for (std::size_t i = prefix; i < length; ++i) {
        if (i == exponentAt) out.repeat(static_cast<C>('0'), exponentZeros);
        out.put(static_cast<C>(text[i]));
    }
    if (conv.left) out.repeat(static_cast<C>(' '), pad);
}

long long readSigned(Args& args, Size size) {
    switch (size) {
    case Size::Char:
        return static_cast<signed char>(va_arg(args.ap, int));
    case Size::Short:
        return static_cast<short>(va_arg(args.ap, int));
    case Size::Long:
    case Size::Wide:
        return va_arg(args.ap, long);
    case Size::LongLong:
    case Size::Int64:
    case Size::LongDouble:
        return va_arg(args.ap, long long);
    // The next branches read different types, named by typedefs that the
    // clone check does not tell apart.
    case Size::Int32: // NOLINT(bugprone-branch-clone)
        return va_arg(args.ap, std::int32_t);
    case Size::SizeT:
    case Size::PtrDiff:
        return va_arg(args.ap, std::ptrdiff_t);
    case Size::IntMax:
        return va_arg(args.ap, std::intmax_t);
    case Size::Default:
        break;
    }
    return va_arg(args.ap, int);
}

unsigned long long readUnsigned(Args& args, Size size) {
    switch (size) {
    case Size::Char:
        return static_cast<unsigned char>(va_arg(args.ap, unsigned));
    case Size::Short:
        return static_cast<unsigned short>(va_arg(args.ap, unsigned));
    case Size::Long:
    case Size::Wide:
        return va_arg(args.ap, unsigned long);
    case Size::LongLong:
    case Size::Int64:
    case Size::LongDouble:
        return va_arg(args.ap, unsigned long long);
    // The next branches read different types, named by typedefs that the
    // clone check does not tell apart.
    case Size::Int32: // NOLINT(bugprone-branch-clone)
        return va_arg(args.ap, std::uint32_t);
    case Size::SizeT:
    case Size::PtrDiff:
        return va_arg(args.ap, std::size_t);
    case Size::IntMax:
        return va_arg(args.ap, std::uintmax_t);
    case Size::Default:
        break;
    }
    return va_arg(args.ap, unsigned);
}

// The digits of a value, least significant first (a constant base lets the
// compiler divide by multiplication).
template <unsigned Base>
std::size_t backwardDigits(unsigned long long value, const char* digitSet, char* out) {
    std::size_t n = 0;
    do {
        out[n++] = digitSet[value % Base];
        value /= Base;
    } while (value);
    return n;
}

// Integers are printed here rather than by snprintf: the rules are few and
// exact, and this keeps the common %d as fast as the C library's own.
template <typename C> bool emitInteger(Sink<C>& out, Args& args, const Conversion& conv) {
    const char conversion = conv.conversion;
    unsigned long long magnitude;
    char sign = 0;
    if (conversion == 'd' || conversion == 'i') {
        long long value = readSigned(args, conv.size);
        magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                              : static_cast<unsigned long long>(value);
        sign = value < 0 ? '-' : conv.plus ? '+' : conv.space ? ' ' : '\0';
    } else {
        magnitude = readUnsigned(args, conv.size);
    }
    const unsigned base = conversion == 'o'                          ? 8
                          : (conversion == 'x' || conversion == 'X') ? 16
                                                                     : 10;
    const char* digitSet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    const bool nonZero = magnitude != 0;
    char digits[24]; // 22 octal digits at most, stored backwards
    std::size_t count = 0;
    if (nonZero || conv.precision != 0) { // precision 0 prints no digit for 0
        if (base == 10)
            count = backwardDigits<10>(magnitude, digitSet, digits);
        else if (base == 16)
            count = backwardDigits<16>(magnitude, digitSet, digits);
        else
            count = backwardDigits<8>(magnitude, digitSet, digits);
    }
    std::size_t zeros = conv.precision > 0 && static_cast<std::size_t>(conv.precision) > count
                            ? static_cast<std::size_t>(conv.precision) - count
                            : 0;
    if (conv.alt && conversion == 'o' && zeros == 0 && (count == 0 || digits[count - 1] != '0'))
        zeros = 1; // # makes octal start with 0
    char prefix[2];
    std::size_t prefixLength = 0;
    if (sign) prefix[prefixLength++] = sign;
    if (conv.alt && base == 16 && nonZero) { // 0x only before a value that is not 0
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = conversion;
    }

    const std::size_t total = prefixLength + zeros + count;
    std::size_t pad = conv.width > total ? conv.width - total : 0;
    if (conv.zero && !conv.left && conv.precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!conv.left) out.repeat(static_cast<C>(' '), pad);
    for (std::size_t i = 0; i < prefixLength; ++i)
        out.put(static_cast<C>(prefix[i]));
    out.repeat(static_cast<C>('0'), zeros);
    while (count)
        out.put(static_cast<C>(digits[--count]));
    if (conv.left) out.repeat(static_cast<C>(' '), pad);
    return true;
}

template <typename C> bool emitFloat(Sink<C>& out, Args& args, const Conversion& conv) {
    char format[48];
    NumberText text;
    bool ok, finite;
    {
        CLocaleScope cLocale;
        if (conv.size == Size::LongDouble) {
            numberFormat(format, conv, "L");
            long double value = va_arg(args.ap, long double);
            finite = std::isfinite(value);
            ok = text.print(format, value);
        } else {
            numberFormat(format, conv, "");
            double value = va_arg(args.ap, double);
            finite = std::isfinite(value);
            ok = text.print(format, value);
        }
    }
    if (!ok) return false;
    // Infinities and NaNs pad with spaces even under the 0 flag.
    emitNumber(out, text.text(), text.length(), conv, conv.zero && finite);
    return true;
}

template <typename C> void emitPointer(Sink<C>& out, Args& args, const Conversion& conv) {
    auto value = reinterpret_cast<std::uintptr_t>(va_arg(args.ap, void*));
    char text[2 + 2 * sizeof(void*)];
    std::size_t n = 0;
    if (conv.alt) {
        text[n++] = '0';
        text[n++] = 'X';
    }
    for (int shift = 8 * static_cast<int>(sizeof(void*)) - 4; shift >= 0; shift -= 4)
        text[n++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
    Conversion padded = conv;
    padded.zero = false;
    emitUnits(out, text, n, padded); // plain ASCII: cannot fail
}

// Text conversions: 8-bit or 16-bit by the size, else by the conversion
// letter relative to the output's own width.
template <typename C> bool isWideText(const Conversion& conv) {
    if (conv.size == Size::Short || conv.size == Size::Char) return false;
    if (conv.size == Size::Long || conv.size == Size::LongLong || conv.size == Size::Wide)
        return true;
    bool own = conv.conversion == 's' || conv.conversion == 'c';
    return own == (sizeof(C) == sizeof(WCHAR));
}

template <typename C> bool emitChar(Sink<C>& out, Args& args, const Conversion& conv) {
    int value = va_arg(args.ap, int);
    if (isWideText<C>(conv)) {
        WCHAR unit = static_cast<WCHAR>(value);
        return emitUnits(out, &unit, 1, conv);
    }
    char byte = static_cast<char>(value);
    return emitUnits(out, &byte, 1, conv);
}

template <typename C> bool emitString(Sink<C>& out, Args& args, const Conversion& conv) {
    const void* text = va_arg(args.ap, const void*);
    if (isWideText<C>(conv)) return emitText(out, static_cast<const WCHAR*>(text), conv);
    return emitText(out, static_cast<const char*>(text), conv);
}

// Reads a decimal number; false when it exceeds INT_MAX.
template <typename C> bool readNumber(const C*& p, std::size_t* value) {
    std::size_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<std::size_t>(*p - '0');
        if (v > kMaxCount) return false;
        ++p;
    }
    *value = v;
    return true;
}

// Parses one conversion after its '%'; false for a format it cannot process.
template <typename C> bool parseSpec(const C*& p, Args& args, Conversion& conv) {
    for (;; ++p) {
        if (*p == '-')
            conv.left = true;
        else if (*p == '+')
            conv.plus = true;
        else if (*p == ' ')
            conv.space = true;
        else if (*p == '#')
            conv.alt = true;
        else if (*p == '0')
            conv.zero = true;
        else
            break;
    }
    if (*p == '*') {
        ++p;
        int w = va_arg(args.ap, int);
        if (w < 0) {
            if (w == INT_MIN) return false;
            conv.left = true;
            w = -w;
        }
        conv.width = static_cast<std::size_t>(w);
    } else if (!readNumber(p, &conv.width)) {
        return false;
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++p;
            int precision = va_arg(args.ap, int);
            conv.precision = precision < 0 ? -1 : precision;
        } else {
            std::size_t precision;
            if (!readNumber(p, &precision)) return false;
            conv.precision = static_cast<int>(precision);
        }
    }
    switch (*p) {
    case 'h':
        ++p;
        conv.size = Size::Short;
        if (*p == 'h') {
            ++p;
            conv.size = Size::Char;
        }
        break;
    case 'l':
        ++p;
        conv.size = Size::Long;
        if (*p == 'l') {
            ++p;
            conv.size = Size::LongLong;
        }
        break;
    case 'w':
        conv.size = Size::Wide, ++p;
        break;
    case 'L':
        conv.size = Size::LongDouble, ++p;
        break;
    case 'z':
        conv.size = Size::SizeT, ++p;
        break;
    case 'j':
        conv.size = Size::IntMax, ++p;
        break;
    case 't':
        conv.size = Size::PtrDiff, ++p;
        break;
    case 'I':
        ++p;
        if (p[0] == '6' && p[1] == '4') {
            p += 2;
            conv.size = Size::Int64;
        } else if (p[0] == '3' && p[1] == '2') {
            p += 2;
            conv.size = Size::Int32;
        } else {
            conv.size = Size::SizeT;
        }
        break;
    default:
        break;
    }
    auto letter = static_cast<std::make_unsigned_t<C>>(*p);
    if (letter == 0 || letter > 0x7F) return false; // end of format, or no conversion letter
    conv.conversion = static_cast<char>(letter);
    ++p;
    return true;
}

template <typename C> bool emitConversion(Sink<C>& out, Args& args, const Conversion& conv) {
    switch (conv.conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        return emitInteger(out, args, conv);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return emitFloat(out, args, conv);
    case 'c':
    case 'C':
        return emitChar(out, args, conv);
    case 's':
    case 'S':
        return emitString(out, args, conv);
    case 'p':
        emitPointer(out, args, conv);
        return true;
    case '%':
        out.put(static_cast<C>('%'));
        return true;
    default:
        return false; // unknown conversions, and %n
    }
}

// The length of the whole output, or -1 for a format that cannot be
// processed or an output longer than INT_MAX characters.
template <typename C> int formatInto(Sink<C>& out, const C* format, va_list list) {
    if (!format) return -1;
    Args args;
    va_copy(args.ap, list);
    bool ok = true;
    for (const C* p = format; *p && ok && !out.tooLong();) {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        ++p;
        Conversion conv;
        ok = parseSpec(p, args, conv) && emitConversion(out, args, conv);
    }
    va_end(args.ap);
    if (!ok || out.tooLong()) return -1;
    return static_cast<int>(out.count());
}

// Bounded print: terminated when the output fits with room to spare, not
// terminated when it fills the buffer exactly, -1 when it does not fit.
template <typename C>
int boundedPrint(C* buffer, std::size_t count, const C* format, va_list list) {
    if (!buffer && count) return -1;
    Sink<C> out(buffer, count);
    int n = formatInto(out, format, list);
    if (n < 0 || static_cast<std::size_t>(n) > count) return -1;
    if (static_cast<std::size_t>(n) < count) buffer[n] = 0;
    return n;
}

template <typename C> int countingPrint(const C* format, va_list list) {
    Sink<C> out(nullptr, 0);
    return formatInto(out, format, list);
}

} // namespace

int crt_vsnprintf(char* buffer, std::size_t count, const char* format, va_list args) {
    return boundedPrint(buffer, count, format, args);
}

int crt_vscprintf(const char* format, va_list args) {
    return countingPrint(format, args);
}

int crt_vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args) {
    return boundedPrint(buffer, count, format, args);
}

int crt_vscwprintf(const WCHAR* format, va_list args) {
    return countingPrint(format, args);
}
