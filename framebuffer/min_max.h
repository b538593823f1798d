// The smaller and larger of two values of one type. The frame buffers need
// nothing more of <algorithm>, and with some C run-times <algorithm> drags in
// long-double maths they do not declare.
#pragma once

namespace docrt::fb {

template <typename T> constexpr T smaller(T a, T b) {
    return b < a ? b : a;
}
template <typename T> constexpr T larger(T a, T b) {
    return a < b ? b : a;
}

} // namespace docrt::fb
