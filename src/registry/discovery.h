// Device discovery and driver selection.
#ifndef TQR_REGISTRY_DISCOVERY_H
#define TQR_REGISTRY_DISCOVERY_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tqr {

class TQRCamera;

inline constexpr int kMaxCameras = 16;

struct DeviceRow {
    std::string devicePath;
    int32_t deviceProductId = 0;
    int32_t deviceEnumIndex = 0;
};

// The latest device list: rows 0..count-1 are the list; later rows keep what
// an earlier discovery left.
using DeviceTable = std::array<DeviceRow, kMaxCameras>;

// True when productId is one of the supported product IDs.
bool IsSupportedProduct(uint32_t productId);

// The product ID of the open camera that holds the device at path, or 0.
using OpenCameraProduct = std::function<int32_t(const std::string& path)>;

// Lists the supported devices attached now into table; returns how many (0..16).
// With no device of the interface at all the table is left as it was. A
// device that an open camera holds is listed from its path alone, never
// opened a second time: a failure to read it must not cost a working camera.
int DiscoverDevices(DeviceTable& table, const OpenCameraProduct& openCameraProduct);

// A new camera object for a listed device, or none for an unknown product ID.
// The owner's deleter shuts the camera down before destroying it.
std::shared_ptr<TQRCamera> CreateCamera(int32_t deviceEnumIndex, int32_t deviceProductId);

}  // namespace tqr

#endif  // TQR_REGISTRY_DISCOVERY_H
