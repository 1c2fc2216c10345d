/*
 * Hands out the driver's single mutex and keeps a per-thread flag, so that a nested DriverLock
 * leaves the mutex to the outer one.
 */
#include "driver_lock.h"

namespace tqrindi {
namespace {

thread_local bool held = false;

}  // namespace

std::mutex& DriverMutex() {
    static std::mutex mutex;
    return mutex;
}

bool DriverLockHeld() { return held; }

DriverLock::DriverLock() : owns_(!held) {
    if (owns_) {
        DriverMutex().lock();
        held = true;
    }
}

DriverLock::~DriverLock() {
    if (owns_) {
        held = false;
        DriverMutex().unlock();
    }
}

}  // namespace tqrindi
