// DCallbackCascade: consecutive sub-operations as one overall progress.
#include <docrt/progress.h>

#include "platform/win32_api.h"
#include "memory/class_allocators.h"

#include <climits>
#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) != 4 || (offsetof(DCallbackCascade, function) == 0 &&
                                     offsetof(DCallbackCascade, user) == 4 &&
                                     offsetof(DCallbackCascade, index) == 8 &&
                                     offsetof(DCallbackCascade, count) == 12 &&
                                     offsetof(DCallbackCascade, units) == 16 &&
                                     offsetof(DCallbackCascade, base) == 20 &&
                                     offsetof(DCallbackCascade, internal) == 24),
              "DCallbackCascade field offsets");

// DCallbackCascade::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DCallbackCascade)

namespace {

ULONG saturate(std::uint64_t value) {
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(value);
}

// The overall units of the current sub-operation's progress: position * units
// / total, rounded to nearest. MulDiv takes signed 32-bit arguments and
// gives -1 for a zero divisor; a sub-operation of zero units has no share,
// and amounts beyond the signed range are computed the same way in 64 bits.
ULONG shareOf(const DCallback& sub, ULONG units) {
    if (sub.total == 0) return 0;
    if (sub.position <= INT_MAX && units <= INT_MAX && sub.total <= INT_MAX) {
        const int share = MulDiv(static_cast<int>(sub.position), static_cast<int>(units),
                                 static_cast<int>(sub.total));
        return share < 0 ? 0 : static_cast<ULONG>(share);
    }
    const std::uint64_t product = std::uint64_t{sub.position} * units;
    return saturate((product + sub.total / 2) / sub.total);
}

// Every value sent to the host is capped at the overall total, so a finish
// after the last sub-operation has finished, or sub-operations beyond
// `count`, never report more than was announced at the start.
LONG report(const DCallbackCascade& cascade, ULONG event, std::uint64_t value) {
    const std::uint64_t overall = std::uint64_t{cascade.count} * cascade.units;
    return cascade.function(event, saturate(value < overall ? value : overall), cascade.user);
}

} // namespace

DCallbackCascade::DCallbackCascade()
    : function(nullptr), user(0), index(0), count(1), units(1), base(0) {
    internal.function = &DCallbackCascade::INTERNAL_CALLBACK;
    internal.user = reinterpret_cast<LONG_PTR>(this);
}

DCallbackCascade::DCallbackCascade(const DCallbackCascade& other)
    : function(other.function), user(other.user), index(other.index), count(other.count),
      units(other.units), base(other.base), internal(other.internal) {
    internal.user = reinterpret_cast<LONG_PTR>(this);
}

DCallbackCascade& DCallbackCascade::operator=(const DCallbackCascade& other) {
    function = other.function;
    user = other.user;
    index = other.index;
    count = other.count;
    units = other.units;
    base = other.base;
    const LONG_PTR self = internal.user;
    internal = other.internal;
    internal.user = self;
    return *this;
}

DCallbackCascade::~DCallbackCascade() = default;

void DCallbackCascade::SetExtCallBack(DCallbackProc newFunction, LONG_PTR newUser) {
    function = newFunction;
    user = newUser;
}

LONG DCallbackCascade::InitInternalCallBack(ULONG newCount, ULONG newUnits) {
    count = newCount;
    units = newUnits;
    index = 0;
    base = 0;
    if (!function) return 1;
    return report(*this, docrt::kProgressStart, std::uint64_t{count} * units);
}

LONG DCallbackCascade::CheckInternalCallBack(ULONG newIndex) {
    if (index < newIndex) {
        index = newIndex;
        base = saturate(std::uint64_t{units} * newIndex);
    }
    if (!function) return 1;
    return report(*this, docrt::kProgressTick, base);
}

LONG DCallbackCascade::FinishInternalCallBack() {
    if (!function) return 1;
    return report(*this, docrt::kProgressFinish, std::uint64_t{base} + shareOf(internal, units));
}

LONG DCallbackCascade::INTERNAL_CALLBACK(ULONG event, ULONG /*value*/, LONG_PTR user) {
    DCallbackCascade* cascade = reinterpret_cast<DCallbackCascade*>(user);
    if (!cascade || !cascade->function) return 1;
    switch (event) {
    case docrt::kProgressTick:
        // The sub-operation's own position, not the event's value: both are
        // the same when the event comes from `internal`.
        return report(*cascade, docrt::kProgressTick,
                      std::uint64_t{cascade->base} + shareOf(cascade->internal, cascade->units));
    case docrt::kProgressFinish:
        ++cascade->index;
        cascade->base = saturate(std::uint64_t{cascade->base} + cascade->units);
        return 1;
    default:
        return 1;
    }
}
