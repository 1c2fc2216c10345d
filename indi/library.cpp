/*
 * Loads the SDK library, real or virtual as TQR_SIM decides, adds the driver's own functions to
 * the table, and plugs the listed virtual cameras last, once the functions that steer them are
 * resolved.
 */
#include "library.h"

#include <dlfcn.h>

#include <cstdlib>

#include "sim_products.h"

namespace tqrindi {
namespace {

// A missing name ends the chain of calls in LoadLibrary, so error names the first function that
// was not found.
template <typename Function>
bool Resolve(void* handle, const char* name, Function& out, std::string& error) {
    out = reinterpret_cast<Function>(dlsym(handle, name));
    if (out == nullptr) {
        error = std::string("the SDK library has no function ") + name;
        return false;
    }
    return true;
}

}  // namespace

bool LoadLibrary(Library& library, std::vector<int>& simProducts, std::vector<int>& simHandles,
                 std::string& error) {
    const char* simList = std::getenv("TQR_SIM");
    const bool sim = simList != nullptr;
    // An empty TQR_SIM still selects the virtual library but skips the parser, so the product list
    // stays as the caller passed it.
    if (sim && *simList != '\0' && !tqrcap::ParseSimProducts(simList, simProducts, error)) {
        error = "TQR_SIM: " + error;
        return false;
    }
    if (!tqrcap::LoadSdk(sim, library.sdk, error)) {
        return false;
    }
    // The library is loaded already; this only finds its handle again.
    void* handle = dlopen(library.sdk.libraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        error = "cannot find the loaded library " + library.sdk.libraryPath;
        return false;
    }
    bool ok = Resolve(handle, "TQRGetCameraState", library.getCameraState, error) &&
              Resolve(handle, "TQRGetSensorModeCount", library.getSensorModeCount, error) &&
              Resolve(handle, "TQRGetSensorModeInfo", library.getSensorModeInfo, error) &&
              Resolve(handle, "TQRGetSensorMode", library.getSensorMode, error) &&
              Resolve(handle, "TQRSetSensorMode", library.setSensorMode, error);
    // These two exist only in the virtual library, so asking the plain one for them would fail the
    // load.
    if (ok && sim) {
        ok = Resolve(handle, "TQRSimUnplug", library.simUnplug, error) &&
             Resolve(handle, "TQRSimGuideLines", library.simGuideLines, error);
    }
    dlclose(handle);  // drops only the reference taken above
    if (!ok) {
        return false;
    }
    for (int productId : simProducts) {
        // Handles start at 0, so only a negative one means that the camera was not plugged.
        const int simHandle = library.sdk.simPlug(tqrcap::kCameraVendorId, productId);
        if (simHandle < 0) {
            error = "TQR_SIM: the virtual bus is full";
            return false;
        }
        simHandles.push_back(simHandle);
    }
    return true;
}

}  // namespace tqrindi
