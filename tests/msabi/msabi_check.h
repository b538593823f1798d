// A minimal check macro for the host programs: prints the failed condition
// and counts it; main returns the count.
#pragma once

#include <stdio.h>

namespace host {
inline int failures = 0;
} // namespace host

#define HOST_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            ++host::failures;                                                                      \
            printf("FAILED %s:%d: %s\n", __FILE__, __LINE__, #cond);                               \
        }                                                                                          \
    } while (0)

// Calls virtual slot `slot` of `object` as the table holds it: the Microsoft
// ABI passes `this` in ECX (__thiscall) and keeps one slot per virtual
// destructor, the scalar deleting destructor, at the destructor's place.
template <typename R, typename... A> R callSlot(void* object, int slot, A... args) {
    using Fn = R(__thiscall*)(void*, A...);
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(table[slot])(object, args...);
}
