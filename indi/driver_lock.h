// One lock for all INDI state of the driver. The event loop's handlers and
// timers take it; worker threads take it only to publish what they waited for
// in the library, never while they wait.
#ifndef INDI_TQR_DRIVER_LOCK_H
#define INDI_TQR_DRIVER_LOCK_H

#include <mutex>

namespace tqrindi {

std::mutex& DriverMutex();

// Whether this thread holds the lock through a DriverLock.
bool DriverLockHeld();

// Takes the lock unless this thread holds it already: libindi calls some of
// the driver's functions both from handlers that hold it and from its own
// timers and threads that do not.
class DriverLock {
  public:
    DriverLock();
    ~DriverLock();
    DriverLock(const DriverLock&) = delete;
    DriverLock& operator=(const DriverLock&) = delete;

    // Waits on cv with the lock released meanwhile, as std::condition_variable.
    template <typename Cv, typename Predicate>
    static void Wait(Cv& cv, Predicate done) {
        std::unique_lock<std::mutex> relock(DriverMutex(), std::adopt_lock);
        cv.wait(relock, done);
        relock.release();
    }

  private:
    bool owns_;
};

}  // namespace tqrindi

#endif  // INDI_TQR_DRIVER_LOCK_H
