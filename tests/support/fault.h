// Fault injection for tests: make the Nth call of a system-call table entry,
// or the Nth allocation, fail. Restores everything when it goes out of scope.
//
//   docrt::test::FailCall<&docrt::sys::Table::LocalAlloc> fail(1, ERROR_NOT_ENOUGH_MEMORY);
//   EXPECT_EQ(MKallocI(2000, 2), nullptr);
#pragma once

#include "memory/allocator_internal.h"
#include "platform/syscalls.h"

#include <atomic>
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

} // namespace docrt::test
