// Recursive critical sections over a futex.
//
// A nested enter by the owner only bumps `recursion`. A thread compares
// `owner` with its own identity without a lock: it can only ever read its own
// identity there if it stored it itself. `state` is 0 (free), 1 (held) or 2
// (held, and a thread may be sleeping on it); a sleeper sets 2 with an
// exchange and sleeps with FUTEX_WAIT expecting 2.
//
// Two protocols, chosen once at load (before the library's start-up takes its
// first lock) and the same for every section of the process afterwards:
//
// Compatible protocol, used where the kernel lacks private expedited
// membarrier, and always in the ThreadSanitizer build (TSan cannot see the
// ordering membarrier provides, so it checks this protocol instead): enter is
// one compare-and-swap of `state` from 0 to 1; leave is an exchange of 0 into
// `state` that wakes one sleeper when it replaced 2. The two read-modify-
// writes order everything: a sleeper that set 2 is always seen.
//
// Fast protocol, where membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) is
// available: enter is the same single compare-and-swap. `waiters` counts the
// threads between "about to sleep" and "has the lock" (low bits), plus two
// flags described below. A leave that reads no waiters releases with a plain
// release store of 0, then reads `waiters` once more and wakes one sleeper if
// it is no longer 0: the uncontended enter and leave cost one atomic
// read-modify-write together. A leave that reads waiters uses the exchange of
// the compatible protocol, so under contention wakes stay one per sleeper.
//
// Why a sleeper is never left asleep. The danger is the store and the load
// after it in the fast leave: a processor may perform the load before its
// store is visible to others, so the leave could read no waiters while a
// waiter still reads the lock as held and goes to sleep. Waiters close that
// gap with membarrier, which makes every other running thread of the process
// execute a full memory barrier at some point B during the call (threads not
// running pass one when next scheduled). One call serves a whole run of
// contention (an "epoch": from `waiters` leaving 0 until it returns to 0; the
// last waiter out clears the word, flags included):
//   - a waiter first adds itself to `waiters` (a sequentially consistent
//     read-modify-write, visible to all before anything it does next);
//   - if the epoch is not armed yet, one waiter (the one that sets kArming)
//     calls membarrier and then sets kArmed. A waiter sleeps without a time
//     limit only once it has seen kArmed after adding itself; until then it
//     sleeps in slices of 100 us (and if membarrier fails at run time, say in
//     a forked child that cannot register again, the epoch never arms and
//     all its waiters sleep in slices: slower, never stuck);
//   - every value of `waiters` in an epoch counts at least one thread, since
//     the flags live only beside a count of at least one.
// Let Y sleep untimed: the kernel read `state` == 2 after Y saw kArmed, set
// by a waiter X after its membarrier M returned, in Y's epoch. Let S be the
// next write of `state` after the value the kernel read. S is not a
// compare-and-swap from 0 (the state is 2). If S is an exchange, it returns
// 2 and wakes a sleeper. If S is the plain store of a fast leave by some
// thread T, followed by its load L of `waiters`:
//   - S cannot precede T's barrier B in T's program order: S would then be
//     visible to all before M returned, hence before Y saw kArmed and before
//     the kernel's read, which could not return a value older than S;
//   - so B precedes S, and L follows S (a compiler barrier keeps it there;
//     the processor may perform L early, but not before the full barrier B).
//     X had added itself before calling M, so L reads a value of X's epoch or
//     later; the epoch is still open, because Y is counted and asleep; every
//     value in it is not 0: L sees waiters and wakes a sleeper.
// Each release that could leave a sleeper behind therefore wakes one; the
// woken thread takes the lock with state 2 (so its own leave wakes the next)
// or sleeps again. A wake that comes before the sleep makes FUTEX_WAIT
// return at once (it reads `state` under the futex bucket lock, after the
// store), so no wake is lost either.
//
// Both protocols spin first: critical sections in this library are held for
// a few hundred nanoseconds at most, so a waiter spins (with growing pauses,
// reading before it writes) for some microseconds before it sleeps: sleeping
// and waking cost far more than the wait.
#include "platform/posix/critical_section.h"

#include "platform/compiler.h"
#include "platform/win32_api.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define DOCRT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DOCRT_TSAN 1
#endif
#endif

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

void futexWaitFor(int* word, int expected, long nanoseconds) {
    const timespec slice{0, nanoseconds};
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, &slice, nullptr, 0);
}

// Out of line, as are the waits: the fast enter and leave need no stack frame.
DOCRT_NOINLINE void futexWake(int* word) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

long membarrier(int command) {
    return syscall(SYS_membarrier, command, 0, 0);
}

// The protocol of every critical section of the process; written once by
// chooseProtocol() before the first section exists, read relaxed after.
bool fastProtocol = false;

bool membarrierUsable() {
#if defined(DOCRT_TSAN)
    return false;
#else
    const long commands = membarrier(MEMBARRIER_CMD_QUERY);
    if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
#endif
}

void chooseProtocol() {
    static const bool chosen = [] {
        __atomic_store_n(&fastProtocol, membarrierUsable(), __ATOMIC_RELAXED);
        return true;
    }();
    (void)chosen;
}

// Runs at load, before any initialiser of the library can take a lock; the
// first InitializeCriticalSection would choose as well.
[[gnu::constructor]] void chooseProtocolAtLoad() {
    chooseProtocol();
}

bool usingFastProtocol() {
    return __atomic_load_n(&fastProtocol, __ATOMIC_RELAXED);
}

