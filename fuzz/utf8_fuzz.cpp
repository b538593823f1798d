// Fuzzes the UTF-8 conversions. Decoding: the input bytes, in a heap block
// of exactly their size, into destinations of the queried size and of every
// smaller size down to a few units: each result is the query cut at the
// destination size and the start of the full output. Encoding: the input as
// 16-bit units, the same checks, then the output decoded back gives the
// units again (a leading 0xFEFF becomes the byte-order mark and is dropped).
#include <docrt/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

template <typename T> std::unique_ptr<T[]> block(std::size_t n) {
    return std::unique_ptr<T[]>(new T[n ? n : 1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const LONG n = static_cast<LONG>(size);

    // Decoding.
    auto bytes = block<unsigned char>(size);
    if (size) std::memcpy(bytes.get(), data, size);
    const LONG units = UTF8toUnicode(bytes.get(), n, nullptr, 0);
    check(units >= 0 && units <= n);
    auto full = block<WCHAR>(static_cast<std::size_t>(units));
    if (units > 0)
        check(UTF8toUnicode(bytes.get(), n, full.get(), static_cast<ULONG>(units)) == units);
    for (LONG room = units - 1; room > 0 && room >= units - 20; --room) {
        auto cut = block<WCHAR>(static_cast<std::size_t>(room));
        check(UTF8toUnicode(bytes.get(), n, cut.get(), static_cast<ULONG>(room)) == room);
        check(std::memcmp(cut.get(), full.get(), static_cast<std::size_t>(room) * 2) == 0);
    }

    // Encoding, and back.
    const std::size_t count = size / 2;
    auto wide = block<WCHAR>(count);
    for (std::size_t k = 0; k < count; ++k)
        wide[k] = static_cast<WCHAR>(data[2 * k] | data[2 * k + 1] << 8);
    const LONG w = static_cast<LONG>(count);
    const LONG needed = Unicode2UTF8(wide.get(), w, nullptr, 0);
    check(needed >= 0 && needed <= 3 * w + 3);
    auto encoded = block<unsigned char>(static_cast<std::size_t>(needed));
    if (needed > 0)
        check(Unicode2UTF8(wide.get(), w, encoded.get(), static_cast<ULONG>(needed)) == needed);
    for (LONG room = needed - 1; room > 0 && room >= needed - 20; --room) {
        auto cut = block<unsigned char>(static_cast<std::size_t>(room));
        check(Unicode2UTF8(wide.get(), w, cut.get(), static_cast<ULONG>(room)) == room);
        check(std::memcmp(cut.get(), encoded.get(), static_cast<std::size_t>(room)) == 0);
    }
    if (needed > 0) {
        const std::size_t skip = wide[0] == 0xFEFF ? 1 : 0;
        auto back = block<WCHAR>(count);
        const LONG got =
            UTF8toUnicode(encoded.get(), needed, back.get(), static_cast<ULONG>(count));
        check(got == w - static_cast<LONG>(skip));
        check(std::memcmp(back.get(), wide.get() + skip, (count - skip) * 2) == 0);
    }
    return 0;
}
