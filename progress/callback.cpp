// DCallback, and the adapter that lets any source of progress events drive
// a DCallback.
#include <docrt/progress.h>

#include "memory/class_allocators.h"

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) != 4 ||
                  (offsetof(DCallback, function) == 0 && offsetof(DCallback, user) == 4 &&
                   offsetof(DCallback, position) == 8 && offsetof(DCallback, step) == 12 &&
                   offsetof(DCallback, nextReport) == 16 && offsetof(DCallback, total) == 20),
              "DCallback field offsets");

// DCallback::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DCallback)

DCallback::DCallback()
    : function(nullptr), user(0), position(0), step(0), nextReport(0), total(0) {}

DCallback::~DCallback() = default;

void DCallback::SetExtCallBack(DCallbackProc newFunction, LONG_PTR newUser) {
    function = newFunction;
    user = newUser;
}

void DCallback::Start(ULONG newTotal, ULONG newStep) {
    total = newTotal;
    position = 0;
    step = newStep;
    nextReport = newStep;
    if (function && step > 0) function(docrt::kProgressStart, total, user);
}

void DCallback::Start(ULONG newTotal, ULONG a, ULONG b) {
    // In double precision and in this order, so that hosts get the steps
    // they always had; b / t is 65536 / a up to rounding.
    const double t = static_cast<double>(a) * static_cast<double>(b) / 65536.0;
    ULONG derived = 0;
    if (t >= 1.0) {
        derived = static_cast<ULONG>(static_cast<double>(b) / t);
        if (derived == 0) derived = 1;
    }
    Start(newTotal, derived);
}

LONG DCallback::Tick(ULONG units) {
    if (!function || step == 0) return 1;
    // 64-bit sum: a tick that would wrap 32 bits still stops at total.
    const std::uint64_t reached = std::uint64_t{position} + units;
    position = reached > total ? total : static_cast<ULONG>(reached);
    if (position < nextReport) return 1;
    if (nextReport >= total) {
        // Total was reported before: one last report, then none (the next
        // report lies beyond the clamped position for good).
        nextReport = nextReport + 1;
    } else {
        const std::uint64_t roundedUp =
            (std::uint64_t{position} + step - 1) / step * std::uint64_t{step};
        nextReport = roundedUp > total ? total : static_cast<ULONG>(roundedUp);
    }
    return function(docrt::kProgressTick, position, user);
}

void DCallback::Finish() {
    if (function && step > 0) function(docrt::kProgressFinish, position, user);
}

LONG DCallbackCascade2DCallback(ULONG event, ULONG value, LONG_PTR user) {
    DCallback* target = reinterpret_cast<DCallback*>(user);
    if (!target) return 1;
    switch (event) {
    case docrt::kProgressStart:
        target->total = value;
        target->position = 0;
        target->step = 1;
        target->nextReport = 1;
        if (target->function) target->function(docrt::kProgressStart, value, target->user);
        return 1;
    case docrt::kProgressTick:
        // The source reports absolute positions; the target advances by the
        // difference. A position below the one reached ticks by nothing
        // instead of wrapping to a jump to the end.
        return target->Tick(value > target->position ? value - target->position : 0);
    case docrt::kProgressFinish:
        if (target->function && target->step > 0)
            target->function(docrt::kProgressFinish, target->position, target->user);
        return 1;
    default:
        return 1;
    }
}
