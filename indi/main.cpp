// Entry points of the INDI driver: the server's requests, dispatched to one
// device per camera under the driver lock, and the hot-plug scan.
#include <indidevapi.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera_list.h"
#include "driver_lock.h"
#include "library.h"
#include "sim_products.h"
#include "text.h"
#include "tqr_ccd.h"

namespace tqrindi {

namespace {

// The timer is one-shot and set again after each scan, so a change on the bus is noticed within
// roughly 2000 ms.
constexpr int kScanMs = 2000;

struct Driver {
    // Set before the library is loaded, so a failed load is reported once and not tried again at
    // each later property request.
    bool started = false;
    Library library;
    // Devices are only added: one whose camera is gone stays in the list, detached, until
    // RescanCameras gives it a fitting camera.
    std::vector<std::unique_ptr<TqrCcd>> devices;
    std::deque<int> unseenSimHandles;       // plugged, not yet found by discovery
    std::map<std::string, int> simHandles;  // device path -> virtual camera handle
};

// Lives for the whole process: devices and their threads are never torn down
// before the server ends the driver.
Driver& TheDriver() {
    static Driver* driver = new Driver;
    return *driver;
}

// Tries the plain model name first and then counts up from 2: with two devices named X and X 2 in
// the list, a third camera of model X becomes X 3. An empty model falls back to a general name.
std::string UniqueName(const Driver& driver, const std::string& model) {
    std::string name = model.empty() ? std::string("TQR camera") : model;
    const std::string base = name;
    for (int n = 2;; ++n) {
        bool taken = false;
        for (const auto& device : driver.devices) taken |= device->getDeviceName() == name;
        if (!taken) return name;
        name = base + " " + std::to_string(n);
    }
}

void ScanTimer(void*) {
    DriverLock lock;
    RescanCameras();
    IEAddTimer(kScanMs, ScanTimer, nullptr);
}

void Start() {
    Driver& driver = TheDriver();
    driver.started = true;
    std::vector<int> products;
    std::vector<int> handles;
    std::string error;
    if (!LoadLibrary(driver.library, products, handles, error)) {
        IDMessage(nullptr, "indi_tqr_ccd: %s", error.c_str());
        std::fprintf(stderr, "indi_tqr_ccd: %s\n", error.c_str());
        return;
    }
    driver.unseenSimHandles.assign(handles.begin(), handles.end());
    RescanCameras();
    if (driver.devices.empty()) {
        IDMessage(
            nullptr,
            "indi_tqr_ccd: no camera found (%s); cameras plugged in later appear by themselves.",
            driver.library.sdk.libraryPath.c_str());
    }
    IEAddTimer(kScanMs, ScanTimer, nullptr);
}

}  // namespace

// Compares the cameras discovery reports now with the attached devices, by device path. Gone
// cameras are detached first, so that their devices are already idle when the second pass looks
// for a device for each new camera.
void RescanCameras() {
    Driver& driver = TheDriver();
    // Without a loaded library there is no discovery function to call.
    if (driver.library.sdk.getCameraCount == nullptr) return;
    const int count = driver.library.sdk.getCameraCount();
    std::vector<TQRCameraProperties> present;
    for (int i = 0; i < count; ++i) {
        TQRCameraProperties props{};
        // A camera whose properties cannot be read counts as absent in this scan, so an attached
        // device with its path is detached below.
        if (driver.library.sdk.getCameraProperties(i, &props) == ResultOk) present.push_back(props);
    }
    std::set<std::string> paths;
    for (const auto& props : present) paths.insert(tqrcap::FieldText(props.devicePath));

    for (auto& device : driver.devices) {
        if (device->IsAttached() && paths.count(device->Path()) == 0) {
            // The path may be used again by a camera plugged in later, which has its own handle; a
            // kept entry would tie it to the old one.
            driver.simHandles.erase(device->Path());
            device->Detach();
        }
    }
    for (const auto& props : present) {
        const std::string path = tqrcap::FieldText(props.devicePath);
        bool known = false;
        for (const auto& device : driver.devices)
            known |= device->IsAttached() && device->Path() == path;
        if (known) continue;

        int simHandle = -1;
        if (driver.library.isSim()) {
            // Discovery lists virtual cameras in plug order.
            if (auto it = driver.simHandles.find(path); it != driver.simHandles.end()) {
                simHandle = it->second;
            } else if (!driver.unseenSimHandles.empty()) {
                // A path seen for the first time takes the oldest waiting handle: with 3 and 4
                // queued, the first new path gets 3 and the next one gets 4.
                simHandle = driver.unseenSimHandles.front();
                driver.unseenSimHandles.pop_front();
                driver.simHandles[path] = simHandle;
            }
        }
        const std::string model = tqrcap::FieldText(props.modelName);
        TqrCcd* target = nullptr;
        for (auto& device : driver.devices) {
            // An idle device that last sat at this path is preferred, so the client finds the
            // camera under the same name; only without one does the loop below take the first idle
            // device of the same model.
            if (!device->IsAttached() && device->Path() == path) target = device.get();
        }
        for (auto& device : driver.devices) {
            if (target == nullptr && !device->IsAttached() && device->Model() == model) {
                target = device.get();
            }
        }
        if (target != nullptr) {
            target->Attach(props, simHandle);
            IDMessage(target->getDeviceName(), "The camera %s (%s) is plugged in.", model.c_str(),
                      path.c_str());
            continue;
        }
        auto device = std::make_unique<TqrCcd>(driver.library, UniqueName(driver, model));
        // Defines the new device to the clients already connected; its
        // properties exist before the camera's capabilities shape them.
        device->ISGetProperties(nullptr);
        device->Attach(props, simHandle);
        driver.devices.push_back(std::move(device));
    }
}

void UnplugVirtualCamera(int simHandle) {
    Driver& driver = TheDriver();
    if (driver.library.simUnplug != nullptr) driver.library.simUnplug(simHandle);
    // Scanning at once detaches the device now instead of at the next timer.
    RescanCameras();
}

void PlugVirtualCamera(int productId) {
    Driver& driver = TheDriver();
    if (driver.library.sdk.simPlug == nullptr) return;
    const int handle = driver.library.sdk.simPlug(tqrcap::kCameraVendorId, productId);
    // The handle has to be queued before the scan, which takes it from the queue when the new path
    // turns up.
    if (handle >= 0) driver.unseenSimHandles.push_back(handle);
    RescanCameras();
}

}  // namespace tqrindi

