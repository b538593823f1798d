// The check table and the transcript helpers.
#include "host_check.h"

#include <stdarg.h>
#include <stdio.h>

namespace host {
namespace {

// Counts checks, keeps details of failures and turns values into text for the transcript. One
// shared table holds the totals of the run and the counts of the current section; check updates
// both, beginSection resets the section part and finish turns the totals into an exit status. The
// table has no locking, so checks belong on one thread. beginSection must come before endSection,
// which prints the stored name. The formatters write into the caller's buffer and return it, so a
// call can serve directly as an argument of say.
struct Failure {
    const char* file;
    int line;
    const char* condition;
};

// Failures beyond this number are still counted and printed when they happen, but the summary does
// not repeat them.
constexpr int kKeptFailures = 64;

// Plain zero-initialised data: no constructor runs for it.
struct CheckTable {
    int checks;
    // Doubles as the index of the next free entry in kept until that array is full.
    int failures;
    int sectionChecks;
    int sectionFailures;
    const char* section;
    // Entries hold the pointers passed to check, not copies, so the strings must live until finish
    // has run.
    Failure kept[kKeptFailures];
};
CheckTable table;

// The file's name without its folders (build folders differ per target).
const char* baseName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

} // namespace

void check(bool ok, const char* file, int line, const char* condition) {
    ++table.checks;
    ++table.sectionChecks;
    if (ok) return;
    // The entry is written before the count goes up, because the old count is its index.
    if (table.failures < kKeptFailures) table.kept[table.failures] = {file, line, condition};
    ++table.failures;
    ++table.sectionFailures;
    printf("FAILED %s:%d: %s\n", baseName(file), line, condition);
}

void beginSection(const char* name) {
    table.section = name;
    table.sectionChecks = 0;
    table.sectionFailures = 0;
    printf("== %s\n", name);
}

void endSection() {
    if (table.sectionFailures == 0)
        printf("%s: %d checks passed\n", table.section, table.sectionChecks);
    else
        printf("%s: %d checks, %d FAILED\n", table.section, table.sectionChecks,
               table.sectionFailures);
}

int finish() {
    printf("== summary\n");
    const int shown = table.failures < kKeptFailures ? table.failures : kKeptFailures;
    for (int i = 0; i < shown; ++i)
        printf("FAILED %s:%d: %s\n", baseName(table.kept[i].file), table.kept[i].line,
               table.kept[i].condition);
    printf("host: %d checks, %d failed\n", table.checks, table.failures);
    fflush(stdout);
    return table.failures == 0 ? 0 : 1;
}

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
}

const char* decimal64(LONGLONG value, char* out) {
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic keeps the lowest value defined: its magnitude,
    // 9223372036854775808, does not fit a signed 64-bit integer.
    ULONGLONG magnitude =
        value < 0 ? 0 - static_cast<ULONGLONG>(value) : static_cast<ULONGLONG>(value);
    // The body runs at least once, so zero gives one digit.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char* p = out;
    if (value < 0) *p++ = '-';
    // Digits were collected from the lowest up, 120 as 0, 2, 1, and are written out in reverse.
    while (n > 0)
        *p++ = digits[--n];
    *p = '\0';
    return out;
}

const char* hex64(ULONGLONG value, char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    out[0] = '0';
    out[1] = 'x';
    for (int i = 0; i < 16; ++i)
        out[2 + i] = kDigits[(value >> (60 - 4 * i)) & 0xF];
    out[18] = '\0';
    return out;
}

const char* streamResult(LONGLONG value, char* out) {
    if (value >= 0) return decimal64(value, out);
    static const char kDigits[] = "0123456789ABCDEF";
    const ULONGLONG bits = static_cast<ULONGLONG>(value);
    // Copies the seven characters without a terminator. With sixteen digits, the colon and the
    // final zero the text takes 25 bytes.
    memcpy(out, "fail 0x", 7);
    char* p = out + 7;
    for (int i = 0; i < 16; ++i) {
        if (i == 8) *p++ = ':';
        *p++ = kDigits[(bits >> (60 - 4 * i)) & 0xF];
    }
    *p = '\0';
    return out;
}

const char* doubleBits(double value, char* out) {
    ULONGLONG bits;
    // Copying the bytes keeps the exact pattern, so 0.0 and -0.0 give different texts.
    memcpy(&bits, &value, sizeof bits);
    return hex64(bits, out);
}

const char* wideCounted(const WCHAR* text, ULONG count, char* out, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    size_t n = 0;
    if (text == nullptr) {
        const char kNull[] = "(null)";
        // A short buffer cuts the word and the next line ends it. The size must be at least 1, or
        // size - 1 wraps around.
        memcpy(out, kNull, size < sizeof kNull ? size : sizeof kNull);
        out[size - 1] = '\0';
        return out;
    }
    for (ULONG i = 0; i < count; ++i) {
        const unsigned unit = static_cast<unsigned>(text[i]);
        if (unit >= 0x20 && unit <= 0x7E) {
            if (n + 2 > size) break;
            out[n++] = static_cast<char>(unit);
        } else {
            // An escape needs six characters plus the terminator. It is written whole or the text
            // ends before it, so no partial escape appears.
            if (n + 7 > size) break;
            out[n++] = '\\';
            out[n++] = 'u';
            for (int k = 3; k >= 0; --k)
                out[n++] = kDigits[(unit >> (4 * k)) & 0xF];
        }
    }
    out[n] = '\0';
    return out;
}

const char* wide(const WCHAR* text, char* out, size_t size) {
    // The null test comes first because wideLength reads through its argument.
    return wideCounted(text, text ? static_cast<ULONG>(wideLength(text)) : 0, out, size);
}

const char* bytesHex(const void* data, size_t size, char* out, size_t outSize) {
    static const char kDigits[] = "0123456789ABCDEF";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    size_t n = 0;
    // Reserves room for a space, two digits and the terminator. The first pair needs four bytes
    // too, though it has no space; 12 bytes hold exactly four pairs.
    for (size_t i = 0; i < size && n + 4 <= outSize; ++i) {
        if (i > 0) out[n++] = ' ';
        out[n++] = kDigits[bytes[i] >> 4];
        out[n++] = kDigits[bytes[i] & 0xF];
    }
    out[n] = '\0';
    return out;
}

bool wideEquals(const WCHAR* text, const char* ascii) {
    if (text == nullptr) return false;
    for (;; ++text, ++ascii) {
        // The cast to unsigned char stops characters above 0x7F from being sign-extended. A text
        // that ends early differs here, so nothing past its terminator is read.
        if (static_cast<unsigned>(*text) != static_cast<unsigned char>(*ascii)) return false;
        if (*ascii == '\0') return true;
    }
}

size_t wideLength(const WCHAR* text) {
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

} // namespace host
