// Rectangles of the Win32 subset.
#include "platform/win32_api.h"

#include <algorithm>

extern "C" BOOL WINAPI IntersectRect(LPRECT dest, const RECT* src1, const RECT* src2) {
    if (dest == nullptr || src1 == nullptr || src2 == nullptr) {
        if (dest != nullptr) *dest = RECT{0, 0, 0, 0};
        return FALSE;
    }
    const RECT result{std::max(src1->left, src2->left), std::max(src1->top, src2->top),
                      std::min(src1->right, src2->right), std::min(src1->bottom, src2->bottom)};
    // An empty source gives an empty result by the same test, since the
    // intersection lies inside it.
    if (result.left >= result.right || result.top >= result.bottom) {
        *dest = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *dest = result;
    return TRUE;
}
