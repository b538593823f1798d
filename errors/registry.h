// The facility registry: facility numbers mapped to a name and an optional
// code table, kept in one array sorted by facility (ascending, unsigned).
//
// The array comes from the memory manager and never shrinks. One recursive
// critical section guards everything, including the copy of a text into the
// caller's buffer, so a text cannot be unregistered while it is being copied.
// Entries hold the caller's pointers, not copies.
//
// The built-in facilities are entered by the first registration, not at
// construction. That registration first makes room for them and the caller's
// entry in one step; if the memory cannot be had, the registry stays exactly
// as it was, built-ins still pending, so a later registration enters them.
#pragma once

#include "errors/code_tables.h"
#include "platform/win32_api.h"

namespace docrt::errors {

using FacilityEntry = FacilityInfo;

class Registry {
  public:
    // A zero-filled Registry is "not constructed". construct() makes it empty,
    // with its lock and the built-ins pending; destroy() deletes the lock,
    // frees the array and zeroes the fields.
    void construct();
    void destroy();

    void add(ULONG facility, const ZQ_ECodeDescription* table, ULONG count, const char* name);
    void remove(ULONG facility);

    // ErrFillString of the facility's name, or 0 when it is not registered.
    LONG facilityName(ULONG facility, char* buffer, LONG size);
    // ErrFillString of the first row for `code` in the facility's table, else
    // in the common table; 0 when neither has one.
    LONG codeMessage(ULONG facility, ULONG code, char* buffer, LONG size);

    // Copies up to `max` entries, in array order, under the lock; returns the
    // number of entries. For tests.
    ULONG snapshot(FacilityEntry* out, ULONG max);

  private:
    bool find(ULONG facility, ULONG* index) const;
    bool reserve(ULONG needed);
    void insertLocked(ULONG facility, const ZQ_ECodeDescription* table, ULONG count,
                      const char* name);

    CRITICAL_SECTION lock;
    FacilityEntry* entries;
    ULONG entryCount;
    ULONG entryCapacity;
    bool builtinsPending;
};

// The library's one registry, constructed at load and destroyed at unload.
Registry& libraryRegistry();

// Load and unload of the library's registry: constructed empty with the
// built-in facilities pending / its lock deleted and its array freed (through
// the memory manager, so before the memory manager goes down).
void startup();
void shutdown();

} // namespace docrt::errors
