// Calling the virtual operations of docrt's interfaces by their slot in the
// table, as a host compiled by any compiler would: read the table pointer
// from the object, take the entry, call it as a member function.
//
// The documented slots: 0 the destructor, then the operations in their
// documented order (ZQIO: Seek is slot 1; DFrameBuffer: GetMaxRows is slot
// 1). How slots become table entries depends on the C++ ABI:
//   Microsoft ABI: one entry per slot; entry 0 is the scalar deleting
//                  destructor, called with `this` and a flags word (bit 0:
//                  free the object with the class's operator delete).
//   Itanium ABI (g++ and clang on Linux, MinGW g++): the destructor takes two
//                  entries (0 the complete-object destructor, 1 the deleting
//                  destructor), so documented slot k >= 1 is entry k + 1.
// Members use __thiscall on 32-bit Windows (`this` in ECX; Visual C++ and
// MinGW g++ alike) and the ordinary convention, `this` first, elsewhere.
#pragma once

#include <docrt/docrt.h>

#include <string.h>

#if defined(_MSC_VER)
#define HOST_ABI_MICROSOFT 1
#define HOST_ABI_NAME "Microsoft"
#elif defined(__GNUC__)
#define HOST_ABI_ITANIUM 1
#define HOST_ABI_NAME "Itanium"
#else
#error "unknown C++ ABI"
#endif

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define HOST_MEMBER_CALL __thiscall
// g++ applies thiscall to plain function pointers as documented, but warns
// that it is meant for member functions; these pointers stand for members.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wattributes"
#endif
#else
#define HOST_MEMBER_CALL
#endif

