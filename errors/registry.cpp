/*
 * Registration, removal and text lookup go through one binary search, whose result on a miss is
 * also the insertion point that keeps the array sorted. The private helpers take no lock
 * themselves; the public methods that call them hold it. Positions are carried as indexes rather
 * than pointers, because growth can move the array. The lock exists only between construct and
 * destroy, so every other call must fall between those two.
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
    explicit Locked(CRITICAL_SECTION& cs) : section(cs) { EnterCriticalSection(&section); }
    ~Locked() { LeaveCriticalSection(&section); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    CRITICAL_SECTION& section;
};

// Capacity after growing a full array of `count` entries to hold `needed`.
ULONG grownCapacity(ULONG count, ULONG needed) {
    ULONG capacity = count < 8 ? 8 : count + count / 2;
    if (capacity < count) capacity = 0xFFFFFFFFu; // wrapped
    // Rounds up to a multiple of 4, so 13 becomes 16. Above 0xFFFFFFFC the addition would wrap to
    // a tiny capacity, so the exact count is used there.
    if (capacity < needed) capacity = needed > 0xFFFFFFFCu ? needed : (needed + 3) & ~3u;
    return capacity;
}

} // namespace

Registry& libraryRegistry() {
    return theRegistry;
}

void Registry::construct() {
    InitializeCriticalSection(&lock);
    entries = nullptr;
    entryCount = 0;
    entryCapacity = 0;
    builtinsPending = true;
}

void Registry::destroy() {
    DeleteCriticalSection(&lock);
    MKfree(entries);
    mki_ZeroMemory(&lock, sizeof lock);
    entries = nullptr;
    entryCount = 0;
    entryCapacity = 0;
    builtinsPending = false;
}

// On a miss, *index is the first entry with a larger facility, or entryCount if there is none.
// With 13, 400 and 500 stored, looking up 450 gives false and index 2.
bool Registry::find(ULONG facility, ULONG* index) const {
    ULONG low = 0;
    ULONG high = entryCount;
    while (low < high) {
        const ULONG mid = low + (high - low) / 2;
        const ULONG key = entries[mid].facility;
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
    if (needed <= entryCapacity) return true;
    const ULONG capacity = grownCapacity(entryCount, needed);
    // The byte count must fit a ULONG; a wrapped product would allocate a block smaller than
    // entryCapacity claims.
    if (capacity > 0xFFFFFFFFu / sizeof(FacilityEntry)) return false;
    const auto bytes = static_cast<ULONG>(capacity * sizeof(FacilityEntry));
    void* grown = MKreallocI(entries, bytes, 0);
    // When resizing gives null, a fresh block is tried; the old one stays the registry's until its
    // entries are copied.
    if (!grown) {
        grown = MKallocI(bytes, docrt::kStoreAutomatic);
        if (!grown) return false;
        if (entryCount)
            mki_CopyMemory(grown, entries, static_cast<ULONG>(entryCount * sizeof(FacilityEntry)));
        MKfree(entries);
    }
    entries = static_cast<FacilityEntry*>(grown);
    entryCapacity = capacity;
    return true;
}

void Registry::insertLocked(ULONG facility, const ZQ_ECodeDescription* table, ULONG count,
                            const char* name) {
    ULONG at;
    if (find(facility, &at)) return; // the earlier registration stays
    if (!reserve(entryCount + 1)) return;
    // Source and destination overlap, hence a move and not a copy.
    if (at < entryCount)
        mki_MoveMemory(entries + at + 1, entries + at,
                       static_cast<ULONG>((entryCount - at) * sizeof(FacilityEntry)));
    entries[at] = FacilityEntry{facility, table, count, name};
    ++entryCount;
}

void Registry::add(ULONG facility, const ZQ_ECodeDescription* table, ULONG count,
                   const char* name) {
    // The calls to add in the loop below enter this lock again on the same thread, which a
    // critical section allows.
    Locked hold(lock);
    if (builtinsPending) {
        // Room for the built-ins and the caller's entry first, so that a
        // failed growth cannot leave the built-ins half entered or lost.
        if (!reserve(entryCount + kBuiltinFacilityCount + 1)) return;
        // Cleared before the loop, or each nested add would start entering the built-ins again
        // without end.
        builtinsPending = false;
        for (const FacilityInfo& b : kBuiltinFacilities)
            add(b.facility, b.table, b.count, b.name);
    }
    insertLocked(facility, table, count, name);
}

void Registry::remove(ULONG facility) {
    Locked hold(lock);
    ULONG at;
    if (!find(facility, &at)) return;
    if (at + 1 < entryCount)
        mki_MoveMemory(entries + at, entries + at + 1,
                       static_cast<ULONG>((entryCount - at - 1) * sizeof(FacilityEntry)));
    --entryCount;
}

LONG Registry::facilityName(ULONG facility, char* buffer, LONG size) {
    Locked hold(lock);
    ULONG at;
    if (!find(facility, &at)) return 0;
    // Length -1 makes ErrFillString measure the text, so a null name still yields 1, distinct from
    // the 0 of an unregistered facility.
    return ErrFillString(buffer, size, entries[at].name, -1);
}

LONG Registry::codeMessage(ULONG facility, ULONG code, char* buffer, LONG size) {
    Locked hold(lock);
    ULONG at;
    // A facility that is unknown, has no table or lacks the code falls through to the common
    // table.
    if (find(facility, &at) && entries[at].table) {
        const FacilityEntry& e = entries[at];
        for (ULONG i = 0; i < e.count; ++i)
            if (e.table[i].code == code) return ErrFillString(buffer, size, e.table[i].message, -1);
    }
    for (ULONG i = 0; i < kCommonTableCount; ++i)
        if (kCommonTable[i].code == code)
            return ErrFillString(buffer, size, kCommonTable[i].message, -1);
    return 0;
}

ULONG Registry::snapshot(FacilityEntry* out, ULONG max) {
    Locked hold(lock);
    for (ULONG i = 0; i < entryCount && i < max; ++i)
        out[i] = entries[i];
    // This is the full count even when it exceeds max, so a caller can tell that its array was too
    // small.
    return entryCount;
}

void startup() {
    libraryRegistry().construct();
}
void shutdown() {
    libraryRegistry().destroy();
}

} // namespace docrt::errors
