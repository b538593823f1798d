// Fault injection for tests: make the Nth call of a system-call table entry,
// or the Nth allocation, or the Nth failable call of any kind, fail.
// Restores everything when it goes out of scope.
//
//   docrt::test::FailCall<&docrt::sys::Table::LocalAlloc> fail(1, ERROR_NOT_ENOUGH_MEMORY);
//   EXPECT_EQ(MKallocI(2000, 2), nullptr);
//
//   docrt::test::forEachFault([&](int n) {
//       ... set up without faults ...
//       docrt::test::FailNth fail(n);
//       result = operation();
//       fail.disarm();
//       ... check result and state, run a follow-up ...
//       return fail.fired();
//   });
#pragma once

#include "memory/allocator_internal.h"
#include "platform/syscalls.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace docrt::test {

template <typename T> struct CallTraits;
template <typename R, typename... A> struct CallTraits<R(WINAPI*)(A...)> {
    using Result = R;
    template <typename F> static R WINAPI thunk(A... args) { return F::template call<R>(args...); }
};

// Counts calls of one table entry and fails the chosen ones: the `nth` call
// from construction (1-based), and with `persistent` every call after it too.
// A failing call sets the last error to `error` and returns `failValue`.
template <auto Member> class FailCall {
    using Ptr = std::remove_reference_t<decltype(docrt::sys::calls.*Member)>;
    using R = typename CallTraits<Ptr>::Result;

  public:
    FailCall(int nth, DWORD error, bool persistent = false, R failValue = R{}) {
        state().seen = 0;
        state().nth = nth;
        state().persistent = persistent;
        state().error = error;
        state().failValue = failValue;
        docrt::sys::calls.*Member = hook();
    }
    ~FailCall() { docrt::sys::calls.*Member = docrt::sys::defaults.*Member; }
    FailCall(const FailCall&) = delete;
    FailCall& operator=(const FailCall&) = delete;

    // Calls seen since construction, failed ones included.
    int calls() const { return state().seen; }

  private:
    struct State {
        std::atomic<int> seen;
        int nth;
        bool persistent;
        DWORD error;
        R failValue;
    };
    static State& state() {
        static State s;
        return s;
    }
    struct Forward {
        template <typename Ret, typename... A> static Ret call(A... args) {
            State& s = state();
            const int n = ++s.seen;
            if (n == s.nth || (s.persistent && n > s.nth)) {
                SetLastError(s.error);
                return s.failValue;
            }
            return (docrt::sys::defaults.*Member)(args...);
        }
    };
    static Ptr hook() { return &CallTraits<Ptr>::template thunk<Forward>; }
};

// Fails the nth allocation of the memory manager from construction on
// (1-based; with `persistent`, every later one as well).
class FailAllocation {
  public:
    explicit FailAllocation(int nth, bool persistent = false) {
        seen() = 0;
        limit() = nth;
        keep() = persistent;
        docrt::mem::allocHook = &allow;
    }
    ~FailAllocation() { docrt::mem::allocHook = nullptr; }
    FailAllocation(const FailAllocation&) = delete;
    FailAllocation& operator=(const FailAllocation&) = delete;
    int calls() const { return seen(); }

  private:
    static std::atomic<int>& seen() {
        static std::atomic<int> n{0};
        return n;
    }
    static int& limit() {
        static int n = 0;
        return n;
    }
    static bool& keep() {
        static bool b = false;
        return b;
    }
    static bool allow(ULONG, ULONG) {
        const int n = ++seen();
        return !(n == limit() || (keep() && n > limit()));
    }
};