namespace host {

// Documented slots of ZQIO.
enum StreamSlot {
    kStreamDestructor = 0,
    kStreamSeek,
    kStreamRead,
    kStreamWrite,
    kStreamGetReadBuffer,
    kStreamGetWriteBuffer,
    kStreamRandomRead,
    kStreamCopyFrom,
    kStreamSetNewSize,
    kStreamCollapse,
    kStreamFreeTempBuffers,
    kStreamSetAvaibleSize,
    kStreamGetAvaibleSize,
    kStreamClose,
    kStreamGetType,
    kStreamSlots
};

// Documented slots of DFrameBuffer.
enum FrameSlot {
    kFrameDestructor = 0,
    kFrameGetMaxRows,
    kFrameGetMaxColumns,
    kFrameGetMaxSquare,
    kFrameGetType,
    kFrameCopy,
    kFrameInitStore,
    kFrameFreeStore,
    kFrameLockRect,
    kFrameUnlockRect,
    kFrameLockRow,
    kFrameAllocTempBuf,
    kFrameFreeTempBuf,
    kFrameSlots
};

#if defined(HOST_ABI_MICROSOFT)
constexpr int kDestructorEntries = 1;
#else
constexpr int kDestructorEntries = 2;
#endif

// The table entry of documented slot `slot` (1 and above).
constexpr int tableEntry(int slot) {
    return slot == 0 ? 0 : slot + kDestructorEntries - 1;
}

inline void* tableEntryOf(const void* object, int entry) {
    void** table;
    memcpy(&table, object, sizeof table);
    return table[entry];
}

// Calls documented slot `slot` of `object` with exactly the argument types
// given (references pass as pointers in both ABIs).
template <typename R, typename... A> R callSlot(void* object, int slot, A... args) {
    typedef R(HOST_MEMBER_CALL * Member)(void*, A...);
    Member member;
    void* entry = tableEntryOf(object, tableEntry(slot));
    memcpy(&member, &entry, sizeof member);
    return member(object, args...);
}

// Destroys `object` and frees it with its class's operator delete, through
// the destructor slot: the object must come from that class's operator new.
inline void deleteBySlot(void* object) {
#if defined(HOST_ABI_MICROSOFT)
    typedef void*(HOST_MEMBER_CALL * Deleting)(void*, unsigned int);
    Deleting deleting;
    void* entry = tableEntryOf(object, 0);
    memcpy(&deleting, &entry, sizeof deleting);
    deleting(object, 1);
#else
    typedef void(HOST_MEMBER_CALL * Deleting)(void*);
    Deleting deleting;
    void* entry = tableEntryOf(object, 1);
    memcpy(&deleting, &entry, sizeof deleting);
    deleting(object);
#endif
}

// Destroys `object` through the destructor slot without freeing its memory
// (Microsoft ABI: the scalar deleting destructor with flags 0; Itanium ABI:
// the complete-object destructor).
inline void destroyBySlot(void* object) {
#if defined(HOST_ABI_MICROSOFT)
    typedef void*(HOST_MEMBER_CALL * Deleting)(void*, unsigned int);
    Deleting deleting;
    void* entry = tableEntryOf(object, 0);
    memcpy(&deleting, &entry, sizeof deleting);
    deleting(object, 0);
#else
    typedef void(HOST_MEMBER_CALL * Complete)(void*);
    Complete complete;
    void* entry = tableEntryOf(object, 0);
    memcpy(&complete, &entry, sizeof complete);
    complete(object);
#endif
}

// ---------------------------------------------------------------------------
// The ZQIO slots with their documented signatures.
inline LONGLONG slotSeek(void* s, LONG mode, LONGLONG offset) {
    return callSlot<LONGLONG, LONG, LONGLONG>(s, kStreamSeek, mode, offset);
}
inline LONGLONG slotRead(void* s, void* buffer, ULONG size) {
    return callSlot<LONGLONG, void*, ULONG>(s, kStreamRead, buffer, size);
}
inline LONGLONG slotWrite(void* s, const void* buffer, ULONG size) {
    return callSlot<LONGLONG, const void*, ULONG>(s, kStreamWrite, buffer, size);
}
inline const BYTE* slotGetReadBuffer(void* s, LONG mode, LONGLONG offset, ULONG size,
                                     LONGLONG* result) {
    return callSlot<const BYTE*, LONG, LONGLONG, ULONG, LONGLONG*>(s, kStreamGetReadBuffer, mode,
                                                                   offset, size, result);
}
inline BYTE* slotGetWriteBuffer(void* s, LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) {
    return callSlot<BYTE*, LONG, LONGLONG, ULONG, LONGLONG*>(s, kStreamGetWriteBuffer, mode, offset,
                                                             size, result);
}
inline LONGLONG slotRandomRead(void* s, void* buffer, ULONG size, LONG mode, LONGLONG offset) {
    return callSlot<LONGLONG, void*, ULONG, LONG, LONGLONG>(s, kStreamRandomRead, buffer, size,
                                                            mode, offset);
}
inline LONGLONG slotCopyFrom(void* s, ZQIO* source, LONG mode, LONGLONG offset, LONGLONG size) {
    return callSlot<LONGLONG, ZQIO*, LONG, LONGLONG, LONGLONG>(s, kStreamCopyFrom, source, mode,
                                                               offset, size);
}
inline LONGLONG slotSetNewSize(void* s, LONGLONG size) {
    return callSlot<LONGLONG, LONGLONG>(s, kStreamSetNewSize, size);
}
inline LONGLONG slotCollapse(void* s) {
    return callSlot<LONGLONG>(s, kStreamCollapse);
}
inline LONGLONG slotFreeTempBuffers(void* s) {
    return callSlot<LONGLONG>(s, kStreamFreeTempBuffers);
}
inline LONGLONG slotSetAvaibleSize(void* s, ULONG size) {
    return callSlot<LONGLONG, ULONG>(s, kStreamSetAvaibleSize, size);
}
inline ULONG slotGetAvaibleSize(void* s) {
    return callSlot<ULONG>(s, kStreamGetAvaibleSize);
}
inline LONGLONG slotClose(void* s) {
    return callSlot<LONGLONG>(s, kStreamClose);
}
inline ZQIO_InternalType slotGetType(void* s) {
    return callSlot<ZQIO_InternalType>(s, kStreamGetType);
}

// ---------------------------------------------------------------------------
// The DFrameBuffer slots.
inline ULONG slotGetMaxRows(void* f, ULONG columns) {
    return callSlot<ULONG, ULONG>(f, kFrameGetMaxRows, columns);
}
inline ULONG slotGetMaxColumns(void* f, ULONG rows) {
    return callSlot<ULONG, ULONG>(f, kFrameGetMaxColumns, rows);
}
inline ULONG slotGetMaxSquare(void* f) {
    return callSlot<ULONG>(f, kFrameGetMaxSquare);
}
inline FrameBufferType slotFrameType(void* f) {
    return callSlot<FrameBufferType>(f, kFrameGetType);
}
inline ECode slotCopy(void* f, DFrameBuffer* source, DCallback* progress, ULONG step) {
    return callSlot<ECode, DFrameBuffer*, DCallback*, ULONG>(f, kFrameCopy, source, progress, step);
}
inline ECode slotInitStore(void* f, ULONG width, ULONG height, ULONG bpp, ULONG align) {
    return callSlot<ECode, ULONG, ULONG, ULONG, ULONG>(f, kFrameInitStore, width, height, bpp,
                                                       align);
}
inline ECode slotFreeStore(void* f) {
    return callSlot<ECode>(f, kFrameFreeStore);
}
inline ECode slotLockRect(void* f, const RECT* rect, ULONG flags, DBitsData* data) {
    return callSlot<ECode, const RECT*, ULONG, DBitsData*>(f, kFrameLockRect, rect, flags, data);
}
inline ECode slotUnlockRect(void* f, DBitsData* data) {
    return callSlot<ECode, DBitsData*>(f, kFrameUnlockRect, data);
}
inline BYTE* slotLockRow(void* f, LONG row, ULONG flags, DBitsData* data, LONG* result) {
    return callSlot<BYTE*, LONG, ULONG, DBitsData*, LONG*>(f, kFrameLockRow, row, flags, data,
                                                           result);
}
inline LONG slotAllocTempBuf(void* f, DBitsData* data, ULONG width, ULONG rows) {
    return callSlot<LONG, DBitsData*, ULONG, ULONG>(f, kFrameAllocTempBuf, data, width, rows);
}
inline ECode slotFreeTempBuf(void* f, DBitsData* data, ULONG flags) {
    return callSlot<ECode, DBitsData*, ULONG>(f, kFrameFreeTempBuf, data, flags);
}

} // namespace host
