// The SDK as the driver uses it: tqrcap's loader for the functions both
// programs call, plus the few only the driver needs, resolved from the same
// loaded library.
#ifndef INDI_TQR_LIBRARY_H
#define INDI_TQR_LIBRARY_H

#include <string>
#include <vector>

#include "TQRCamera.h"
#include "TQRCameraSim.h"
#include "sdk.h"

namespace tqrindi {

struct Library {
    tqrcap::Sdk sdk;
    decltype(&TQRGetCameraState) getCameraState = nullptr;
    decltype(&TQRGetSensorModeCount) getSensorModeCount = nullptr;
    decltype(&TQRGetSensorModeInfo) getSensorModeInfo = nullptr;
    decltype(&TQRGetSensorMode) getSensorMode = nullptr;
    decltype(&TQRSetSensorMode) setSensorMode = nullptr;
    // Only in the virtual camera library.
    decltype(&TQRSimUnplug) simUnplug = nullptr;
    decltype(&TQRSimGuideLines) simGuideLines = nullptr;

    bool isSim() const { return sdk.isSim; }
    std::string Text(TQRResult code) const { return tqrcap::ResultText(sdk, code); }
};

// Loads the library TQR_SIM asks for (the virtual camera library when it is
// set) and plugs the virtual cameras it lists, in order; their handles are
// returned in plug order. False with a message.
bool LoadLibrary(Library& library, std::vector<int>& simProducts, std::vector<int>& simHandles,
                 std::string& error);

}  // namespace tqrindi

#endif  // INDI_TQR_LIBRARY_H
