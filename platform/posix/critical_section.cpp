// Recursive critical sections over a futex, built for short sections that
// many threads may want at once (the memory manager's pools).
//
// Uncontended, entering is one compare-and-swap of `state` from 0 to 1 and
// leaving a release store of 0: no waiter ever needs a leaving thread to
// look for it or wake it, so leaving reads nothing that waiters write. A
// nested enter by the owner only bumps `recursion`. A thread compares
// `owner` with its own identity without a lock: it can only ever read its
// own identity there if it stored it itself.
//
// Contended, a thread that finds the section held watches it closely for a
// few microseconds, then queues: one heir watches from afar, one next in
// line waits beside it, the rest sleep on the futex `bell`; a busy owner
// keeps the section for up to kFairNs against the heir. Why a section is
// handed over so rarely, and how each waiter decides to take it:
// docs/memory.md. The queue word's rules, which the code below relies on
// step by step, follow here.
//
// The queue word holds the heir flag, the state of the next place (empty;
// rung: a sleeper is being woken to take it; taken) and the number of
// sleepers. Every change to it is one compare-and-swap, so its parts change
// together:
//   - a queueing thread becomes the heir when there is none and the next
//     place is empty, takes the next place when only that is empty, and
//     counts itself a sleeper otherwise;
//   - the heir, once it owns the section, clears its flag;
//   - the holder of the next place becomes the heir once there is none; in
//     the same step it marks the next place rung if sleepers are counted
//     (and empty otherwise), and then rings the bell;
//   - a sleeper that wakes, for whatever reason, uncounts itself, and takes
//     the next place if it is rung; otherwise it starts over.
// So whenever a sleeper is counted, the next place is not empty: a sleeper
// is counted only when it is not, and it empties only in a step that finds
// no sleeper counted. A ring reaches a counted sleeper: each read the bell
// before counting itself, so its wait either sees the ring's increment and
// returns, or was queued before the ring's wake looked for sleepers; and
// every sleeper that returns while the place is rung takes it. Neither the
// heir nor the holder of the next place sleeps without a time limit, so the
// section is never left free with everyone asleep for longer than one of
// their slices. Sleepers also sleep with a (long) time limit, and the holder
// of the next place tries the section itself after such a wait, so that
// threads that vanished while counted or watching (a forked child inherits
// the word, not the threads) cannot keep the others waiting for good.
#include "platform/posix/critical_section.h"

#include "platform/compiler.h"
#include "platform/win32_api.h"

#include <ctime>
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

// The watches (see the top). Close: for how long, and how long a free
// section must go without a new entry to count as left. From afar: the
// first gap between two looks, doubled up to the longest while the owner
// stays busy (each look costs the owner one move of its line). kFairNs
// bounds the wait; it is large against what the hand-over it ends costs
// (the new owner pulls the section's lines, and those of what it guards, to
// its processor). For kCalmNs after such a hand-over nobody watches closely.
// A section held without any new entry for kHeldNs (its owner is not
// running) sends the heir to sleep in slices of kNapNs; the next in line
// waits without sleeping for kHeldNs, then in such slices.
constexpr long kCloseWatchNs = 5000;
constexpr long kStillNs = 100;
constexpr long kFirstLookNs = 2000;
constexpr long kLastLookNs = 50000;
constexpr long kFairNs = 500000;
constexpr long kCalmNs = 20000;
constexpr long kHeldNs = 20000;
constexpr long kNapNs = 20000;
// A sleeper's time limit: long, only a safety net (tests may raise it).
long sleeperLimitNs = 20000000;

long sleeperLimit() {
    return __atomic_load_n(&sleeperLimitNs, __ATOMIC_RELAXED);
}

// The queue word.
constexpr std::intptr_t kHeir = 1;
constexpr std::intptr_t kNextRung = 2;
constexpr std::intptr_t kNextTaken = 4;
constexpr std::intptr_t kNextPlace = kNextRung | kNextTaken;
constexpr std::intptr_t kOneSleeper = 8;

long nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits about `ns` without touching any shared line.
void pauseFor(long ns) {
    const long until = nowNs() + ns;
    do {
        cpuRelax();
    } while (nowNs() < until);
}

