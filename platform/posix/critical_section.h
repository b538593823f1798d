// Internal to the POSIX layer and its tests.
#pragma once

namespace docrt::posix {
// How long a sleeping waiter of a critical section waits for its wake
// before it looks again by itself: a safety net against threads that
// vanished while queued (20 ms). Tests raise it so that a lost wake shows as
// a wait of that length instead of being covered up.
void setCriticalSectionSleeperLimit(long nanoseconds);
} // namespace docrt::posix
