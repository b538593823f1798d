// Error texts: ErrFillString against its model, and sequences of
// registrations, unregistrations and FormatError lookups on a registry of
// the input's own, against a map model. Every buffer is a block of exactly
// the size passed, and every text lies in a block of exactly its bytes, so
// ASan reports any access past either.
//
// Input: a sequence of operations, each an operation byte and its arguments.
#include <docrt/errors.h>

#include "errors/code_tables.h"
#include "errors/format.h"
#include "errors/registry.h"

#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace docrt;
using namespace docrt::errors;

[[noreturn]] void fail(const char* what, long got, long want) {
    std::fprintf(stderr, "%s: got %ld, model %ld\n", what, got, want);
    std::abort();
}

using Input = fuzz::ByteReader;

// Host tables: duplicate codes (the first row wins), a null message, codes
// also in the common table.
const ZQ_ECodeDescription kTableA[] = {{1, "first one"}, {1, "second one"}, {500, "mine"},
                                       {7, nullptr},     {0, "zero"},       {65535, "top"}};
const ZQ_ECodeDescription kTableB[] = {{9, "nine"}, {1002, "too large, host text"}};
const ZQ_ECodeDescription* const kTables[] = {nullptr, kTableA, kTableB};
// The null table is paired with a count of 3, so a facility can be registered with rows promised
// and no table behind them.
const ULONG kTableRows[] = {3, 6, 2};
const char* const kNames[] = {"Host facility", "", nullptr, "A much longer facility name here"};

struct Entry {
    const ZQ_ECodeDescription* table;
    ULONG count;
    const char* name;
};

// Expected registry contents, keyed by facility. The built-in facilities are absent until the
// first add, so a removal that comes before any registration has no lasting effect on them.
struct Model {
    std::map<ULONG, Entry> entries;
    bool builtinsPending = true;

    void add(ULONG f, const ZQ_ECodeDescription* t, ULONG c, const char* n) {
        if (builtinsPending) {
            // Cleared before the loop because add calls itself for each built-in; left set, the
            // recursion would not end.
            builtinsPending = false;
            for (const FacilityInfo& b : kBuiltinFacilities)
                add(b.facility, b.table, b.count, b.name);
        }
        // emplace leaves an existing entry alone, so the first registration of a facility wins. A
        // host can take over a built-in facility only after removing it.
        entries.emplace(f, Entry{t, c, n});
    }
};

// What ErrFillString writes: the count, and the text (`written` holds the
// bytes up to and including the zero; empty when nothing is written).
struct Fill {
    long result;
    std::string written;
    bool writes;
};

// Counts include the terminating zero. With text "mine", length -1 and size 3, the count goes from
// 5 to 3 and the bytes written are "mi" and a zero.
Fill modelFill(bool haveBuffer, long size, const char* text, long length) {
    // A negative length means the text is measured; a null text then counts as 1, the terminator
    // alone.
    long n = length >= 0 ? length : (text ? static_cast<long>(std::strlen(text)) : 0) + 1;
    // Without a buffer the call is a size query: the full count comes back and the size is
    // ignored.
    if (!haveBuffer) return {n, "", false};
    if (size <= 0) return {0, "", false};
    if (size < n) n = size;
    std::string w;
    if (text && n > 0) {
        // A given length may exceed the text. For "nine" with length 10 and size 20 the result is
        // 10, yet only five bytes are written.
        const std::size_t len =
            std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(n - 1));
        w.assign(text, len);
    }
    // The terminator is written even for length 0, where the result is 0 but one byte of the
    // buffer changes.
    w.push_back('\0');
    return {n, w, true};
}

