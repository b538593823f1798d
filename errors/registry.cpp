/*
 * Looks facilities up by bisection and keeps their order by shifting the array's tail on insert
 * and remove. construct must run before the other public methods, which use the lock it creates,
 * and destroy must not overlap with them. add goes through insertLocked, which takes the position
 * from find and the space from reserve; the text lookups use the same find and hand the text to
 * ErrFillString.
 */
#include "errors/registry.h"

#include <docrt/memory.h>

namespace docrt::errors {

namespace {

// Zero-initialised before any code runs; brought up by the error-registry
// initialiser at load.
Registry theRegistry;

// RAII for the registry's critical section.
class Locked {
  public:
    explicit Locked(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~Locked() { LeaveCriticalSection(&cs_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    CRITICAL_SECTION& cs_;
};

// Capacity after growing a full array of `count` entries to hold `needed`.
ULONG grownCapacity(ULONG count, ULONG needed) {
    // Grows by half with a floor of 8, then up to needed rounded to a multiple of 4: count 8 and
    // needed 9 give 12; count 0 and needed 10 give 8, then 12. Above 0xFFFFFFFC that rounding
    // would wrap to 0.
    ULONG capacity = count < 8 ? 8 : count + count / 2;
    if (capacity < count) capacity = 0xFFFFFFFFu; // wrapped
    if (capacity < needed) capacity = needed > 0xFFFFFFFCu ? needed : (needed + 3) & ~3u;
    return capacity;
}

} // namespace

Registry& libraryRegistry() {
    return theRegistry;
}

void Registry::construct() {
    InitializeCriticalSection(&lock_);
    entries_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    builtinsPending_ = true;
}

void Registry::destroy() {
    DeleteCriticalSection(&lock_);
    MKfree(entries_);
    mki_ZeroMemory(&lock_, sizeof lock_);
    entries_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    builtinsPending_ = false;
}

// The caller holds the lock. A miss still sets index, to the slot that keeps the order: among 100,
// 400 and 500, a search for 450 moves low to 2, then high to 2.
bool Registry::find(ULONG facility, ULONG* index) const {
    ULONG low = 0;
    ULONG high = count_;
    while (low < high) {
        const ULONG mid = low + (high - low) / 2;
        const ULONG key = entries_[mid].facility;
        if (key == facility) {
            *index = mid;
            return true;
        }
        if (key < facility)
            low = mid + 1;
        else
            high = mid;
    }
    *index = low;
    return false;
}

// Makes room for `needed` entries. On failure the array is untouched.
bool Registry::reserve(ULONG needed) {
    if (needed <= capacity_) return true;
    const ULONG capacity = grownCapacity(count_, needed);
    // Keeps the byte count within a ULONG; the cast below would otherwise cut it and leave the
    // block smaller than capacity_.
    if (capacity > 0xFFFFFFFFu / sizeof(FacilityEntry)) return false;
    const auto bytes = static_cast<ULONG>(capacity * sizeof(FacilityEntry));
    void* grown = MKreallocI(entries_, bytes, 0);
    if (!grown) {
        // If resizing fails, a fresh block is tried. The old array is freed only after its entries
        // are copied, so failing here loses nothing.
        grown = MKallocI(bytes, docrt::kStoreAutomatic);
        if (!grown) return false;
        if (count_)
            mki_CopyMemory(grown, entries_, static_cast<ULONG>(count_ * sizeof(FacilityEntry)));
        MKfree(entries_);
    }
    entries_ = static_cast<FacilityEntry*>(grown);
    capacity_ = capacity;
    return true;
}

void Registry::insertLocked(ULONG facility, const ZQ_ECodeDescription* table, ULONG count,
                            const char* name) {
    ULONG at;
    if (find(facility, &at)) return; // the earlier registration stays
    if (!reserve(count_ + 1)) return;
    if (at < count_)
        mki_MoveMemory(entries_ + at + 1, entries_ + at,
                       static_cast<ULONG>((count_ - at) * sizeof(FacilityEntry)));
    entries_[at] = FacilityEntry{facility, table, count, name};
    ++count_;
}

void Registry::add(ULONG facility, const ZQ_ECodeDescription* table, ULONG count,
                   const char* name) {
    Locked hold(lock_);
    if (builtinsPending_) {
        // Room for the built-ins and the caller's entry first, so that a
        // failed growth cannot leave the built-ins half entered or lost.
        if (!reserve(count_ + kBuiltinFacilityCount + 1)) return;
        // Cleared before the loop because each built-in re-enters add, which would otherwise start
        // this loop again without end. The nested Locked works because the critical section is
        // recursive.
        builtinsPending_ = false;
        for (const FacilityInfo& b : kBuiltinFacilities)
            add(b.facility, b.table, b.count, b.name);
    }
    insertLocked(facility, table, count, name);
}

void Registry::remove(ULONG facility) {
    Locked hold(lock_);
    ULONG at;
    if (!find(facility, &at)) return;
    if (at + 1 < count_)
        mki_MoveMemory(entries_ + at, entries_ + at + 1,
                       static_cast<ULONG>((count_ - at - 1) * sizeof(FacilityEntry)));
    --count_;
}

LONG Registry::facilityName(ULONG facility, char* buffer, LONG size) {
    Locked hold(lock_);
    ULONG at;
    if (!find(facility, &at)) return 0;
    return ErrFillString(buffer, size, entries_[at].name, -1);
}

LONG Registry::codeMessage(ULONG facility, ULONG code, char* buffer, LONG size) {
    Locked hold(lock_);
    ULONG at;
    if (find(facility, &at) && entries_[at].table) {
        const FacilityEntry& e = entries_[at];
        for (ULONG i = 0; i < e.count; ++i)
            if (e.table[i].code == code) return ErrFillString(buffer, size, e.table[i].message, -1);
    }
    // Also reached when the facility is registered but has no table, or its table lacks the code.
    for (ULONG i = 0; i < kCommonTableCount; ++i)
        if (kCommonTable[i].code == code)
            return ErrFillString(buffer, size, kCommonTable[i].message, -1);
    return 0;
}

ULONG Registry::snapshot(FacilityEntry* out, ULONG max) {
    Locked hold(lock_);
    for (ULONG i = 0; i < count_ && i < max; ++i)
        out[i] = entries_[i];
    // The full count even when max is smaller, so a result above max means a partial copy.
    return count_;
}

void startup() {
    libraryRegistry().construct();
}
void shutdown() {
    libraryRegistry().destroy();
}

} // namespace docrt::errors
