// Recursive critical sections over a futex.
//
// `state` is 0 (free), 1 (held) or 2 (held, and a thread may be sleeping).
// The uncontended enter is one compare-and-swap, the leave one exchange; a
// nested enter by the owner only bumps `recursion`. A thread compares
// `owner` with its own identity without a lock: it can only ever read its own
// identity there if it stored it itself.
#include "platform/win32_api.h"

#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A thread's identity is the address of a thread-local byte: unique among
// live threads, and (initial-exec model) read without a library call.
__attribute__((tls_model("initial-exec"))) thread_local char threadTag;

std::uintptr_t selfId() {
    return reinterpret_cast<std::uintptr_t>(&threadTag);
}

void futexWait(int* word, int expected) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(int* word) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Critical sections in this library are held for a few hundred nanoseconds
// at most, so a waiter spins (with growing pauses, reading before it writes)
// for some microseconds before it sleeps: sleeping and waking cost far more
// than the wait.
void lockSlow(int* state) {
    for (int round = 0, pauses = 1; round < 64; ++round) {
        int expected = 0;
        if (__atomic_load_n(state, __ATOMIC_RELAXED) == 0 &&
            __atomic_compare_exchange_n(state, &expected, 1, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
            return;
        for (int i = 0; i < pauses; ++i)
            cpuRelax();
        if (pauses < 64) pauses *= 2;
    }
    while (__atomic_exchange_n(state, 2, __ATOMIC_ACQUIRE) != 0)
        futexWait(state, 2);
}

} // namespace

extern "C" {

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    cs->state = 0;
    cs->recursion = 0;
    cs->owner = 0;
    cs->reserved = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    const std::uintptr_t self = selfId();
    if (__atomic_load_n(&cs->owner, __ATOMIC_RELAXED) == self) {
        ++cs->recursion;
        return;
    }
    int expected = 0;
    if (!__atomic_compare_exchange_n(&cs->state, &expected, 1, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED))
        lockSlow(&cs->state);
    __atomic_store_n(&cs->owner, self, __ATOMIC_RELAXED);
    cs->recursion = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    const std::uintptr_t self = selfId();
    if (__atomic_load_n(&cs->owner, __ATOMIC_RELAXED) == self) {
        ++cs->recursion;
        return TRUE;
    }
    int expected = 0;
    if (!__atomic_compare_exchange_n(&cs->state, &expected, 1, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED))
        return FALSE;
    __atomic_store_n(&cs->owner, self, __ATOMIC_RELAXED);
    cs->recursion = 1;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (--cs->recursion > 0) return;
    __atomic_store_n(&cs->owner, std::uintptr_t{0}, __ATOMIC_RELAXED);
    if (__atomic_exchange_n(&cs->state, 0, __ATOMIC_RELEASE) == 2) futexWake(&cs->state);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    cs->state = 0;
    cs->recursion = 0;
    cs->owner = 0;
}

} // extern "C"