// Runs one lookup or fill into a block of exactly `size` bytes and compares
// with the model: the count, the bytes written, and nothing else touched.
template <typename Call> void checkFill(const char* what, long size, const Fill& want, Call call) {
    // A size of zero or less still gets a one-byte block, so the callee receives a real pointer
    // and a stray write to that byte shows up.
    const std::size_t blockSize = size > 0 ? static_cast<std::size_t>(size) : 1;
    std::unique_ptr<char[]> block(new char[blockSize]);
    std::memset(block.get(), 0x5A, blockSize);
    const long got = call(block.get(), size);
    if (got != want.result) fail(what, got, want.result);
    const std::size_t w = want.writes ? want.written.size() : 0;
    // Keeps the memcmp below inside the block should the model itself be wrong.
    if (w > blockSize) fail("model writes past the block", static_cast<long>(w), 0);
    if (w && std::memcmp(block.get(), want.written.data(), w) != 0) fail(what, 0, 1);
    for (std::size_t i = w; i < blockSize; ++i)
        if (block[i] != 0x5A) fail("wrote past the text", static_cast<long>(i), 0);
}

// Kind 1 looks up the facility's name; any other kind looks up a message, first in the facility's
// table and then in the common one.
Fill modelLookup(const Model& m, ULONG facility, ULONG code, int kind, bool haveBuffer, long size,
                 bool foreign) {
    const char* text = nullptr;
    bool found = false;
    if (kind == 1) {
        auto it = m.entries.find(facility);
        if (it != m.entries.end()) {
            found = true;
            text = it->second.name;
        }
    } else {
        auto it = m.entries.find(facility);
        if (it != m.entries.end() && it->second.table) {
            // The search stops at the first matching row even if its message is null. Code 7 of
            // kTableA therefore gives a count of 1 and does not fall through to the common table.
            for (ULONG i = 0; i < it->second.count && !found; ++i)
                if (it->second.table[i].code == code) {
                    found = true;
                    text = it->second.table[i].message;
                }
        }
        // Reached for unregistered facilities and null tables too, so common codes resolve under
        // any facility.
        for (ULONG i = 0; i < kCommonTableCount && !found; ++i)
            if (kCommonTable[i].code == code) {
                found = true;
                text = kCommonTable[i].message;
            }
    }
    // A failed lookup writes nothing, not even a terminator, whereas a null name or message that
    // was found does write one.
    Fill f = found ? modelFill(haveBuffer, size, text, -1) : Fill{0, "", false};
    // Foreign codes negate the count. Zero cannot carry a sign, so it becomes -1, the same value
    // as a negated count of 1.
    if (foreign) f.result = f.result == 0 ? -1 : -f.result;
    return f;
}

