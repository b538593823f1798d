// MulDiv: multiply, then divide with rounding, as the progress cascade needs.
#include "platform/win32_api.h"

#include <cstdint>

extern "C" int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const std::int64_t product = std::int64_t{number} * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    // Magnitudes fit unsigned 64 bits (|product| <= 2^62, |denominator| <= 2^31).
    const std::uint64_t n =
        product < 0 ? 0 - static_cast<std::uint64_t>(product) : static_cast<std::uint64_t>(product);
    const std::uint64_t d = denominator < 0 ? 0 - static_cast<std::uint64_t>(denominator)
                                            : static_cast<std::uint64_t>(denominator);
    const std::uint64_t q = (n + d / 2) / d; // a half rounds away from zero
    // As on Windows, the range is symmetric: INT_MIN counts as an overflow.
    if (q > 0x7FFFFFFFu) return -1;
    return negative ? -static_cast<int>(q) : static_cast<int>(q);
}
