// docrt progress callbacks.
//
// A long operation declares a total with Start, advances with Tick and ends
// with Finish; a DCallback forwards these as events to the host's function:
//   event 1 start    value = the total
//   event 2 progress value = the position reached; the function's result is
//                    handed back by Tick
//   event 3 finish   value = the position reached
// The third argument is the user value registered with the function. Results
// of start and finish events are ignored; nothing in the library acts on the
// result of a progress event, it is only passed back.
//
// DCallbackCascade turns consecutive sub-operations, each driving the
// cascade's `internal` callback, into one overall progress: sub-operation i
// covers the overall units [i * units, (i + 1) * units). Every overall value
// it reports is capped at the overall total count * units.
//
// No locking: a callback object serves one operation on one thread at a time.
#pragma once

#include <docrt/api.h>
#include <docrt/memory.h>

#pragma pack(push, 8)

// The host's progress function: (event, value, user) -> result, a __cdecl
// function (declare it DOCRT_CDECL).
typedef LONG(DOCRT_CDECL* DCallbackProc)(ULONG event, ULONG value, LONG_PTR user);

namespace docrt {
constexpr ULONG kProgressStart = 1;
constexpr ULONG kProgressTick = 2;
constexpr ULONG kProgressFinish = 3;
} // namespace docrt

// Progress sink. On 32-bit targets the layout is six 32-bit fields in the
// order below (24 bytes); on 64-bit targets function and user are
// pointer-wide, since the user value may hold an address (a cascade's).
class DOCRT_API DCallback {
  public:
    DCallbackProc function; // null: every operation is silent
    LONG_PTR user;          // third argument of every call
    ULONG position;         // units done, never above total
    ULONG step;             // reporting granularity; 0: silent
    ULONG nextReport;       // position at which the next progress event is due
    ULONG total;            // units of the whole operation

    // Function and user null; the other fields zero (silent until Start).
    DCallback();
    ~DCallback();

    // Stores the function and its user value; nothing else changes.
    void SetExtCallBack(DCallbackProc function, LONG_PTR user);
    // Begins an operation of `total` units reporting every `step` units.
    // Sends the start event when a function is set and step is above 0.
    void Start(ULONG total, ULONG step);
    // Same with the step derived from a and b: t = a * b / 65536 (double);
    // below 1 the step is 0 (silent), otherwise b / t truncated, at least 1.
    void Start(ULONG total, ULONG a, ULONG b);
    // Advances by `units`; the position stops at total (also when the sum
    // would pass 32 bits). Returns the function's result when a progress
    // event was sent, otherwise 1. Once total is reached it is reported one
    // more time, then no more.
    LONG Tick(ULONG units);
    // Sends the finish event with the current position (when a function is
    // set and step is above 0). The position is not moved to total.
    void Finish();

    DOCRT_CLASS_ALLOCATORS;
};

// Cascade of sub-operations. Set it up with SetExtCallBack and
// InitInternalCallBack, hand `internal` to each sub-operation in turn
// (optionally announcing it with CheckInternalCallBack) and end with
// FinishInternalCallBack. A sub-operation's start event is not passed on; its
// progress is reported as base + its share of units; its finish moves the
// cascade to the next slice.
class DOCRT_API DCallbackCascade {
  public:
    DCallbackProc function; // the host's function
    LONG_PTR user;          // passed back to it
    ULONG index;            // current sub-operation, 0-based
    ULONG count;            // number of sub-operations
    ULONG units;            // overall units per sub-operation
    ULONG base;             // overall units of the finished sub-operations
    // Handed to the sub-operations. Its function is INTERNAL_CALLBACK and its
    // user value the address of this cascade (kept by copies and assignment).
    DCallback internal;

    // Function and user null, index 0, count and units 1, base 0.
    DCallbackCascade();
    // A copy's internal callback reports to the copy.
    DCallbackCascade(const DCallbackCascade& other);
    // Copies every field except the internal callback's user value.
    DCallbackCascade& operator=(const DCallbackCascade& other);
    ~DCallbackCascade();

    void SetExtCallBack(DCallbackProc function, LONG_PTR user);
    // Sets count and units, index and base 0; sends (1, count * units).
    // Returns the function's result, or 1 without a function.
    LONG InitInternalCallBack(ULONG count, ULONG units);
    // Moves to sub-operation `index` when that is beyond the current one
    // (base = units * index), then reports (2, base). Returns the function's
    // result, or 1 without a function.
    LONG CheckInternalCallBack(ULONG index);
    // Sends (3, base + the current sub-operation's share). Returns the
    // function's result, or 1 without a function.
    LONG FinishInternalCallBack();

    // The internal callback's function; `user` is the cascade's address.
    static LONG DOCRT_CDECL INTERNAL_CALLBACK(ULONG event, ULONG value, LONG_PTR user);

    DOCRT_CLASS_ALLOCATORS;
};

// A progress function that drives the DCallback whose address is `user`:
// a start event restarts it with step 1, a progress event ticks it up to the
// absolute position `value` (a position below the current one ticks by 0),
// a finish event finishes it. Returns the target's Tick result for progress
// events, otherwise 1 (also for a null target).
DOCRT_API LONG DOCRT_CDECL DCallbackCascade2DCallback(ULONG event, ULONG value, LONG_PTR user);

// Finishes the DCallback it points at (if any) when it goes out of scope.
class DOCRT_API DAutoFinishCallback {
  public:
    DCallback* callback;

    explicit DAutoFinishCallback(DCallback* callback);
    ~DAutoFinishCallback();

    DOCRT_CLASS_ALLOCATORS;
};

// The documented layouts: 32-bit fields on 32-bit targets; on 64-bit targets
// function, user and the callback pointer are pointer-wide.
DOCRT_CHECK_LAYOUT(sizeof(DCallback) == docrt::layout(24, 32));
DOCRT_CHECK_LAYOUT(offsetof(DCallback, user) == docrt::layout(4, 8));
DOCRT_CHECK_LAYOUT(offsetof(DCallback, position) == docrt::layout(8, 16));
DOCRT_CHECK_LAYOUT(offsetof(DCallback, step) == docrt::layout(12, 20));
DOCRT_CHECK_LAYOUT(offsetof(DCallback, nextReport) == docrt::layout(16, 24));
DOCRT_CHECK_LAYOUT(offsetof(DCallback, total) == docrt::layout(20, 28));
DOCRT_CHECK_LAYOUT(sizeof(DCallbackCascade) == docrt::layout(48, 64));
DOCRT_CHECK_LAYOUT(offsetof(DCallbackCascade, user) == docrt::layout(4, 8));
DOCRT_CHECK_LAYOUT(offsetof(DCallbackCascade, index) == docrt::layout(8, 16));
DOCRT_CHECK_LAYOUT(offsetof(DCallbackCascade, count) == docrt::layout(12, 20));
DOCRT_CHECK_LAYOUT(offsetof(DCallbackCascade, units) == docrt::layout(16, 24));
DOCRT_CHECK_LAYOUT(offsetof(DCallbackCascade, base) == docrt::layout(20, 28));
DOCRT_CHECK_LAYOUT(offsetof(DCallbackCascade, internal) == docrt::layout(24, 32));
DOCRT_CHECK_LAYOUT(sizeof(DAutoFinishCallback) == docrt::layout(4, 8));

#pragma pack(pop)