void napFor(long ns) {
    const timespec slice{0, ns};
    nanosleep(&slice, nullptr);
}

void futexWaitFor(int* word, int expected, long ns) {
    const timespec limit{ns / 1000000000L, ns % 1000000000L};
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, &limit, nullptr, 0);
}

DOCRT_NOINLINE void ringBell(LPCRITICAL_SECTION cs) {
    __atomic_add_fetch(&cs->bell, 1, __ATOMIC_RELEASE);
    syscall(SYS_futex, &cs->bell, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Applies `change` to the queue word with one compare-and-swap; `change`
// returns the new word for the old one. Returns the old word.
template <typename Change> std::intptr_t changeQueue(LPCRITICAL_SECTION cs, Change change) {
    std::intptr_t word = __atomic_load_n(&cs->queue, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&cs->queue, &word, change(word), false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_RELAXED)) {
    }
    return word;
}

// Leaves the next place (as it becomes the heir, or as it takes the section
// itself): rung if sleepers are counted, and then this thread rings.
void leaveNextPlace(LPCRITICAL_SECTION cs, std::intptr_t set) {
    const std::intptr_t old = changeQueue(cs, [set](std::intptr_t w) {
        return (w & ~kNextTaken) | set | (w >= kOneSleeper ? kNextRung : 0);
    });
    if (old >= kOneSleeper) ringBell(cs);
}

// One try of the uncontended enter: 0 -> 1.
bool tryTake(int* state) {
    int expected = 0;
    return __atomic_compare_exchange_n(state, &expected, 1, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}

bool isFree(const int* state) {
    return __atomic_load_n(state, __ATOMIC_RELAXED) == 0;
}

unsigned entriesOf(LPCRITICAL_SECTION cs) {
    return __atomic_load_n(&cs->entries, __ATOMIC_RELAXED);
}

std::uintptr_t lastOwnerOf(LPCRITICAL_SECTION cs) {
    return __atomic_load_n(&cs->lastOwner, __ATOMIC_RELAXED);
}

// Becomes the owner: the caller has just taken `state`.
DOCRT_FORCEINLINE void own(LPCRITICAL_SECTION cs, std::uintptr_t self) {
    __atomic_store_n(&cs->owner, self, __ATOMIC_RELAXED);
    cs->recursion = 1;
    __atomic_store_n(&cs->entries, entriesOf(cs) + 1, __ATOMIC_RELAXED);
    __atomic_store_n(&cs->lastOwner, self, __ATOMIC_RELAXED);
}

// The close watch of a thread that found the section held: true when it
// took the section.
bool watchClosely(LPCRITICAL_SECTION cs, std::uintptr_t self) {
    int* state = &cs->state;
    const long start = nowNs();
    if (start - __atomic_load_n(&cs->fairTakeNs, __ATOMIC_RELAXED) < kCalmNs) return false;
    // The owner found. A thread that has just lost the section may still
    // read itself there, before the new owner's store shows: then the first
    // other name read is the owner found.
    std::uintptr_t seenOwner = lastOwnerOf(cs);
    do {
        if (seenOwner == self) seenOwner = lastOwnerOf(cs);
        if (isFree(state)) {
            const std::uintptr_t lastOwner = lastOwnerOf(cs);
            if (lastOwner != seenOwner && lastOwner != self && tryTake(state)) return true;
            const unsigned seen = entriesOf(cs);
            pauseFor(kStillNs);
            if (isFree(state) && entriesOf(cs) == seen && tryTake(state)) return true;
        } else {
            pauseFor(kStillNs);
        }
    } while (nowNs() - start < kCloseWatchNs);
    return false;
}

// The heir's watch from afar, until it has taken the section (see the top).
void watchAsHeir(LPCRITICAL_SECTION cs) {
    int* state = &cs->state;
    const long start = nowNs();
    long now = start;
    unsigned seen = entriesOf(cs);
    std::uintptr_t seenOwner = lastOwnerOf(cs);
    long lastEntry = now;
    long gap = kFirstLookNs;
    for (;;) {
        const bool fair = now - start >= kFairNs;
        if (fair) {
            cpuRelax();
        } else {
            pauseFor(gap);
            if (gap < kLastLookNs) gap *= 2;
        }
        now = nowNs();
        const unsigned entries = entriesOf(cs);
        const std::uintptr_t lastOwner = lastOwnerOf(cs);
        const bool still = entries == seen;
        if (isFree(state) && (still || lastOwner != seenOwner || fair) && tryTake(state)) {
            if (fair) __atomic_store_n(&cs->fairTakeNs, now, __ATOMIC_RELAXED);
            return;
        }
        seenOwner = lastOwner;
        if (!still) {
            seen = entries;
            lastEntry = now;
        } else if (now - lastEntry >= kHeldNs) {
            napFor(kNapNs); // held all along: the owner is not running
            now = nowNs();
        }
    }
}

// The next in line: waits for the heir to go, then is the heir (true).
// After a sleeper's time limit it also tries the section itself, in case
// the heir is gone for good; if it takes it, it leaves the next place
// (false).
bool waitInNextPlace(LPCRITICAL_SECTION cs) {
    const long start = nowNs();
    for (;;) {
        // While this thread holds the next place nobody else can become the
        // heir, so a word without one stays so until it steps in.
        if (!(__atomic_load_n(&cs->queue, __ATOMIC_RELAXED) & kHeir)) {
            leaveNextPlace(cs, kHeir);
            return true;
        }
        const long waited = nowNs() - start;
        if (waited < kHeldNs) {
            pauseFor(kFirstLookNs);
        } else if (waited >= sleeperLimit() && tryTake(&cs->state)) {
            leaveNextPlace(cs, 0);
            return false;
        } else {
            napFor(kNapNs);
        }
    }
}

// Waits for the section, then makes `self` its owner.
DOCRT_NOINLINE void lockSlow(LPCRITICAL_SECTION cs, std::uintptr_t self) {
    for (;;) {
        if (watchClosely(cs, self)) break;
        // Queue (see the top). The bell is read first.
        const int bell = __atomic_load_n(&cs->bell, __ATOMIC_ACQUIRE);
        const std::intptr_t arrived = changeQueue(cs, [](std::intptr_t w) {
            if (!(w & kNextPlace)) return w | ((w & kHeir) ? kNextTaken : kHeir);
            return w + kOneSleeper;
        });
        if (arrived & kNextPlace) {
            futexWaitFor(&cs->bell, bell, sleeperLimit());
            // Uncount; into the next place if it is rung.
            const std::intptr_t woke = changeQueue(cs, [](std::intptr_t w) {
                const std::intptr_t uncounted = w - kOneSleeper;
                return (w & kNextRung) ? (uncounted & ~kNextRung) | kNextTaken : uncounted;
            });
            if (!(woke & kNextRung)) continue;
            if (!waitInNextPlace(cs)) break;
        } else if (arrived & kHeir) {
            if (!waitInNextPlace(cs)) break;
        }
        watchAsHeir(cs);
        changeQueue(cs, [](std::intptr_t w) { return w & ~kHeir; });
        break;
    }
    own(cs, self);
}

} // namespace

void docrt::posix::setCriticalSectionSleeperLimit(long nanoseconds) {
    __atomic_store_n(&sleeperLimitNs, nanoseconds, __ATOMIC_RELAXED);
}

extern "C" {

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    cs->state = 0;
    cs->recursion = 0;
    cs->owner = 0;
    cs->entries = 0;
    cs->lastOwner = 0;
    cs->queue = 0;
    cs->bell = 0;
    cs->fairTakeNs = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount) {
    // Waiters here adapt their watching to the owner; a count is not needed.
    (void)spinCount;
    InitializeCriticalSection(cs);
    return TRUE;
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
    own(cs, self);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    const std::uintptr_t self = selfId();
    if (__atomic_load_n(&cs->owner, __ATOMIC_RELAXED) == self) {
        ++cs->recursion;
        return TRUE;
    }
    if (!tryTake(&cs->state)) return FALSE;
    own(cs, self);
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (--cs->recursion > 0) return;
    __atomic_store_n(&cs->owner, std::uintptr_t{0}, __ATOMIC_RELAXED);
    __atomic_store_n(&cs->state, 0, __ATOMIC_RELEASE);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    InitializeCriticalSection(cs);
}

} // extern "C"
