// Discovery walks the devices of the camera interface and keeps the supported
// ones; driver selection turns a listed device into a camera object.
#include "discovery.h"

#include <algorithm>

#include "../engine/tqr_camera.h"
#include "../sensors/driver_factory.h"
#include "../sensors/model_params.h"
#include "../usb/usb_device.h"

namespace tqr {

namespace {

// The supported product IDs, in the order they are tested.
constexpr uint32_t kProductIdTable[] = {
    0x4620, 0x4640, 0x1780, 0x1830, 0x5850, 0x6620, 0x5330, 0x1740, 0x6640, 0x6780,
    0x2901, 0x1781, 0x1831, 0x4321, 0x4291, 0x5331, 0x1741, 0x4621, 0x6781, 0x5681,
    0x1782, 0x1302, 0x2242, 0x1783, 0x1303, 0x2493, 0x4623, 0x4554, 0x5714, 0x2944,
    0x5334, 0x5854, 0x4555, 0x5715, 0x2945, 0x5335, 0x4325, 0x462A, 0x464A, 0x178B,
};

// Device indexes travel as 8-bit numbers to the access layer.
constexpr int kMaxEnumIndex = 256;

}  // namespace

bool IsSupportedProduct(uint32_t productId) {
    return std::find(std::begin(kProductIdTable), std::end(kProductIdTable), productId) !=
           std::end(kProductIdTable);
}

int DiscoverDevices(DeviceTable& table, const OpenCameraProduct& openCameraProduct) {
    std::unique_ptr<UsbDevice> device = CreateUsbDevice();
    const int n = std::min(device->DeviceCount(), kMaxEnumIndex);
    if (n <= 0) {
        return 0;
    }
    int listed = 0;
    const auto list = [&](const std::string& path, int32_t productId, int index) {
        if (listed == kMaxCameras) {
            return;
        }
        DeviceRow& row = table[listed];
        row.devicePath = path.substr(0, kUsbTextMax);
        row.deviceProductId = productId;
        row.deviceEnumIndex = index;
        ++listed;
    };
    for (int i = 0; i < n; ++i) {
        const auto index = static_cast<uint8_t>(i);
        const std::string path = device->PathAt(index);
        if (const int32_t productId = path.empty() ? 0 : openCameraProduct(path); productId != 0) {
            list(path, productId, i);
            continue;
        }
        if (!device->Open(index)) {
            continue;
        }
        if (device->VendorId() != kCameraVendorId || !IsSupportedProduct(device->ProductId())) {
            continue;
        }
        list(device->Path(), device->ProductId(), i);
    }
    return listed;
}

std::shared_ptr<TQRCamera> CreateCamera(int32_t deviceEnumIndex, int32_t deviceProductId) {
    std::unique_ptr<TQRCamera> camera =
        MakeDriver(deviceEnumIndex, static_cast<uint16_t>(deviceProductId));
    if (!camera) {
        return nullptr;
    }
    // Shut down in the deleter, while the driver part is still alive: the
    // threads call driver operations until they are joined.
    return std::shared_ptr<TQRCamera>(camera.release(), [](TQRCamera* c) {
        c->Shutdown();
        delete c;
    });
}

}  // namespace tqr
