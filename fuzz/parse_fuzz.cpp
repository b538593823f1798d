// Fuzzes the number parsers: every input is parsed with its exact length,
// as a terminated text, and as 16-bit text, each in a heap block of exactly
// the characters that may be read (ASan reports any read beyond). The
// counted and the terminated readings of a text without zero bytes must
// agree, and the 16-bit form must agree with the 8-bit form on text whose
// bytes are all below 0x80.
#include <docrt/parse.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool sameDouble(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const LONG n = static_cast<LONG>(size);
    std::unique_ptr<char[]> counted(new char[size ? size : 1]);
    std::unique_ptr<char[]> terminated(new char[size + 1]);
    std::unique_ptr<WCHAR[]> wide(new WCHAR[size + 1]);
    bool hasZero = false, ascii = true;
    for (std::size_t k = 0; k < size; ++k) {
        counted[k] = terminated[k] = static_cast<char>(data[k]);
        wide[k] = data[k];
        hasZero |= data[k] == 0;
        ascii &= data[k] < 0x80;
    }
    terminated[size] = 0;
    wide[size] = 0;

    LONG c1 = 0, c2 = 0, c3 = 0;
    const LONG i1 = a2int(counted.get(), n, &c1);
    const LONG i2 = a2int(terminated.get(), -1, &c2);
    const LONG i3 = a2int(wide.get(), n, &c3);
    check(c1 <= n && c1 >= -n && c2 <= n && c2 >= -n);
    if (!hasZero) check(i1 == i2 && c1 == c2);
    if (ascii) check(i1 == i3 && c1 == c3);

    const LONGLONG l1 = a2int64zq(counted.get(), n, &c1);
    const LONGLONG l2 = a2int64zq(terminated.get(), -1, &c2);
    check(c1 <= n && c1 >= -n);
    if (!hasZero) check(l1 == l2 && c1 == c2);

    const double d1 = a2double(counted.get(), n, &c1);
    const double d2 = a2double(terminated.get(), -1, &c2);
    const double d3 = a2double(wide.get(), -1, &c3);
    check(c1 <= n && c1 >= -n);
    if (!hasZero) check(sameDouble(d1, d2) && c1 == c2);
    if (ascii) check(sameDouble(d2, d3) && c2 == c3);
    return 0;
}
