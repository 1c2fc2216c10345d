// Driver selection: the sensor driver class that serves each product ID.
#ifndef TQR_SENSORS_DRIVER_FACTORY_H
#define TQR_SENSORS_DRIVER_FACTORY_H

#include <cstdint>
#include <memory>

namespace tqr {

class TQRCamera;

// A new driver object for the device at deviceEnumIndex, constructed for
// productId (which fills its ModelParams), or nullptr for an unknown product ID.
std::unique_ptr<TQRCamera> MakeDriver(int deviceEnumIndex, uint16_t productId);

}  // namespace tqr

#endif  // TQR_SENSORS_DRIVER_FACTORY_H