using tqrindi::TheDriver;

namespace {

// A null device name addresses every device; otherwise the name has to match exactly.
bool Addressed(const char* dev, const tqrindi::TqrCcd& device) {
    return dev == nullptr || std::strcmp(dev, device.getDeviceName()) == 0;
}

}  // namespace

// The server's requests. These replace libindidriver's own dispatchers, so
// that every request runs under the driver lock.
void ISGetProperties(const char* dev) {
    tqrindi::DriverLock lock;
    auto& driver = TheDriver();
    // The first property request starts the driver, so the devices found by the first scan are
    // already in the list when the loop below answers.
    if (!driver.started) tqrindi::Start();
    for (auto& device : driver.devices) {
        if (Addressed(dev, *device)) device->ISGetProperties(dev);
    }
}

void ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    tqrindi::DriverLock lock;
    for (auto& device : TheDriver().devices) {
        if (Addressed(dev, *device)) device->ISNewSwitch(dev, name, states, names, n);
    }
}

void ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    tqrindi::DriverLock lock;
    for (auto& device : TheDriver().devices) {
        if (Addressed(dev, *device)) device->ISNewText(dev, name, texts, names, n);
    }
}

void ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    tqrindi::DriverLock lock;
    for (auto& device : TheDriver().devices) {
        if (Addressed(dev, *device)) device->ISNewNumber(dev, name, values, names, n);
    }
}

void ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[],
               char* formats[], char* names[], int n) {
    tqrindi::DriverLock lock;
    for (auto& device : TheDriver().devices) {
        if (Addressed(dev, *device)) {
            device->ISNewBLOB(dev, name, sizes, blobsizes, blobs, formats, names, n);
        }
    }
}

void ISSnoopDevice(XMLEle* root) {
    tqrindi::DriverLock lock;
    for (auto& device : TheDriver().devices) device->ISSnoopDevice(root);
}