// One try of the uncontended enter: 0 -> 1.
bool tryTake(int* state) {
    int expected = 0;
    return __atomic_compare_exchange_n(state, &expected, 1, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}

// Spins for a few microseconds; true when the lock was taken.
bool spinToTake(int* state) {
    for (int round = 0, pauses = 1; round < 64; ++round) {
        if (__atomic_load_n(state, __ATOMIC_RELAXED) == 0 && tryTake(state)) return true;
        for (int i = 0; i < pauses; ++i)
            cpuRelax();
        if (pauses < 64) pauses *= 2;
    }
    return false;
}

// Fast protocol: `waiters` holds the count of waiting threads in its low
// bits, and two flags for the current run of contention (an "epoch": from
// the count leaving 0 to its return to 0, which clears both flags):
// kArming while one waiter calls membarrier for the epoch, kArmed once that
// call has returned.
constexpr std::intptr_t kArmed = std::intptr_t{1} << 30;
constexpr std::intptr_t kArming = std::intptr_t{1} << 29;
constexpr std::intptr_t kCountMask = kArming - 1;

// A full barrier in every running thread of the process.
bool fenceAllThreads() {
    if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return true;
    // Registration may not have survived (say, into a forked child): renew it.
    return errno == EPERM && membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
           membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

// Fast protocol: counts itself, makes sure a membarrier of this epoch has
// completed, sleeps until the lock is taken, and counts itself out.
void sleepToTakeCounted(int* state, std::intptr_t* waiters) {
    // Until this waiter has seen kArmed (after its own increment), it may
    // only sleep for bounded slices.
    bool armed = false;
    const std::intptr_t seen = __atomic_add_fetch(waiters, 1, __ATOMIC_SEQ_CST);
    if (seen & kArmed) {
        armed = true;
    } else if (!(seen & kArming)) {
        const std::intptr_t before = __atomic_fetch_or(waiters, kArming, __ATOMIC_SEQ_CST);
        if (before & kArmed) {
            armed = true;
        } else if (!(before & kArming) && fenceAllThreads()) {
            __atomic_fetch_or(waiters, kArmed, __ATOMIC_SEQ_CST);
            armed = true;
        }
    }
    // As in the compatible protocol: a sleeper marks the lock 2 before it
    // sleeps, so that a releasing exchange sees it.
    while (__atomic_exchange_n(state, 2, __ATOMIC_ACQUIRE) != 0) {
        if (armed) {
            futexWait(state, 2);
        } else {
            // Another waiter is calling membarrier (or it failed): wait in
            // slices, looking for kArmed after each.
            futexWaitFor(state, 2, 100000);
            armed = (__atomic_load_n(waiters, __ATOMIC_ACQUIRE) & kArmed) != 0;
        }
    }
    // Count out; the last one out ends the epoch.
    std::intptr_t old = __atomic_load_n(waiters, __ATOMIC_RELAXED);
    for (;;) {
        const std::intptr_t next = (old & kCountMask) == 1 ? 0 : old - 1;
        if (__atomic_compare_exchange_n(waiters, &old, next, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_RELAXED))
            break;
    }
}

// Waits for the lock, then makes `self` its owner.
DOCRT_NOINLINE void lockSlow(LPCRITICAL_SECTION cs, std::uintptr_t self) {
    if (!spinToTake(&cs->state)) {
        if (usingFastProtocol()) {
            sleepToTakeCounted(&cs->state, &cs->waiters);
        } else {
            while (__atomic_exchange_n(&cs->state, 2, __ATOMIC_ACQUIRE) != 0)
                futexWait(&cs->state, 2);
        }
    }
    __atomic_store_n(&cs->owner, self, __ATOMIC_RELAXED);
    cs->recursion = 1;
}

} // namespace

bool docrt::posix::criticalSectionsUseMembarrier() {
    chooseProtocol();
    return usingFastProtocol();
}

extern "C" {

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    chooseProtocol();
    cs->state = 0;
    cs->recursion = 0;
    cs->owner = 0;
    cs->waiters = 0;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    const std::uintptr_t self = selfId();
    if (__atomic_load_n(&cs->owner, __ATOMIC_RELAXED) == self) {
        ++cs->recursion;
        return;
    }
    if (!tryTake(&cs->state)) {
        lockSlow(cs, self);
        return;
    }
    __atomic_store_n(&cs->owner, self, __ATOMIC_RELAXED);
    cs->recursion = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    const std::uintptr_t self = selfId();
    if (__atomic_load_n(&cs->owner, __ATOMIC_RELAXED) == self) {
        ++cs->recursion;
        return TRUE;
    }
    if (!tryTake(&cs->state)) return FALSE;
    __atomic_store_n(&cs->owner, self, __ATOMIC_RELAXED);
    cs->recursion = 1;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (--cs->recursion > 0) return;
    __atomic_store_n(&cs->owner, std::uintptr_t{0}, __ATOMIC_RELAXED);
    if (usingFastProtocol() && __atomic_load_n(&cs->waiters, __ATOMIC_RELAXED) == 0) {
        __atomic_store_n(&cs->state, 0, __ATOMIC_RELEASE);
        // Keeps the load below the store in the instruction stream; a
        // sleeper's membarrier turns this into a full barrier when needed.
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        if (__atomic_load_n(&cs->waiters, __ATOMIC_RELAXED) != 0) futexWake(&cs->state);
        return;
    }
    if (__atomic_exchange_n(&cs->state, 0, __ATOMIC_RELEASE) == 2) futexWake(&cs->state);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    cs->state = 0;
    cs->recursion = 0;
    cs->owner = 0;
    cs->waiters = 0;
}

} // extern "C"