// Fails the nth failable call of any kind from construction on (1-based; with
// `persistent`, every later one as well). One counter covers the memory
// manager's allocations (the allocation hook) and every entry of the system-
// call table, so a sweep over n reaches each allocation and each I/O call of
// an operation in turn. Release calls (frees, CloseHandle, UnmapViewOfFile)
// and the debugger output neither count nor fail: a release that fails only
// leaks. A failing system call sets the last error (ERROR_NOT_ENOUGH_MEMORY
// for the memory calls, `ioError` for the others) and returns that call's
// failure value; a failing allocation sets ERROR_NOT_ENOUGH_MEMORY.
// Not nestable with itself; FailCall and FailAllocation are not used at the
// same time.
class FailNth {
  public:
    explicit FailNth(int nth, bool persistent = false, DWORD ioError = ERROR_DISK_FULL) {
        State& s = state();
        s.seen = 0;
        s.failed = 0;
        s.nth = nth;
        s.persistent = persistent;
        s.ioError = ioError;
        s.saved = docrt::sys::calls;
#define DOCRT_FAULT_HOOK(name, failure, kind)                                                      \
    install<&docrt::sys::Table::name, docrt::sys::Kind::kind>(#name, failure);
        DOCRT_SYSCALLS(DOCRT_FAULT_HOOK)
#undef DOCRT_FAULT_HOOK
        docrt::mem::allocHook = &allow;
        armed_ = true;
    }
    ~FailNth() {
        disarm();
    }
    FailNth(const FailNth&) = delete;
    FailNth& operator=(const FailNth&) = delete;

    // Puts the table and the allocation hook back; the counts stay readable.
    void disarm() {
        if (!armed_) return;
        docrt::mem::allocHook = nullptr;
        docrt::sys::calls = state().saved;
        armed_ = false;
    }
    // Failable calls seen, failed ones included.
    int calls() const {
        return state().seen;
    }
    // Calls made to fail.
    int failures() const {
        return state().failed;
    }
    // True when at least one call was made to fail.
    bool fired() const {
        return failures() > 0;
    }
    // Calls of the table entry `name` (e.g. "DeleteFileW") made to fail;
    // "allocation" counts the failed allocations.
    int failuresOf(const char* name) const {
        int n = 0;
        const State& s = state();
        for (int i = 0; i < s.failed && i < kFailedNames; ++i) {
            if (std::strcmp(s.failedNames[i], name) == 0) ++n;
        }
        return n;
    }

  private:
    static constexpr int kFailedNames = 4096;
    struct State {
        std::atomic<int> seen{0};
        std::atomic<int> failed{0};
        const char* failedNames[kFailedNames];
        int nth = 0;
        bool persistent = false;
        DWORD ioError = 0;
        docrt::sys::Table saved{};
    };
    static State& state() {
        static State s;
        return s;
    }
    // Counts one call; true when it is to fail.
    static bool failThis(const char* name) {
        State& s = state();
        const int n = ++s.seen;
        const bool fail = n == s.nth || (s.persistent && n > s.nth);
        if (fail) {
            const int i = s.failed++;
            if (i < kFailedNames) s.failedNames[i] = name;
        }
        return fail;
    }
    static bool allow(ULONG, ULONG) {
        if (!failThis("allocation")) return true;
        trace("allocation");
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }

    template <auto M> static const char*& names() {
        static const char* name = "";
        return name;
    }
    // With DOCRT_FAULT_TRACE set, each failed call is named on stderr.
    static void trace(const char* name) {
        static const bool on = std::getenv("DOCRT_FAULT_TRACE") != nullptr;
        if (on) std::fprintf(stderr, "[fault %d: %s]\n", state().seen.load(), name);
    }
    // The value each entry reports failure with, from the system-call list.
    template <typename R> using Value = std::conditional_t<std::is_void_v<R>, int, R>;
    template <auto M, typename R> static Value<R>& failureValue() {
        static Value<R> value{};
        return value;
    }
    template <auto Member, docrt::sys::Kind K> struct Forward {
        template <typename Ret, typename... A> static Ret call(A... args) {
            if constexpr (!std::is_void_v<Ret> && K != docrt::sys::Kind::Release) {
                if (failThis(names<Member>())) {
                    trace(names<Member>());
                    SetLastError(K == docrt::sys::Kind::Memory ? ERROR_NOT_ENOUGH_MEMORY
                                                               : state().ioError);
                    return failureValue<Member, Ret>();
                }
            }
            return (state().saved.*Member)(args...);
        }
    };
    template <auto Member, docrt::sys::Kind K, typename F>
    static void install(const char* name, F failure) {
        names<Member>() = name;
        using Ptr = std::remove_reference_t<decltype(docrt::sys::calls.*Member)>;
        using R = typename CallTraits<Ptr>::Result;
        failureValue<Member, R>() = static_cast<Value<R>>(failure);
        docrt::sys::calls.*Member = &CallTraits<Ptr>::template thunk<Forward<Member, K>>;
    }

    bool armed_ = false;
};

// Runs `run(n)` for n = 1, 2, ... while it returns true, that is while a
// fault fired in the run (see FailNth). Returns the number of runs, or -1
// when `limit` runs all fired.
template <typename Run> int forEachFault(Run run, int limit = 20000) {
    for (int n = 1; n <= limit; ++n) {
        if (!run(n)) return n;
    }
    return -1;
}

} // namespace docrt::test
