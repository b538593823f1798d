/*
 * Keeps the set of live objects behind HANDLEs, with one mutex around each access. A handle is
 * matched by address and the object is read only after a match, so an unknown handle ends in
 * ERROR_INVALID_HANDLE. The set does not own its objects: whoever unregisters one takes over its
 * release.
 */
#include "platform/posix/file_objects.h"

#include <mutex>
#include <unordered_set>

namespace docrt::posix {

namespace {

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}
std::unordered_set<KernelObject*>& registry() {
    // Never destroyed: handles may be closed by other static destructors.
    static auto* live = new std::unordered_set<KernelObject*>;
    return *live;
}

} // namespace

HANDLE registerObject(KernelObject* object) {
    std::lock_guard<std::mutex> guard(registryLock());
    registry().insert(object);
    return object;
}

KernelObject* findObject(HANDLE handle, KernelObject::Kind kind) {
    std::lock_guard<std::mutex> guard(registryLock());
    auto it = registry().find(static_cast<KernelObject*>(handle));
    // The end test comes first: `kind` may be read only from an address the set holds.
    if (it == registry().end() || (*it)->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return *it;
}

KernelObject* unregisterObject(HANDLE handle) {
    std::lock_guard<std::mutex> guard(registryLock());
    auto it = registry().find(static_cast<KernelObject*>(handle));
    if (it == registry().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    KernelObject* object = *it;
    registry().erase(it);
    return object;
}

} // namespace docrt::posix
