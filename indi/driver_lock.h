// One lock for all INDI state of the driver. The event loop's handlers and
// timers take it; worker threads take it only to publish what they waited for
// in the library, never while they wait.
#ifndef INDI_TQR_DRIVER_LOCK_H
#define INDI_TQR_DRIVER_LOCK_H

#include <mutex>

namespace tqrindi {

std::mutex& DriverMutex();

}  // namespace tqrindi

#endif  // INDI_TQR_DRIVER_LOCK_H