// A facility-500 message or severity name: the count matches the size query
// and the text is terminated within the buffer.
void checkSystemMessage(ECode code, long size) {
    const LONG query = FormatError(code, errLookupMessage, nullptr, 0);
    const long full = query < 0 ? -query : query;
    if (size <= 0) return;
    std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(size)]);
    const LONG got = FormatError(code, errLookupMessage, block.get(), static_cast<LONG>(size));
    const long n = got < 0 ? -got : got;
    if (n > size) fail("system message longer than the buffer", n, size);
    // Counts of 0 and 1 carry no text to check.
    if (n > 1) {
        if (block[static_cast<std::size_t>(n - 1)] != '\0')
            fail("system message unterminated", n, 0);
        // The zero found at n - 1 keeps strlen inside the block; this rejects an earlier zero.
        if (static_cast<long>(std::strlen(block.get())) != n - 1)
            fail("system message length", n, 0);
        if (full != 0 && n != full) fail("system message count against the query", n, full);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    Registry registry{};
    registry.construct();
    Model model;
    for (int steps = 0; !in.empty() && steps < 64; ++steps) {
        switch (in.byte() % 6) {
        case 0: { // register
            const ULONG facility = in.byte() % 2 ? in.byte() % 520 : in.u32();
            const unsigned t = in.byte();
            const ZQ_ECodeDescription* table = kTables[t % 3];
            // Half of the choices drop the last row. With t = 1 kTableA has 6 rows; with t = 4 it
            // has 5 and code 65535 is no longer in it.
            const ULONG count = table ? kTableRows[t % 3] - (t / 3) % 2 : kTableRows[t % 3];
            const char* name = kNames[in.byte() % 4];
            registry.add(facility, table, count, name);
            model.add(facility, table, count, name);
            break;
        }
        case 1: { // unregister
            const ULONG facility = in.byte() % 2 ? in.byte() % 520 : in.u32();
            registry.remove(facility);
            model.entries.erase(facility);
            break;
        }
        case 2:
        case 3: { // lookup of a name or a message
            const auto code = static_cast<ECode>(in.u32());
            const int kind = in.byte() % 2 ? 1 : 2;
            // Sizes start at -8, so negative and zero sizes are tried as well.
            const long bufSize = static_cast<long>(in.byte()) - 8;
            const ULONG facility = ecodeFacility(code);
            // These messages have no table in the model, so only their consistency is checked.
            // Name lookups of the same facility still go through the model.
            if (kind == 2 && facility == kFacilityOS) {
                checkSystemMessage(code, bufSize);
                break;
            }
            const bool foreign = !isLibraryECode(code);
            const auto k = static_cast<ErrLookupType>(kind);
            Fill q = modelLookup(model, facility, ecodeCode(code), kind, false, 0, foreign);
            const LONG gotQuery = formatError(registry, code, k, nullptr, 0);
            if (gotQuery != q.result) fail("FormatError size query", gotQuery, q.result);
            Fill want = modelLookup(model, facility, ecodeCode(code), kind, true, bufSize, foreign);
            checkFill("FormatError", bufSize, want, [&](char* buffer, long n) {
                return formatError(registry, code, k, buffer, static_cast<LONG>(n));
            });
            break;
        }
        case 4: { // severity name, invalid kinds
            const auto code = static_cast<ECode>(in.u32());
            const long bufSize = static_cast<long>(in.byte() % 16) - 2;
            const ULONG sev = ecodeSeverity(code);
            Fill want = modelFill(true, bufSize, docrt::errors::kSeverityNames[sev],
                                  docrt::errors::kSeverityNameLengths[sev]);
            // A plain negation, unlike modelLookup: a zero result for a size of zero or less stays
            // 0 here.
            if (!isLibraryECode(code)) want.result = -want.result;
            checkFill("FormatError severity", bufSize, want, [&](char* buffer, long n) {
                return FormatError(code, errLookupSeverity, buffer, static_cast<LONG>(n));
            });
            // Values 3 to 6 must give -1 whatever the code is.
            const auto bad = static_cast<ErrLookupType>(3 + in.byte() % 4);
            char small[4];
            if (FormatError(code, bad, small, 4) != -1) fail("invalid kind", 0, -1);
            break;
        }
        default: { // ErrFillString of a text from the input
            const std::size_t len = in.byte() % 40;
            std::unique_ptr<char[]> text(new char[len + 1]);
            for (std::size_t i = 0; i < len; ++i)
                text[i] = static_cast<char>(in.byte() | 1);
            text[len] = '\0';
            const unsigned mode = in.byte();
            // An odd mode asks for measuring. Otherwise the length is 0 to 47, which can pass the
            // longest text of 39 characters; mode 10 gives 5.
            const long length = mode & 1 ? -1 : static_cast<long>(mode >> 1) % 48;
            // Null text is tried only with a measured length, as with mode 0x81.
            const bool nullText = (mode & 0x80) != 0 && length < 0;
            const long bufSize = static_cast<long>(in.byte() % 64) - 2;
            const char* t = nullText ? nullptr : text.get();
            const Fill q = modelFill(false, 0, t, length);
            const LONG gotQuery = ErrFillString(nullptr, 0, t, static_cast<LONG>(length));
            if (gotQuery != q.result) fail("ErrFillString size query", gotQuery, q.result);
            checkFill("ErrFillString", bufSize, modelFill(true, bufSize, t, length),
                      [&](char* buffer, long n) {
                          return ErrFillString(buffer, static_cast<LONG>(n), t,
                                               static_cast<LONG>(length));
                      });
            break;
        }
        }
    }
    registry.destroy();
    return 0;
}
